#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvo::platform
{

namespace
{
    /** A directory owned by this process's user that nobody else may enter, read or write. */
    bool isPrivateFolder (const struct stat& info)
    {
        return S_ISDIR (info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
    }

    bool isOwnRegularFile (const struct stat& info)
    {
        return S_ISREG (info.st_mode) && info.st_uid == geteuid();
    }

    /** A runtime folder named by an absolute path (a link to one will do, as the variable's may be). */
    bool isPrivateRuntimeFolder (const juce::String& path)
    {
        struct stat info {};
        return path.startsWithChar ('/') && stat (path.toRawUTF8(), &info) == 0 && isPrivateFolder (info);
    }

    juce::String errorText (int error)
    {
        return juce::String (std::strerror (error));
    }

    /** The runtime folder, or else the login's folder of this user; empty when neither is the user's alone. */
    juce::String runtimeFolderOf (const InstanceLock::Places& places)
    {
        // Under su or sudo -E the variable may still name the other user's folder: a lock file made there would
        // later stand in that user's way, and it would not keep this user's instances apart.
        if (isPrivateRuntimeFolder (places.runtimeFolder))
            return places.runtimeFolder;

        // A start from cron, su or sudo has no variable (or another user's), but while the user is logged in the
        // session's instance holds its lock in the login's folder.
        if (places.loginsParent.isNotEmpty())
            if (const auto login = places.loginsParent + "/" + juce::String ((juce::int64) geteuid());
                isPrivateRuntimeFolder (login))
                return login;

        return {};
    }

    /** The folder "<name>-<uid>" under the parent, made if missing; empty (and why in problem) when it is not the
        user's alone or cannot be made so. */
    juce::String privateFolderIn (const juce::String& parent, const juce::String& name, juce::String& problem)
    {
        const auto folder = parent + "/" + name + "-" + juce::String ((juce::int64) geteuid());
        if (mkdir (folder.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        {
            problem = "cannot make " + folder + ": " + errorText (errno);
            return {};
        }

        // Anyone may have made it first in a shared parent: only a folder that is ours alone (not a link) keeps the
        // lock file out of other users' reach. Checked and mended through one descriptor, so that what is changed
        // is what was checked.
        const int fd = open (folder.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat (fd, &info) != 0 || ! isPrivateFolder (info))
        {
            if (fd >= 0)
                close (fd);
            problem = folder + " is not a folder of this user's alone (mode 0700)";
            return {};
        }

        // The umask narrows mkdir's mode (0177 leaves 0600): without its search bit no lock file can be made in
        // the folder, and every later start would fail until it was removed by hand. Ours with no bits for others,
        // it is safe to open to its owner, whether made just now or left so by an earlier start. fchmod does not
        // take an O_PATH descriptor; its name under /proc does.
        bool mended = true;
        if ((info.st_mode & 0777) != 0700)
            mended = chmod (("/proc/self/fd/" + juce::String (fd)).toRawUTF8(), 0700) == 0;
        const int chmodError = errno;
        close (fd);

        if (! mended)
        {
            problem = "cannot make " + folder + " mode 0700: " + errorText (chmodError);
            return {};
        }
        return folder;
    }

    /** Opens (making it if need be) a lock file of the user's own; -1 (and why in problem) when none can be had. */
    int openLockFile (const juce::String& file, juce::String& problem)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const int fd = open (file.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
            const int openError = errno;
            if (fd >= 0)
            {
                struct stat info {};
                if (fstat (fd, &info) == 0 && isOwnRegularFile (info))
                    return fd;
                close (fd);
            }

            // Only another user with rights over our folder (root) can have left a file there that is not ours: no
            // instance of ours holds it, so it goes. A file of ours is never removed (one of ours may hold it).
            struct stat info {};
            if (lstat (file.toRawUTF8(), &info) != 0 || isOwnRegularFile (info))
            {
                if (fd >= 0)
                    continue;   // one of ours replaced it meanwhile

                problem = "cannot open " + file + ": " + errorText (openError);
                return -1;
            }

            if (unlink (file.toRawUTF8()) != 0 && errno != ENOENT)
            {
                problem = "cannot replace " + file + ", which is not this user's: " + errorText (errno);
                return -1;
            }
        }

        problem = "cannot replace " + file + ", which is not this user's: it came back";
        return -1;
    }

    /** True when the descriptor is open on the file at that path. */
    bool isFileOf (int fd, const juce::String& path)
    {
        struct stat opened {}, named {};
        return fd >= 0 && fstat (fd, &opened) == 0 && stat (path.toRawUTF8(), &named) == 0
               && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    }

    /** Locks the file, without waiting: held (its descriptor in fd), held elsewhere, or unavailable (why in
        problem). */
    InstanceLock::State lockFile (const juce::String& file, int& fd, juce::String& problem)
    {
        fd = openLockFile (file, problem);
        if (fd < 0)
            return InstanceLock::State::unavailable;

        if (flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            close (fd);
            fd = -1;
            if (error == EWOULDBLOCK)
                return InstanceLock::State::heldElsewhere;

            problem = "cannot lock " + file + ": " + errorText (error);
            return InstanceLock::State::unavailable;
        }

        // Periodic clean-ups (of the runtime folder, of /tmp) spare files with the sticky bit; a file removed while
        // held would let the next start take a lock of its own.
        fchmod (fd, S_ISVTX | S_IRUSR | S_IWUSR);
        return InstanceLock::State::held;
    }
}

InstanceLock::Places InstanceLock::defaultPlaces()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return { runtime != nullptr ? juce::String (runtime) : juce::String(), "/tmp", "/run/user" };
}

InstanceLock::InstanceLock (const juce::String& name, const Places& places)
{
    const auto fileName = "/" + name + ".lock";

    // The private folder's lock comes last for every start: whoever gets it has all it wants, so of two starting
    // together one runs.
    if (const auto runtime = runtimeFolderOf (places); runtime.isNotEmpty())
    {
        file = runtime + fileName;
        state = lockFile (file, runtimeDescriptor, problem);
        if (state != State::held)
            return;
    }

    // Which runtime folder a start finds depends on how and when it starts (before the login existed, from cron
    // @reboot; with a variable naming a folder of its own): every start also locks in the one place that does not,
    // and an instance holding either lock alone keeps other starts out. When it cannot be had (another user made the
    // folder first), the runtime folder's lock alone is better than not starting.
    juce::String privateProblem;
    const auto folder = privateFolderIn (places.fallbackParent, name, privateProblem);
    auto privateState = State::unavailable;
    if (folder.isNotEmpty())
    {
        if (file.isEmpty())
            file = folder + fileName;

        // A variable naming the private folder itself: a second flock on the file held already would fail, and
        // the start would take itself for another instance.
        privateState = isFileOf (runtimeDescriptor, folder + fileName)
                         ? State::held
                         : lockFile (folder + fileName, privateDescriptor, privateProblem);
    }

    if (privateState == State::heldElsewhere)
    {
        release();
        state = State::heldElsewhere;
    }
    else if (privateState == State::unavailable && runtimeDescriptor < 0)
    {
        state = State::unavailable;
        problem = privateProblem;
    }
    else
    {
        state = State::held;
    }
}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    for (auto* fd : { &runtimeDescriptor, &privateDescriptor })
    {
        if (*fd >= 0)
            close (*fd);   // releases the lock
        *fd = -1;
    }
}

} // namespace olvo::platform
