#pragma once
#include <filesystem>
#include <string>

namespace testkit {

// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "rizodar7-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A path inside the directory; "" gives the directory itself with a trailing slash.
    std::string path(const std::string& relative) const;
    // Writes a file relative to the directory, creating its parent folders; returns its path.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// A TempDir that is the process's working directory while the object lives; the previous one is
// restored before the directory is removed.
class TempWorkDir : public TempDir {
public:
    explicit TempWorkDir(const std::string& prefix = "rizodar7-test");
    ~TempWorkDir();

private:
    std::filesystem::path previous_;
};

}  // namespace testkit
