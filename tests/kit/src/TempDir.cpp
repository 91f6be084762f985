/*
 * Gives a test a fresh directory that is deleted with its object. TempWorkDir also makes it the
 * working directory of the whole process, and its destructor leaves the directory before the base
 * class removes it.
 */
#include "testkit/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace testkit {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp() overwrites the six X in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::path(const std::string& relative) const
{
    return (path_ / relative).string();
}

std::string TempDir::write(const std::string& relative, const std::string& content) const
{
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    // Flushing brings buffered write errors, and a failed open, to light before the path is
    // returned.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file.string();
}

TempWorkDir::TempWorkDir(const std::string& prefix) : TempDir(prefix), previous_(fs::current_path())
{
    fs::current_path(path());
}

TempWorkDir::~TempWorkDir()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

}  // namespace testkit
