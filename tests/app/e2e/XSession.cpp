/*
 * Starts and watches the programs an end-to-end test needs, and builds a private X session out of
 * them. A Process spawns a program with its standard output and error on one pipe, and a reader
 * thread gathers that output under a lock, optionally mirroring it to a file. An XSession points
 * the environment at its own folders, then starts Xvfb, openbox and, if asked, trayer, waiting for
 * each by polling; when destroyed it ends them clients first and restores the environment. A
 * googletest listener, installed at static initialisation, notes each test's folder and takes a
 * screenshot at the test's first failure. FailureRecord writes the programs' output beside it.
 */
#include "XSession.h"

#include <gtest/gtest.h>   // before Xlib, whose None macro it would not survive

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The environment every spawned program inherits, so the setenv calls an XSession makes reach the
// programs started after them.
extern char** environ;

namespace olvo::test
{

//==============================================================================
Process::Process (const std::vector<std::string>& arguments, bool withInputPipe)
{
    // The input pipe is close-on-exec, so no later child inherits its writing end and keeps it
    // open after closeInput().
    int fds[2], in[2] { -1, -1 };
    // On failure pid stays -1, so started() is false, and no reader thread starts, leaving the
    // destructor nothing to join.
    if (pipe (fds) != 0 || (withInputPipe && pipe2 (in, O_CLOEXEC) != 0))
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard output and error share one pipe, so output() holds both in the order they arrived.
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);
    // The child drops its copies of both pipe ends once they are duplicated, so only its standard
    // output and error hold the writing end.
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addclose (&actions, fds[1]);
    if (withInputPipe)
        posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);   // dup2 clears close-on-exec

    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    // posix_spawnp searches PATH for argv[0]. On failure the reader still starts, and it sees end
    // of file once fds[1] is closed below.
    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    // Closing the parent's writing end lets read return 0 once the child, and any process that
    // inherited the pipe, has ended.
    close (fds[1]);
    if (withInputPipe)
    {
        close (in[0]);
        input = in[1];
    }

    const int readEnd = fds[0];
    // The thread captures this, so it must be joined before the members it uses are destroyed.
    reader = std::thread ([this, readEnd] { collect (readEnd); });
}

Process::~Process()
{
    if (isRunning())
    {
        sendSignal (SIGKILL);
        waitForExit (5000);
    }
    closeInput();

    // A process it started may still hold the pipe: stop reading rather than wait for the end of the output.
    XSession::waitFor ([this] { return ! reader.joinable() || readerDone; }, 2000);
    // After waiting up to 2 s for end of file, this flag makes collect leave within one 100 ms
    // poll.
    stopReading = true;
    if (reader.joinable())
        reader.join();
}

void Process::collect (int fd)
{
    char buffer[4096];
    while (! stopReading)
    {
        pollfd p { fd, POLLIN, 0 };
        // The 100 ms timeout bounds how long the reader takes to notice stopReading. A timeout or
        // an interrupted poll simply loops.
        if (poll (&p, 1, 100) <= 0)
            continue;

        const auto n = read (fd, buffer, sizeof (buffer));
        // Zero is end of file and a negative value an error; both end collection.
        if (n <= 0)
            break;
        // This is the same lock output() and mirrorTo take, so text and the mirror file receive
        // each chunk once and in order.
        const std::lock_guard<std::mutex> guard (lock);
        text.append (buffer, (size_t) n);
        if (mirror.is_open())
            mirror.write (buffer, n).flush();
    }
    close (fd);
    readerDone = true;
}

void Process::closeInput()
{
    if (input >= 0)
        close (input);
    input = -1;
}

void Process::mirrorTo (const std::string& path)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Taken under the lock collect appends with, so no chunk falls between the copy of text and
    // the writes that follow.
    mirror.open (path, std::ios::trunc);
    mirror << text << std::flush;
}

bool Process::isRunning()
{
    if (pid <= 0 || ended)
        return false;

    int raw = 0;
    // WNOHANG reaps without blocking. A reaped pid cannot be waited for again, which is why ended
    // is kept.
    if (waitpid (pid, &raw, WNOHANG) == pid)
    {
        ended = true;
        // For example, exit(1) gives 1, and a child killed by SIGINT gives -1.
        status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
        return false;
    }
    return true;
}

bool Process::waitForExit (int timeoutMs)
{
    return XSession::waitFor ([this] { return ! isRunning(); }, timeoutMs);
}

std::string Process::output() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return text;
}

bool Process::waitForOutput (const std::string& wanted, int timeoutMs)
{
    // Each poll copies the whole output under the lock and searches it again.
    return XSession::waitFor ([&] { return output().find (wanted) != std::string::npos; }, timeoutMs);
}

void Process::sendSignal (int signal)
{
    if (pid > 0 && ! ended)
        kill (pid, signal);
}

//==============================================================================
namespace
{
    // Opens a connection of its own on each call, so it can be polled from waitFor; it reads
    // DISPLAY, which must name the session's server.
    bool traySelectionOwned()
    {
        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;
        // A tray host owns one selection per screen; screen 0 gives _NET_SYSTEM_TRAY_S0.
        const auto name = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
        const bool owned = XGetSelectionOwner (display, XInternAtom (display, name.c_str(), False)) != None;
        XCloseDisplay (display);
        return owned;
    }
}

//==============================================================================
namespace
{
    // Counts the sessions that have set DISPLAY. Screenshots are taken only while it is above
    // zero.
    std::atomic<int> sessionsUp { 0 };

    /** The running test's folder, noted when it starts (googletest's own lock is held while it reports failures, so
        its current test cannot be asked for then). */
    std::string currentTestFolder = std::string (OLVO_E2E_OUTPUT) + "/outside-tests";

    /** Takes the screenshot of a test's first failure, and empties a test's folder when it starts. */
    class ScreenshotAtFirstFailure : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo& info) override
        {
            // Reset for each test, so each test gets at most one screenshot, taken at its first
            // failure.
            taken = false;
            currentTestFolder = std::string (OLVO_E2E_OUTPUT) + "/" + info.test_suite_name() + "." + info.name();
            std::filesystem::remove_all (currentTestFolder);
        }

        void OnTestPartResult (const ::testing::TestPartResult& result) override
        {
            if (! result.failed() || taken || ! XSession::isUp())
                return;

            taken = true;
            std::filesystem::create_directories (testOutputFolder());
            // ImageMagick's import grabs the root window of the display DISPLAY names.
            XSession::run ({ "import", "-window", "root", testOutputFolder() + "/screen.png" });
        }

        bool taken = false;
    };

    // Runs at static initialisation, so the listener is in place before any test starts.
    // googletest takes ownership of it.
    [[maybe_unused]] const bool screenshotsRegistered = []
    {
        ::testing::UnitTest::GetInstance()->listeners().Append (new ScreenshotAtFirstFailure());
        return true;
    }();
}

std::string testOutputFolder()
{
    return currentTestFolder;
}

FailureRecord::FailureRecord (std::vector<std::pair<std::string, const Process*>> namedPrograms)
    : programs (std::move (namedPrograms))
{
}

FailureRecord::~FailureRecord()
{
    // A record destroyed while its test has no failure writes nothing.
    if (! ::testing::Test::HasFailure())
        return;

    const auto folder = testOutputFolder();
    std::filesystem::create_directories (folder);
    // A null program is skipped.
    for (const auto& [name, program] : programs)
        if (program != nullptr)
            std::ofstream (folder + "/" + name + ".log") << program->output();
    std::printf ("The run's files, output and screenshot: %s\n", folder.c_str());
}

//==============================================================================
XSession::XSession (bool withTrayHost)
{
    if (const char* d = std::getenv ("DISPLAY"))
        oldDisplay = d;

    if (const char* r = std::getenv ("XDG_RUNTIME_DIR"))
    {
        oldRuntime = r;
        hadRuntime = true;
    }
    // An empty path means the scratch folder could not be made. Mode 01777 makes the folder sticky
    // and writable by anyone, as /tmp is.
    if (runtime.path.empty() || tmp.path.empty() || chmod (tmp.path.c_str(), 01777) != 0)
    {
        problem = "no runtime folder, or none in place of /tmp";
        return;
    }
    setenv ("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    setenv ("OLVO_SIM_LOCK_TMP", tmp.path.c_str(), 1);

    // Xvfb picks a free display and writes its number on the descriptor given (our pipe). Its complaints about the
    // displays it passed over (another server's socket left behind) come first on the same pipe: the number is the
    // first line made of digits alone. It never resets: a server resets when its last client leaves, and a client
    // from elsewhere that came and went (a program still polling a display number this one has taken over) would
    // make it refuse the window manager while it does.
    servers.push_back (std::make_unique<Process> (std::vector<std::string> {
        "Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset" }));
    auto& xvfb = *servers.back();

    std::string number;
    waitFor ([&]
    {
        std::istringstream lines (xvfb.output());
        // The !eof check skips a last line that has no newline yet, so a number still arriving,
        // such as "1" of "12", is not taken early.
        for (std::string line; std::getline (lines, line) && ! lines.eof();)
        {
            if (! line.empty() && line.find_first_not_of ("0123456789") == std::string::npos)
            {
                number = line;
                return true;
            }
        }
        // Stops waiting once Xvfb has ended; number then stays empty.
        return ! xvfb.isRunning();
    }, 20000);

    if (number.empty())
    {
        problem = "Xvfb did not start: " + xvfb.output();
        return;
    }
    setenv ("DISPLAY", (":" + number).c_str(), 1);
    displaySet = true;
    // Counted only once DISPLAY is set; displaySet makes the destructor take back exactly this
    // increment.
    ++sessionsUp;

    servers.push_back (std::make_unique<Process> (std::vector<std::string> { "openbox", "--sm-disable" }));
    auto& openbox = *servers.back();
    // Once openbox manages the screen it sets _NET_SUPPORTING_WM_CHECK on the root window, and
    // xprop then prints a window id.
    if (! waitFor ([] { return run ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).find ("window id") != std::string::npos; }))
    {
        problem = std::string ("openbox did not start") + (openbox.isRunning() ? "" : " (it ended)") + ": "
                  + openbox.output() + " / " + run ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" })
                  + " / Xvfb on :" + number + (xvfb.isRunning() ? "" : " (it ended)") + ": " + xvfb.output();
        return;
    }

    if (withTrayHost && ! startTrayHost())
        problem = "trayer did not take the tray selection";
}

bool XSession::startTrayHost()
{
    // When trayer is already there, this only waits for the selection, with waitFor's 60 s
    // default.
    if (trayHost == nullptr)
        trayHost = std::make_unique<Process> (std::vector<std::string> {
            "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
            "--SetDockType", "true" });
    return waitFor (traySelectionOwned);
}

void XSession::stopTrayHost()
{
    // The Process destructor sends SIGKILL. Waiting for the selection to be free keeps a following
    // startTrayHost from seeing the old owner.
    trayHost.reset();
    waitFor ([] { return ! traySelectionOwned(); });
}

bool XSession::isUp()
{
    return sessionsUp > 0;
}

XSession::~XSession()
{
    // Decremented first, so a failure reported from now on takes no screenshot of a display that
    // is going away.
    if (displaySet)
        --sessionsUp;

    // Clients first, the X server last.
    trayHost.reset();
    // Popped from the back, so openbox ends before Xvfb.
    while (! servers.empty())
        servers.pop_back();

    if (oldDisplay.empty())
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", oldDisplay.c_str(), 1);

    if (hadRuntime)
        setenv ("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    else
        unsetenv ("XDG_RUNTIME_DIR");
    unsetenv ("OLVO_SIM_LOCK_TMP");
}

std::string XSession::run (const std::vector<std::string>& arguments, int* exitStatus)
{
    Process tool (arguments);
    // A tool still running after 10 s is killed by its destructor, and its status stays -1.
    tool.waitForExit (10000);
    if (exitStatus != nullptr)
        *exitStatus = tool.exitStatus();

    auto out = tool.output();
    // Strips trailing newlines and spaces; "12345\n" becomes "12345".
    while (! out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::vector<std::string> XSession::visibleWindows (const std::vector<std::string>& search)
{
    std::vector<std::string> arguments { "--onlyvisible" };
    arguments.insert (arguments.end(), search.begin(), search.end());
    return windows (arguments);
}

std::vector<std::string> XSession::windows (const std::vector<std::string>& search)
{
    std::vector<std::string> arguments { "xdotool", "search" };
    arguments.insert (arguments.end(), search.begin(), search.end());

    // Its output holds its errors too (a window that went while it looked at it): only the lines that are ids count.
    std::vector<std::string> ids;
    std::istringstream lines (run (arguments));
    for (std::string line; std::getline (lines, line);)
        if (! line.empty() && line.find_first_not_of ("0123456789") == std::string::npos)
            ids.push_back (line);
    return ids;
}

void XSession::sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

} // namespace olvo::test
