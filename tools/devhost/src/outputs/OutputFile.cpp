/*
 * Checks output paths before a run and writes files whole. OutputFilesProblem applies
 * OutputFileProblem to each given output, with the inputs and the other outputs as files it must
 * not share, and returns the first problem as text. WriteFileWhole reports by exception instead:
 * it fills a temporary file beside the target and renames it over the target as the last step.
 * Both resolve links first, so the folder checked is the one the temporary file is made in.
 */
#include "outputs/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace devhost {
namespace {

namespace fs = std::filesystem;

// Symbolic links followed, so that a link and its target count as one file.
fs::path Resolved(const std::string& path)
{
    // weakly_canonical also takes a path whose last parts do not exist yet, which is the usual
    // case for an output. If it fails, the path is only tidied as text, with links left as they
    // are.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? fs::path(path).lexically_normal() : resolved;
}

std::optional<struct stat> StatOf(const fs::path& path)
{
    struct stat st {};
    // Any failure of stat gives no value, a folder that cannot be searched as well as a missing
    // file.
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

bool SameFile(const fs::path& target, const std::optional<struct stat>& targetStat, const std::string& other)
{
    const std::optional<struct stat> otherStat = StatOf(other);
    // Device and inode also match two hard links to one file, which have different paths. Paths
    // are compared only when one of the two could not be looked up.
    if (targetStat && otherStat) {
        return targetStat->st_dev == otherStat->st_dev && targetStat->st_ino == otherStat->st_ino;
    }
    return target == Resolved(other);
}

// Which of standard output and standard error is `target`, or nullptr.
const char* StandardStreamAt(const std::optional<struct stat>& target)
{
    if (!target) {
        return nullptr;
    }
    const std::pair<int, const char*> streams[] = {{STDOUT_FILENO, "standard output"},
                                                   {STDERR_FILENO, "standard error"}};
    for (const auto& [fd, name] : streams) {
        struct stat st {};
        // Only regular files count, so an output may share a terminal or /dev/null with a standard
        // stream, while a journal path that standard output is redirected to is found.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target->st_dev &&
            st.st_ino == target->st_ino) {
            return name;
        }
    }
    return nullptr;
}

// Takes the reason from errno, so nothing may change errno between the failing call and this one.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string OutputFileProblem(const std::string& option, const std::string& path, const std::vector<NamedFile>& others,
                              Writing writing)
{
    if (path == "-") {
        return option +
               " -: standard output carries the run's lines and the plugin's own output, which would "
               "mix with it; name a file";
    }
    const fs::path target = Resolved(path);
    const std::optional<struct stat> targetStat = StatOf(target);
    if (targetStat && S_ISDIR(targetStat->st_mode)) {
        return option + " " + path + ": is a folder; name a file";
    }
    if (targetStat && !S_ISREG(targetStat->st_mode) && writing == Writing::Whole) {
        return option + " " + path + ": is not a regular file; name a file";
    }
    // A file still to be made, or one replaced by a rename, needs its folder.
    if (!targetStat || writing == Writing::Whole) {
        const fs::path folder = target.parent_path();
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            return option + " " + path + ": the folder " + folder.string() + " does not exist";
        }
        // Making or renaming an entry in a folder needs both write and search permission on it.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return option + " " + path + ": the folder " + folder.string() +
                   " is not writable: " + std::strerror(errno);
        }
    }
    for (const NamedFile& other : others) {
        if (!other.path.empty() && SameFile(target, targetStat, other.path)) {
            return option + " and " + other.name + " name the same file, " + path + "; the output would overwrite it";
        }
    }
    if (const char* stream = StandardStreamAt(targetStat)) {
        return option + " " + path + ": is the file " + stream + " goes to, which the run writes as well";
    }
    return {};
}

std::string OutputFilesProblem(const std::vector<NamedOutput>& outputs, const std::vector<NamedFile>& inputs)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].file.path.empty()) {
            continue;
        }
        // Inputs come first, so a clash with an input is reported before one with another output.
        std::vector<NamedFile> others = inputs;
        for (std::size_t j = 0; j < outputs.size(); ++j) {
            if (j != i) {
                others.push_back(outputs[j].file);
            }
        }
        const std::string problem =
            OutputFileProblem(outputs[i].file.name, outputs[i].file.path, others, outputs[i].writing);
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

void WriteFileWhole(const std::string& path, const std::string& text)
{
    const fs::path target = Resolved(path);
    const fs::path folder = target.parent_path();
    // For summary.json and process 4321 the first name tried is .summary.json.4321.0.tmp. It lies
    // in the target's folder because a rename cannot cross file systems.
    const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".";
    fs::path temporary;
    int fd = -1;
    // O_EXCL never takes over a file another process (or a crashed run with this PID) left there.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder / (stem + std::to_string(attempt) + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A taken name moves on to the next number; any other error would repeat for each name, so
        // it ends the search at once.
        if (fd < 0 && errno != EEXIST) {
            Fail("cannot create a temporary file in " + folder.string());
        }
    }
    if (fd < 0) {
        Fail("cannot create a temporary file in " + folder.string());
    }
    const auto failAfterOpen = [&](const std::string& what) {
        // close and unlink may overwrite errno, which Fail still needs for the message.
        const int saved = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        errno = saved;
        Fail(what);
    };
    // write may take fewer bytes than asked: if it takes 4096 of 10000, the next call starts at
    // byte 4096. Empty text skips the loop and gives an empty file.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as an I/O error instead of
            // being tried forever.
            errno = n == 0 ? EIO : errno;
            failAfterOpen("cannot write " + temporary.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that a crash of the machine does not leave the new name empty.
    if (::fsync(fd) != 0) {
        failAfterOpen("cannot write " + temporary.string());
    }
    const int closed = ::close(fd);
    // Cleared before the result is checked, so that failAfterOpen does not close the descriptor a
    // second time.
    fd = -1;
    if (closed != 0) {
        failAfterOpen("cannot write " + temporary.string());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        failAfterOpen("cannot rename " + temporary.string() + " to " + target.string());
    }
}

}  // namespace devhost
