/*
 * Settles which paths a run uses: normalised absolute paths, the plugin file and the working
 * directory. PluginToLoad returns a named plugin without checking that it exists and searches the
 * candidates only for an empty name, whereas WorkdirToUse checks a named directory too.
 * WorkingDirectory changes the directory of the whole process, so every thread sees it, and nested
 * instances must end in reverse order.
 */
#include "config/Paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Error.h"
#include "outputs/Console.h"

namespace fs = std::filesystem;

namespace devhost {

std::string AbsolutePath(const std::string& path, const std::string& base)
{
    const fs::path p(path);
    // Normalising works on the text alone: the path need not exist and links are not resolved.
    // "../x.so" against "/a/b" gives "/a/x.so".
    std::string text = (p.is_absolute() ? p : fs::path(base) / p).lexically_normal().string();
    // "dir/." normalises to "dir/"; the directory is shown and compared without the slash.
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string ParentDirectory(const std::string& absolutePath)
{
    return fs::path(absolutePath).parent_path().string();
}

std::string CurrentDirectory()
{
    return fs::current_path().string();
}

std::vector<std::string> DefaultPluginCandidates(const std::string& fileName)
{
    std::vector<std::string> candidates;
    std::error_code error;
    // Linux keeps this link to the running program's file. If it cannot be read, the list stays
    // empty and no default plugin is found.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return candidates;
    }
    const fs::path programDir = self.parent_path();
    // For /opt/x/bin/devhost this is /opt/x/lib/rizodar7/plugins/, and the next candidate lies in
    // /opt/x/bin/.
    candidates.push_back((programDir.parent_path() / "lib" / "rizodar7" / "plugins" / fileName).string());
    candidates.push_back((programDir / fileName).string());
    return candidates;
}

std::string FindDefaultPlugin(const std::string& fileName)
{
    for (const std::string& candidate : DefaultPluginCandidates(fileName)) {
        // With an error code the check does not throw: a candidate that is missing or cannot be
        // examined is passed over, as is a directory of that name.
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return {};
}

std::string PluginToLoad(const std::string& named)
{
    if (!named.empty()) {
        return named;
    }
    std::string found = FindDefaultPlugin();
    if (found.empty()) {
        std::string tried;
        for (const std::string& candidate : DefaultPluginCandidates()) {
            tried += "\n  " + candidate;
        }
        throw tools::Error(tools::kExitPlugin,
                           "no plugin given and none found at the default places:" + tried +
                               "\nbuild the rizodar7 target, or name the plugin with --plugin or \"plugin\" in the "
                               "config");
    }
    return found;
}

std::string WorkdirToUse(const std::string& named)
{
    const std::string workdir = named.empty() ? CurrentDirectory() : named;
    std::error_code error;
    if (!std::filesystem::is_directory(workdir, error)) {
        throw tools::Error(tools::kExitUsage, "workdir " + workdir +
                                                  ": not a directory (expected the directory in which the plugin "
                                                  "finds ini/)");
    }
    return workdir;
}

// before_ is read before the change. If the change fails, the constructor throws, the destructor
// does not run and the directory stays as it was.
WorkingDirectory::WorkingDirectory(const std::string& directory) : before_(CurrentDirectory())
{
    if (::chdir(directory.c_str()) != 0) {
        throw tools::Error(tools::kExitFailure, "cannot change to workdir " + directory + ": " + std::strerror(errno));
    }
}

WorkingDirectory::~WorkingDirectory()
{
    // A destructor must not throw, so a failure is only printed.
    if (::chdir(before_.c_str()) != 0) {
        PrintError("devhost: cannot change back to " + before_ + ": " + std::strerror(errno));
    }
}

}  // namespace devhost
