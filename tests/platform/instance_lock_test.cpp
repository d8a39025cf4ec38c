#include "platform/InstanceLock.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace olvo
{

namespace
{
    using Lock = platform::InstanceLock;
    namespace fs = std::filesystem;

    using Scratch = test::ScratchFolder;

    /** A user id that is not this process's. */
    constexpr uid_t otherUser = 65534;

    struct stat statOf (const std::string& path)
    {
        struct stat info {};
        lstat (path.c_str(), &info);
        return info;
    }

    juce::String ownFolderName (const char* name)
    {
        return juce::String (name) + "-" + juce::String ((juce::int64) geteuid());
    }

    /** What makes a folder at the path given, with this mode and owner. */
    std::function<void (const std::string&)> folderOfMode (mode_t mode, uid_t owner = geteuid())
    {
        return [=] (const std::string& folder)
        {
            fs::create_directory (folder);
            chmod (folder.c_str(), mode);
            [[maybe_unused]] const auto given = chown (folder.c_str(), owner, owner);
        };
    }

    /** What makes a link at the path given to a folder of this mode beside it. */
    std::function<void (const std::string&)> linkToFolderOfMode (mode_t mode)
    {
        return [=] (const std::string& link)
        {
            folderOfMode (mode) (link + "-target");
            fs::create_directory_symlink (link + "-target", link);
        };
    }

    /** A way the private folder's name may be taken first in a shared parent. */
    struct TakenName
    {
        const char* what;
        std::function<void (const std::string& folder)> make;
        bool root;   ///< needs root to make
    };

    /** What a private folder's name may be taken by, none of it a folder of the user's alone. */
    const TakenName notTheUsersAlone[] {
        { "open to others", folderOfMode (0777), false },
        { "a link to a private folder", linkToFolderOfMode (0700), false },
        { "a file", [] (const std::string& f) { std::ofstream { f }; }, false },
        { "another user's", folderOfMode (0700, otherUser), true },
    };

    /** Sets the process's umask, and puts the old one back. */
    struct ScopedUmask
    {
        explicit ScopedUmask (mode_t mask) : saved (umask (mask)) {}
        ~ScopedUmask() { umask (saved); }
        mode_t saved;
    };
}

TEST (InstanceLock, OneTakerAtATimeTheLockGoesWithItsHolder)
{
    const Scratch scratch;
    ASSERT_FALSE (scratch.path.empty());
    const Lock::Places places { scratch.path, scratch.path + "/unused", {} };

    auto first = std::make_unique<Lock> ("app", places);
    ASSERT_TRUE (first->isHeld()) << first->getProblem();
    EXPECT_EQ (first->getFile(), juce::String (scratch.path) + "/app.lock");

    const Lock second ("app", places);
    EXPECT_EQ (second.getState(), Lock::State::heldElsewhere);
    EXPECT_EQ (second.getProblem(), "");
    EXPECT_TRUE (Lock ("other-app", places).isHeld()) << "each name has a lock of its own";

    // A program the holder started (the web view's helper, a link opener) does not inherit it. posix_spawn returns
    // once the child has run exec, where a descriptor closed on exec goes.
    pid_t child = 0;
    const char* arguments[] { "sleep", "600", nullptr };
    ASSERT_EQ (posix_spawnp (&child, "sleep", nullptr, nullptr, const_cast<char**> (arguments), environ), 0);
    first.reset();
    EXPECT_TRUE (Lock ("app", places).isHeld()) << "released with its holder, also while a child of it runs";
    kill (child, SIGKILL);
    waitpid (child, nullptr, 0);

    // The file stays (removing it could let two hold a lock each), private to the user, spared by clean-ups.
    const auto file = statOf (scratch.path + "/app.lock");
    EXPECT_TRUE (S_ISREG (file.st_mode));
    EXPECT_EQ (file.st_uid, geteuid());
    EXPECT_EQ (file.st_mode & 07777, (mode_t) (S_ISVTX | 0600));
}

// The runtime folder is used only when it is what the freedesktop rules promise: the user's alone. Otherwise
// (unset under su or cron, another user's under sudo -E) a private folder of the user's own is made.
TEST (InstanceLock, WithoutAPrivateRuntimeFolderItMakesAFolderOfItsOwnMode0700)
{
    const struct { const char* what; std::function<std::string (const Scratch&)> runtimeFolder; bool used; bool root; }
    table[] {
        { "a private folder", [] (const Scratch& s) { return s.make ("run", 0700); }, true, false },
        { "unset", [] (const Scratch&) { return std::string(); }, false, false },
        { "relative", [] (const Scratch&) { return std::string ("run"); }, false, false },
        { "missing", [] (const Scratch& s) { return s.path + "/missing"; }, false, false },
        { "a file", [] (const Scratch& s) { std::ofstream (s.path + "/file"); return s.path + "/file"; },
          false, false },
        { "open to others", [] (const Scratch& s) { return s.make ("run", 0755); }, false, false },
        { "another user's", [] (const Scratch& s)
          {
              const auto folder = s.make ("run", 0700);
              return chown (folder.c_str(), otherUser, otherUser) == 0 ? folder : std::string();
          }, false, true },
        { "the folder of its own itself", [] (const Scratch& s)
          {
              s.make ("shared", 01777);
              return s.make ("shared/" + ownFolderName ("app").toStdString(), 0700);
          }, true, false },
    };

    for (const auto& row : table)
    {
        if (row.root && geteuid() != 0)
            continue;   // only root can give a folder away

        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto runtime = row.runtimeFolder (scratch);
        const auto parent = scratch.make ("shared", 01777);
        const Lock lock ("app", { runtime, parent, {} });
        ASSERT_TRUE (lock.isHeld()) << row.what << ": " << lock.getProblem();

        const auto expectedFolder = row.used ? juce::String (runtime)
                                             : juce::String (parent) + "/" + ownFolderName ("app");
        EXPECT_EQ (lock.getFile(), expectedFolder + "/app.lock") << row.what;

        const auto folder = statOf (expectedFolder.toStdString());
        EXPECT_TRUE (S_ISDIR (folder.st_mode)) << row.what;
        EXPECT_EQ (folder.st_uid, geteuid()) << row.what;
        EXPECT_EQ (folder.st_mode & 0777, 0700u) << row.what;
        EXPECT_EQ (Lock ("app", { runtime, parent, {} }).getState(), Lock::State::heldElsewhere) << row.what;
    }
}

// A start without the variable (cron, su) looks for the login's folder of this user in /run/user, and makes its own
// folder in /tmp when there is none. The lock is taken for real only where that leaves the login's folder alone.
TEST (InstanceLock, WithXdgRuntimeDirUnsetTheLoginsFolderOrElseTmpIsUsed)
{
    const char* saved = std::getenv ("XDG_RUNTIME_DIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    unsetenv ("XDG_RUNTIME_DIR");
    const auto places = Lock::defaultPlaces();
    if (saved != nullptr)
        setenv ("XDG_RUNTIME_DIR", savedValue.c_str(), 1);

    EXPECT_EQ (places.runtimeFolder, "");
    EXPECT_EQ (places.loginsParent, "/run/user");
    EXPECT_EQ (places.fallbackParent, "/tmp");

    if (fs::exists ("/run/user/" + std::to_string (geteuid())))
        GTEST_SKIP() << "this user is logged in: a start without the variable would lock in its login's folder";

    const auto name = "olvo-lock-test-" + juce::String (getpid());
    const auto folder = "/tmp/" + ownFolderName (name.toRawUTF8());
    {
        const Lock lock (name, places);
        EXPECT_TRUE (lock.isHeld()) << lock.getProblem();
        EXPECT_EQ (lock.getFile(), folder + "/" + name + ".lock");
        const auto info = statOf (folder.toStdString());
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        EXPECT_EQ (info.st_uid, geteuid());
        EXPECT_EQ (info.st_mode & 0777, 0700u);
    }
    fs::remove_all (folder.toStdString());
}

// Started from cron, su or sudo, without the variable or with another user's, the program finds the lock of the
// session's instance in the login's folder of this user (/run/user/<uid>), when that is the user's alone. Only
// without it does it make a folder of its own.
TEST (InstanceLock, WithoutAPrivateRuntimeFolderTheLoginsFolderComesBeforeAFolderOfItsOwn)
{
    enum class Used { runtime, login, own };
    using Make = std::function<std::string (const Scratch&)>;
    const Make unset = [] (const Scratch&) { return std::string(); };
    const Make privateRuntime = [] (const Scratch& s) { return s.make ("run", 0700); };
    const auto noLoginFolder = [] (const std::string&) {};

    const struct { const char* what; Make runtime; std::function<void (const std::string&)> login; Used used; bool root; }
    table[] {
        { "a private runtime folder comes first", privateRuntime, folderOfMode (0700), Used::runtime, false },
        { "unset (cron, su)", unset, folderOfMode (0700), Used::login, false },
        { "the variable's folder open to others", [] (const Scratch& s) { return s.make ("run", 0755); },
          folderOfMode (0700), Used::login, false },
        { "the variable's folder another user's (sudo -E)", [] (const Scratch& s)
          {
              const auto folder = s.make ("run", 0700);
              return chown (folder.c_str(), otherUser, otherUser) == 0 ? folder : std::string();
          }, folderOfMode (0700), Used::login, true },
        { "unset, not logged in", unset, noLoginFolder, Used::own, false },
        { "unset, a login folder open to others", unset, folderOfMode (0755), Used::own, false },
        { "unset, a login folder of another user's", unset, folderOfMode (0700, otherUser), Used::own, true },
        { "unset, a file in the login folder's place", unset, [] (const std::string& f) { std::ofstream { f }; },
          Used::own, false },
    };

    for (const auto& row : table)
    {
        if (row.root && geteuid() != 0)
            continue;   // only root can give a folder away

        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto runtime = row.runtime (scratch);
        const auto logins = scratch.make ("user", 0755);
        const auto login = logins + "/" + std::to_string (geteuid());
        row.login (login);
        const auto parent = scratch.make ("shared", 01777);

        const Lock::Places places { runtime, parent, logins };
        const Lock lock ("app", places);
        ASSERT_TRUE (lock.isHeld()) << row.what << ": " << lock.getProblem();

        const auto expectedFolder = row.used == Used::runtime ? runtime
                                  : row.used == Used::login   ? login
                                                              : parent + "/" + ownFolderName ("app").toStdString();
        EXPECT_EQ (lock.getFile(), juce::String (expectedFolder + "/app.lock")) << row.what;
        EXPECT_EQ (Lock ("app", places).getState(), Lock::State::heldElsewhere) << row.what;

        // The session's instance, whose variable names the login's folder, and this start keep each other out.
        if (row.used == Used::login)
        {
            EXPECT_EQ (Lock ("app", { login, parent, {} }).getState(), Lock::State::heldElsewhere) << row.what;
        }
    }
}

// Which runtime folder a start finds depends on when and how it starts: one from cron @reboot, before the login
// exists, finds none; a session may name a private folder other than the login's. Every start also locks in its
// private folder under /tmp, the same for all of them: an instance holding either lock keeps a later start out,
// whichever came first, and the refused start leaves nothing held behind.
TEST (InstanceLock, StartsThatFindDifferentRuntimeFoldersKeepEachOtherOut)
{
    enum class Start { beforeTheLogin, session, sessionWithAFolderOfItsOwn, cronDuringTheLogin };
    const struct { const char* what; Start first, later; } table[] {
        { "before the login, then the session", Start::beforeTheLogin, Start::session },
        { "the session, then a start that finds no login", Start::session, Start::beforeTheLogin },
        { "before the login, then cron once the login exists", Start::beforeTheLogin, Start::cronDuringTheLogin },
        { "a session with a folder of its own, then cron", Start::sessionWithAFolderOfItsOwn,
          Start::cronDuringTheLogin },
        { "cron, then a session with a folder of its own", Start::cronDuringTheLogin,
          Start::sessionWithAFolderOfItsOwn },
        { "a session with a folder of its own, then one that finds no login", Start::sessionWithAFolderOfItsOwn,
          Start::beforeTheLogin },
    };

    for (const auto& row : table)
    {
        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto noLogins = scratch.make ("nobody-logged-in", 0755);
        const auto logins = scratch.make ("user", 0755);
        const auto login = scratch.make ("user/" + std::to_string (geteuid()), 0700);
        const auto ownFolder = scratch.make ("own", 0700);
        const auto parent = scratch.make ("shared", 01777);

        const auto placesOf = [&] (Start start, const std::string& fallbackParent = {}) -> Lock::Places
        {
            const auto tmp = fallbackParent.empty() ? parent : fallbackParent;
            switch (start)
            {
                case Start::beforeTheLogin:             return { {}, tmp, noLogins };
                case Start::session:                    return { login, tmp, logins };
                case Start::sessionWithAFolderOfItsOwn: return { ownFolder, tmp, logins };
                case Start::cronDuringTheLogin:         return { {}, tmp, logins };
            }
            return {};
        };

        auto first = std::make_unique<Lock> ("app", placesOf (row.first));
        ASSERT_TRUE (first->isHeld()) << row.what << ": " << first->getProblem();

        {
            const Lock later ("app", placesOf (row.later));
            EXPECT_EQ (later.getState(), Lock::State::heldElsewhere) << row.what << ": " << later.getFile();
            EXPECT_EQ (later.getProblem(), "") << row.what;

            // The refused start, still there, holds nothing: not its runtime folder's lock, which a start with that
            // folder alone (the private folder out of its reach) takes.
            if (row.later != Start::beforeTheLogin)
            {
                const Lock runtimeAlone ("app", placesOf (row.later, scratch.path + "/missing"));
                EXPECT_TRUE (runtimeAlone.isHeld()) << row.what << ": " << runtimeAlone.getProblem();
            }
        }

        const auto privateFile = statOf (parent + "/" + ownFolderName ("app").toStdString() + "/app.lock");
        EXPECT_EQ (privateFile.st_mode & 07777, (mode_t) (S_ISVTX | 0600)) << row.what;
        EXPECT_EQ (privateFile.st_uid, geteuid()) << row.what;

        first.reset();
        EXPECT_TRUE (Lock ("app", placesOf (row.later)).isHeld()) << row.what << ": both go with their holder";
    }
}

// When the private folder cannot be had (another user made it first, or it is open to others), a runtime folder of
// the user's alone still keeps the instances apart: its lock alone is held, as the private folder is left as it is.
// Without either there is no lock.
TEST (InstanceLock, WithoutThePrivateFolderTheRuntimeFoldersLockAloneIsHeldAndWithoutEitherNone)
{
    std::vector<TakenName> table (std::begin (notTheUsersAlone), std::end (notTheUsersAlone));
    table.push_back ({ "a folder in the lock file's place", [] (const std::string& f)
                       {
                           folderOfMode (0700) (f);
                           fs::create_directory (f + "/app.lock");
                       }, false });

    for (const auto& row : table)
    {
        if (row.root && geteuid() != 0)
            continue;

        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto parent = scratch.make ("shared", 01777);
        const auto folder = parent + "/" + ownFolderName ("app").toStdString();
        row.make (folder);

        const Lock::Places usable { scratch.make ("run", 0700), parent, scratch.make ("user", 0755) };
        {
            const Lock lock ("app", usable);
            ASSERT_TRUE (lock.isHeld()) << row.what << ": " << lock.getProblem();
            EXPECT_EQ (lock.getFile(), juce::String (usable.runtimeFolder) + "/app.lock") << row.what;
            EXPECT_EQ (lock.getProblem(), "") << row.what;
            EXPECT_EQ (Lock ("app", usable).getState(), Lock::State::heldElsewhere) << row.what;
        }

        const Lock::Places unusable { scratch.make ("open", 0755), parent, usable.loginsParent };
        const Lock lock ("app", unusable);
        EXPECT_EQ (lock.getState(), Lock::State::unavailable) << row.what;
        EXPECT_TRUE (lock.getProblem().contains (folder)) << row.what << ": " << lock.getProblem();
        EXPECT_FALSE (fs::exists (unusable.runtimeFolder.toStdString() + "/app.lock")) << row.what;
    }
}

// Anyone may make the fallback folder's name first in a shared parent: then there is no safe place, and the lock is
// not had (the application does not start rather than risk two instances).
TEST (InstanceLock, AFallbackFolderThatIsNotTheUsersAloneIsRefused)
{
    for (const auto& row : notTheUsersAlone)
    {
        if (row.root && geteuid() != 0)
            continue;

        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto folder = scratch.path + "/" + ownFolderName ("app").toStdString();
        row.make (folder);

        const Lock lock ("app", { {}, scratch.path, {} });
        EXPECT_EQ (lock.getState(), Lock::State::unavailable) << row.what;
        EXPECT_TRUE (lock.getProblem().contains (folder)) << row.what << ": " << lock.getProblem();
        EXPECT_FALSE (fs::exists (folder + "/app.lock")) << row.what;
    }
}

// mkdir's mode is narrowed by the umask: with 0177 the folder had no search bit, no lock file could be made in it, and
// every later start failed until it was removed by hand. A folder of the user's with no bits for others is set to
// 0700, one left so by an earlier start too; anything else is refused and left as it is.
TEST (InstanceLock, TheFolderOfItsOwnIsMode0700WhateverTheUmaskAndOneLeftNarrowerIsMended)
{
    using Make = std::function<void (const std::string& folder)>;
    const struct { const char* what; Make make; bool held; bool root; } table[] {
        { "made now", [] (const std::string&) {}, true, false },
        { "left 0600 by an earlier start", folderOfMode (0600), true, false },
        { "left 0000", folderOfMode (0000), true, false },
        { "open to the group", folderOfMode (0750), false, false },
        { "another user's, 0600", folderOfMode (0600, otherUser), false, true },
        { "a link to a folder of the user's, 0600", linkToFolderOfMode (0600), false, false },
    };

    for (const auto& row : table)
    {
        if (row.root && geteuid() != 0)
            continue;

        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto parent = scratch.make ("shared", 01777);
        const auto folder = parent + "/" + ownFolderName ("app").toStdString();
        row.make (folder);
        const auto folderOrTarget = fs::is_symlink (folder) ? folder + "-target" : folder;
        const auto before = statOf (folderOrTarget);

        std::optional<Lock> lock;
        {
            const ScopedUmask mask (0177);
            lock.emplace ("app", Lock::Places { {}, parent, {} });
        }

        if (row.held)
        {
            ASSERT_TRUE (lock->isHeld()) << row.what << ": " << lock->getProblem();
            EXPECT_EQ (lock->getFile(), juce::String (folder + "/app.lock")) << row.what;
            EXPECT_EQ (statOf (folder).st_mode & 07777, 0700u) << row.what;
            EXPECT_EQ (Lock ("app", { {}, parent, {} }).getState(), Lock::State::heldElsewhere) << row.what;
        }
        else
        {
            EXPECT_EQ (lock->getState(), Lock::State::unavailable) << row.what;
            EXPECT_TRUE (lock->getProblem().contains (folder)) << row.what << ": " << lock->getProblem();
            const auto after = statOf (folderOrTarget);
            EXPECT_EQ (after.st_mode, before.st_mode) << row.what << ": left as it was";
            EXPECT_EQ (after.st_uid, before.st_uid) << row.what;
        }
    }
}

// What another user (root) or a link left in place of the lock file is no instance of ours: it is replaced, and what
// a link points at is left alone.
TEST (InstanceLock, ALockFileThatIsNotTheUsersIsReplaced)
{
    using Make = std::function<void (const std::string& file, const std::string& decoy)>;
    const struct { const char* what; Make make; bool root; } table[] {
        { "another user's file", [] (const std::string& f, const std::string&)
          {
              std::ofstream { f };
              chmod (f.c_str(), 0600);
              [[maybe_unused]] const auto given = chown (f.c_str(), otherUser, otherUser);
          }, true },
        { "a link", [] (const std::string& f, const std::string& decoy) { fs::create_symlink (decoy, f); }, false },
    };

    for (const auto& row : table)
    {
        if (row.root && geteuid() != 0)
            continue;

        const Scratch scratch;
        ASSERT_FALSE (scratch.path.empty());
        const auto runtime = scratch.make ("run", 0700);
        const auto decoy = scratch.path + "/decoy";
        std::ofstream (decoy) << "untouched";
        chmod (decoy.c_str(), 0644);
        row.make (runtime + "/app.lock", decoy);

        const Lock lock ("app", { runtime, scratch.path, {} });
        ASSERT_TRUE (lock.isHeld()) << row.what << ": " << lock.getProblem();
        const auto file = statOf (runtime + "/app.lock");
        EXPECT_TRUE (S_ISREG (file.st_mode)) << row.what;
        EXPECT_EQ (file.st_uid, geteuid()) << row.what;
        EXPECT_EQ (statOf (decoy).st_mode & 07777, 0644u) << row.what;
        EXPECT_EQ (fs::file_size (decoy), 9u) << row.what;
    }
}

} // namespace olvo
