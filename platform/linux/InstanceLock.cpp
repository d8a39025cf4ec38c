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

    juce::String errorText (int error)
    {
        return juce::String (std::strerror (error));
    }
}

InstanceLock::Places InstanceLock::defaultPlaces()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return { runtime != nullptr ? juce::String (runtime) : juce::String(), "/tmp" };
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
    if (places.runtimeFolder.startsWithChar ('/'))
    {
        struct stat info {};
        if (stat (places.runtimeFolder.toRawUTF8(), &info) == 0 && isPrivateFolder (info))
            return places.runtimeFolder;
    }

    const auto folder = places.fallbackParent + "/" + name + "-" + juce::String ((juce::int64) geteuid());
    if (mkdir (folder.toRawUTF8(), 0700) != 0 && errno != EEXIST)
    {
        problem = "cannot make " + folder + ": " + errorText (errno);
        return {};
    }

    // Anyone may have made it first in a shared parent: only a folder that is ours alone (not a link) keeps the
    // lock file out of other users' reach.
    struct stat info {};
    if (lstat (folder.toRawUTF8(), &info) != 0 || ! isPrivateFolder (info))
    {
        problem = folder + " is not a folder of this user's alone (mode 0700)";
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
