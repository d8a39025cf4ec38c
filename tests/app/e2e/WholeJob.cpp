/*
 * Helpers for end-to-end tests that drive the real program under an X session. Window geometry and
 * clicks go through xdotool, and the clipboard is read by asking the X server to convert a
 * selection. A small loopback HTTP server serves stalling, oversized and malformed image responses
 * and records each request path. WholeJob's fixture writes scenario files into a per-test folder
 * and starts the web API before the program, because startProgram passes on the url that
 * startWebApi parsed. It mirrors each process's output to a log and on teardown interrupts both,
 * keeping the folder only when the test failed.
 */
#include "WholeJob.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace olvo::test
{

//==============================================================================
WindowBox windowBox (const std::string& id)
{
    // Parses xdotool's --shell output, one KEY=value per line; any key that is absent reads as 0
    // through map's operator[], so a vanished window gives an all-zero box.
    std::istringstream geometry (XSession::run ({ "xdotool", "getwindowgeometry", "--shell", id }));
    std::map<std::string, int> values;
    for (std::string line; std::getline (geometry, line);)
        if (const auto eq = line.find ('='); eq != std::string::npos)
            values[line.substr (0, eq)] = std::atoi (line.substr (eq + 1).c_str());
    return { values["X"], values["Y"], values["WIDTH"], values["HEIGHT"] };
}

// fx and fy are fractions of the window's size, e.g. 0.5, 0.5 on a 702x468 window moves to 351,
// 234 relative to the window and clicks button 1 there.
void clickAt (const std::string& id, double fx, double fy)
{
    const auto box = windowBox (id);
    XSession::run ({ "xdotool", "mousemove", "--window", id, std::to_string ((int) (fx * box.width)),
                     std::to_string ((int) (fy * box.height)), "click", "1" });
}

std::string clipboardText()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    // A 1x1 unmapped window of our own receives the converted selection: the owner writes the text
    // to the named property on it and answers with SelectionNotify.
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const auto property = XInternAtom (display, "OLVO_E2E_CLIPBOARD", False);
    XConvertSelection (display, XInternAtom (display, "CLIPBOARD", False), XInternAtom (display, "UTF8_STRING", False),
                       property, window, CurrentTime);
    XFlush (display);

    std::string text;
    bool answered = false;
    // Waits up to about 3 seconds in 20 ms steps; unrelated events are skipped, and a
    // SelectionNotify with no property means the owner could not convert, which gives an empty
    // string.
    for (int waited = 0; waited < 3000 && ! answered; waited += 20)
    {
        while (XPending (display) > 0 && ! answered)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type != SelectionNotify)
                continue;

            answered = true;
            if (event.xselection.property == None)
                break;

            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            // Reads the whole property in one call and leaves it in place; for the 8-bit
            // UTF8_STRING text asked for, count is the number of bytes.
            if (XGetWindowProperty (display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                                    &count, &remaining, &data) == Success && data != nullptr)
            {
                text.assign (reinterpret_cast<const char*> (data), count);
                XFree (data);
            }
        }
        if (! answered)
            XSession::sleepMs (20);
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return text;
}

std::string fnv1a64Hex (const std::vector<uint8_t>& bytes)
{
    // Each byte is XORed in and then multiplied, wrapping modulo 2^64; the result is printed as
    // exactly 16 zero-padded lowercase hex digits, so an empty vector gives the starting value in
    // hex.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (auto byte : bytes)
        hash = (hash ^ byte) * 0x100000001b3ull;

    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) hash);
    return text;
}

//==============================================================================
struct HostileImageHost::Impl
{
    // The listening socket is -1 until the constructor opens it; stopping is polled by every loop
    // so the destructor can end and join all threads.
    int listener = -1;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    std::vector<std::thread> connections;
    // Guards paths, which connection threads append to while the test reads it through requests().
    mutable std::mutex lock;
    std::vector<std::string> paths;

    void serve (int fd)
    {
        std::string request;
        char buffer[2048];
        // Reads until the end of the headers, 16384 bytes, or a stop; the 100 ms polls let a
        // silent client's thread still notice stopping.
        while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 16384 && ! stopping)
        {
            pollfd p { fd, POLLIN, 0 };
            if (poll (&p, 1, 100) <= 0)
                continue;
            const auto n = read (fd, buffer, sizeof (buffer));
            if (n <= 0)
                break;
            request.append (buffer, (size_t) n);
        }

        // The path is the request line's second field, e.g. "GET /huge HTTP/1.1" gives "/huge"; it
        // is recorded before any response, so even stalled requests show up in requests().
        const auto start = request.find (' ') + 1;
        const auto path = request.substr (start, request.find (' ', start) - start);
        {
            const std::lock_guard<std::mutex> guard (lock);
            paths.push_back (path);
        }

        // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE, which would
        // kill the test process; send then returns false, which ends the /huge loop.
        const auto send = [fd] (const std::string& text) { return ::send (fd, text.data(), text.size(), MSG_NOSIGNAL) > 0; };

        // /stall never answers; a readable poll followed by a read of 0 or less means the client
        // closed, recorded as "closed /stall" so a test can check that the program gave up.
        if (path == "/stall")
        {
            // Until the client gives up (it closes its end) or the host stops.
            while (! stopping)
            {
                pollfd p { fd, POLLIN, 0 };
                if (poll (&p, 1, 50) > 0 && read (fd, buffer, sizeof (buffer)) <= 0)
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    paths.push_back ("closed " + path);
                    break;
                }
            }
        }
        else if (path == "/huge")
        {
            // Announces 64 MiB and streams 64 KiB chunks of one repeated byte, ending early when
            // the peer closes or the host stops.
            constexpr size_t size = 64u << 20;
            send ("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string (size)
                  + "\r\nConnection: close\r\n\r\n");
            const std::string chunk (65536, '\x89');
            for (size_t sent = 0; sent < size && ! stopping && send (chunk); sent += chunk.size()) {}
        }
        else if (path == "/huge.png")
        {
            // A PNG signature and an IHDR chunk declaring 60000 x 60000 pixels of RGBA: 14 GB once decoded.
            std::string png ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0\0\0\0\0", 33);
            // Padding after the header chunk; the Content-Length sent matches the whole body,
            // padding included.
            png += std::string (4096, '\0');
            send ("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string (png.size())
                  + "\r\nConnection: close\r\n\r\n" + png);
        }
        else
        {
            send ("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        close (fd);
    }
};

HostileImageHost::HostileImageHost() : impl (std::make_unique<Impl>())
{
    // Binds port 0 on loopback so the kernel picks a free port, read back through getsockname; if
    // any step fails, boundPort is not set and no acceptor thread starts.
    impl->listener = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (bind (impl->listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || listen (impl->listener, 16) != 0
        || getsockname (impl->listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return;
    boundPort = ntohs (address.sin_port);

    // Each accepted connection gets its own thread; those threads are joined only in the
    // destructor.
    impl->acceptor = std::thread ([this]
    {
        while (! impl->stopping)
        {
            pollfd p { impl->listener, POLLIN, 0 };
            if (poll (&p, 1, 100) <= 0)
                continue;
            const int fd = accept (impl->listener, nullptr, nullptr);
            if (fd >= 0)
                impl->connections.emplace_back ([this, fd] { impl->serve (fd); });
        }
    });
}

HostileImageHost::~HostileImageHost()
{
    // Order matters: stopping first ends every poll loop within about 100 ms, the acceptor is
    // joined before the connections are walked so the vector no longer grows, and the listener is
    // closed last.
    impl->stopping = true;
    if (impl->acceptor.joinable())
        impl->acceptor.join();
    for (auto& connection : impl->connections)
        connection.join();
    close (impl->listener);
}

std::string HostileImageHost::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (boundPort) + path;
}

// Returns a copy taken under the lock, so the caller can read it while connection threads still
// append.
std::vector<std::string> HostileImageHost::requests() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->paths;
}

//==============================================================================
void WholeJob::SetUp()
{
    folder = testOutputFolder();
    std::filesystem::create_directories (folder);

    // An ASSERT in SetUp ends the test before its body when the X session could not start;
    // failure() holds the reason.
    session = std::make_unique<XSession> (true);
    ASSERT_EQ (session->failure(), "") << session->failure();
}

void WholeJob::TearDown()
{
    // The screenshot was taken at the first failure (testOutputFolder).
    const bool failed = HasFailure();

    if (app != nullptr)
    {
        // SIGINT must make the program exit with status 0 within 30 s; any other status, such as
        // one set by a sanitizer report, fails the test.
        app->sendSignal (SIGINT);
        if (! app->waitForExit (30000))
            ADD_FAILURE() << "the program did not quit on an interrupt";
        else
            EXPECT_EQ (app->exitStatus(), 0) << "an interrupt quits normally (a sanitizer's report fails it)";
    }
    if (webApi != nullptr)
    {
        // The web API only gets SIGTERM and a 10 s wait; its exit status is not checked.
        webApi->sendSignal (SIGTERM);
        webApi->waitForExit (10000);
    }

    // program.log and webapi.log are already there: the programs' output is mirrored into them as it comes.
    if (failed || HasFailure())
    {
        std::printf ("The run's files, output and screenshot: %s\n", folder.c_str());
    }
    else
    {
        std::filesystem::remove_all (folder);
    }

    // The processes are released before the X session they ran in.
    app.reset();
    webApi.reset();
    session.reset();
}

std::string WholeJob::writeFile (const std::string& name, const std::string& text) const
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when its path is returned.
    std::ofstream (file (name)) << text;
    return file (name);
}

void WholeJob::startWebApi (const std::string& scenarioJson, const std::vector<std::string>& arguments)
{
    // --max-seconds bounds the web API's run time; a scenario, when given, is written to
    // server.json in the test folder.
    std::vector<std::string> command { OLVO_WEBAPI_PROGRAM, "--max-seconds", "600" };
    if (! scenarioJson.empty())
        command.insert (command.end(), { "--scenario", writeFile ("server.json", scenarioJson) });
    command.insert (command.end(), arguments.begin(), arguments.end());

    webApi = std::make_unique<Process> (command);
    webApi->mirrorTo (file ("webapi.log"));
    ASSERT_TRUE (webApi->waitForOutput ("listening on", 60000)) << webApi->output();
    const auto listening = webApi->output();
    const auto start = listening.find ("http://");
    url = listening.substr (start, listening.find_first_of (" \n", start) - start);
}

void WholeJob::startProgram (const std::string& deviceScenario)
{
    // The device scenario is prefixed with the paths of the state and plug files in the test
    // folder, which plugIn, pullOut and deviceState then work on.
    const auto scenario = writeFile ("device.scenario", "state-file " + file ("device.state") + "\nplug-file "
                                                            + file ("plugged") + "\n" + deviceScenario);
    // The variables are set only around creating the Process and cleared right after, so processes
    // started later do not inherit them.
    setenv ("OLVO_API_URL", url.c_str(), 1);
    setenv ("OLVO_SIM_SCENARIO", scenario.c_str(), 1);

    // The session's folders hold no other instance's lock (another test's, another build tree's).
    app = std::make_unique<Process> (std::vector<std::string> { OLVO_APP_PROGRAM });
    app->mirrorTo (file ("program.log"));
    unsetenv ("OLVO_API_URL");
    unsetenv ("OLVO_SIM_SCENARIO");
    ASSERT_TRUE (app->started());
}

::testing::AssertionResult WholeJob::waitForIcon()
{
    // The icon docked in trayer's panel (top right of the 1280-wide screen).
    const auto docked = []
    {
        for (const auto& id : XSession::visibleWindows ({ "--class", "^OlvoAssistant$" }))
        {
            const auto box = windowBox (id);
            // A 22x22 window with x of at least 1200 and y below 24 is taken as the icon docked in
            // the top-right panel, not as the main window.
            if (box.width == 22 && box.height == 22 && box.x >= 1200 && box.y < 24)
                return true;
        }
        return false;
    };
    if (XSession::waitFor (docked, 60000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no icon docked (another OlvoAssistant on this machine?)\n"
                                         << app->output();
}

void WholeJob::plugIn()
{
    // Creating the plug file plugs the simulated device in; pullOut removes it to unplug.
    std::ofstream (file ("plugged")) << "1";
}

void WholeJob::pullOut()
{
    std::filesystem::remove (file ("plugged"));
}

std::string WholeJob::deviceState() const
{
    std::ifstream in (file ("device.state"));
    // Reads the whole state file; a missing file gives an empty string.
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> WholeJob::requestLines() const
{
    std::vector<std::string> lines;
    std::istringstream out (webApi->output());
    for (std::string line; std::getline (out, line);)
        if (line.rfind ("POST ", 0) == 0)
            lines.push_back (line);
    return lines;
}

bool WholeJob::upToDateAfter (size_t after) const
{
    const auto lines = requestLines();
    const auto endsWith = [] (const std::string& s, const std::string& end)
    {
        return s.size() >= end.size() && s.compare (s.size() - end.size(), end.size(), end) == 0;
    };
    // Index 0 is never counted, since the loop starts at 1 or later. The result is true once a
    // later POST line ends with " -> nochange" or " -> full". For example, after=0 with two lines
    // ending in " -> full" and " -> nochange" checks only the second.
    for (size_t i = std::max<size_t> (after, 1); i < lines.size(); ++i)
        if (endsWith (lines[i], " -> nochange") || endsWith (lines[i], " -> full"))
            return true;
    return false;
}

std::string WholeJob::theWindowNamed (const std::string& title)
{
    std::vector<std::string> found;
    // Waits up to 60 s for exactly one visible window with that title; with none or several it
    // returns an empty id.
    XSession::waitFor ([&] { found = windowsNamed (title); return found.size() == 1; }, 60000);
    return found.size() == 1 ? found.front() : std::string();
}

std::vector<std::string> WholeJob::windowsNamed (const std::string& title)
{
    // The title is anchored with ^ and $ so only whole names match; it is passed as a pattern, so
    // characters in it that are special in patterns act as such.
    return XSession::visibleWindows ({ "--name", "^" + title + "$" });
}

} // namespace olvo::test
