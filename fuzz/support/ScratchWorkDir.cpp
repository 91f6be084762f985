/*
 * Creates and enters a temporary directory on first use; later calls return the same path. An exit
 * handler removes the directory.
 */
#include "ScratchWorkDir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzzsupport {
namespace {

std::string MakeAndEnter()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rizodar7-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
        std::perror("scratch working directory");
        std::abort();
    }
    return pattern;
}

const std::string& ScratchPath()
{
    static const std::string path = MakeAndEnter();
    return path;
}

void RemoveScratch()
{
    // Leaving the directory first keeps the process from standing in a deleted one. The error code
    // overloads report failures without throwing filesystem errors from the exit handler.
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(ScratchPath(), ignored);
}

}  // namespace

const std::string& EnterScratchWorkDir()
{
    const std::string& path = ScratchPath();
    // Registered after the path is built, so the exit handler runs before the path is destroyed.
    static const bool removalRegistered = std::atexit(RemoveScratch) == 0;
    (void)removalRegistered;
    return path;
}

}  // namespace fuzzsupport
