#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace olvo::test
{

//==============================================================================
/** A folder of a test's own under /tmp, mode 0700 (as mkdtemp makes it, and as a login's runtime folder is), removed
    with everything in it. Its path is empty when it could not be made. */
class ScratchFolder
{
public:
    explicit ScratchFolder (const std::string& prefix = "olvo-test")
    {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp (name.data()) != nullptr)
            path = name;
    }

    ~ScratchFolder()
    {
        std::error_code ignored;
        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    /** Makes a folder in it with this mode; its path. */
    std::string make (const std::string& name, mode_t mode) const
    {
        const auto full = path + "/" + name;
        std::filesystem::create_directory (full);
        chmod (full.c_str(), mode);
        return full;
    }

    /** Writes a file in it; its path. */
    std::string write (const std::string& file, const std::string& text) const
    {
        const auto full = path + "/" + file;
        std::ofstream (full) << text;
        return full;
    }

    std::string path;
};

} // namespace olvo::test
