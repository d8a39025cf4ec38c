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
}

InstanceLock::Places InstanceLock::defaultPlaces()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return { runtime != nullptr ? juce::String (runtime) : juce::String(), "/tmp", "/run/user" };
}

InstanceLock::InstanceLock (const juce::String& name, const Places& places)
{
    const auto folder = chooseFolder (name, places);
    if (folder.isEmpty())
        return;

    file = folder + "/" + name + ".lock";
    descriptor = openLockFile();
    if (descriptor < 0)
        return;

    if (flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        const int error = errno;
        state = error == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
        if (state == State::unavailable)
            problem = "cannot lock " + file + ": " + errorText (error);
        close (descriptor);
        descriptor = -1;
        return;
    }

    // The runtime folder's periodic clean-up spares files with the sticky bit; a file removed while held would let
    // the next start take a lock of its own.
    fchmod (descriptor, S_ISVTX | S_IRUSR | S_IWUSR);
    state = State::held;
}

InstanceLock::~InstanceLock()
{
    if (descriptor >= 0)
        close (descriptor);   // releases the lock
}

juce::String InstanceLock::chooseFolder (const juce::String& name, const Places& places)
{
    // Under su or sudo -E the variable may still name the other user's folder: a lock file made there would later
    // stand in that user's way, and it would not keep this user's instances apart.
    if (isPrivateRuntimeFolder (places.runtimeFolder))
        return places.runtimeFolder;

    // A start from cron, su or sudo has no variable (or another user's), but while the user is logged in the
    // session's instance holds its lock in the login's folder: a lock elsewhere would let both run on one device.
    const auto uid = juce::String ((juce::int64) geteuid());
    if (places.loginsParent.isNotEmpty())
        if (const auto loginFolder = places.loginsParent + "/" + uid; isPrivateRuntimeFolder (loginFolder))
            return loginFolder;

    const auto folder = places.fallbackParent + "/" + name + "-" + uid;
    if (mkdir (folder.toRawUTF8(), 0700) != 0 && errno != EEXIST)
    {
        problem = "cannot make " + folder + ": " + errorText (errno);
        return {};
    }

    // Anyone may have made it first in a shared parent: only a folder that is ours alone (not a link) keeps the
    // lock file out of other users' reach. Checked and mended through one descriptor, so that what is changed is
    // what was checked.
    const int fd = open (folder.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat (fd, &info) != 0 || ! isPrivateFolder (info))
    {
        if (fd >= 0)
            close (fd);
        problem = folder + " is not a folder of this user's alone (mode 0700)";
        return {};
    }

    // The umask narrows mkdir's mode (0177 leaves 0600): without its search bit no lock file can be made in the
    // folder, and every later start would fail until it was removed by hand. Ours with no bits for others, it is
    // safe to open to its owner, whether made just now or left so by an earlier start. fchmod does not take an
    // O_PATH descriptor; its name under /proc does.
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

int InstanceLock::openLockFile()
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

} // namespace olvo::platform
