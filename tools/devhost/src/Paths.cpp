/*
 * Normalises paths as text and finds a plugin to load when none is named, by trying an ordered
 * list of candidates until one is an existing regular file.
 */
#include "Paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

#ifndef DEVHOST_BUILT_PLUGIN
#define DEVHOST_BUILT_PLUGIN ""
#endif
#ifndef DEVHOST_INSTALLED_PLUGIN
#define DEVHOST_INSTALLED_PLUGIN "/usr/lib/rizodar7/plugins/rizodar7.so"
#endif

namespace devhost {

std::string AbsolutePath(const std::string& path, const std::string& base)
{
    const fs::path p(path);
    // Purely textual: "../lib/a.so" against "/opt/etc" gives "/opt/lib/a.so", with no symlink
    // resolved and no need for the file to exist. The result is absolute only if `base` is.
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

std::vector<std::string> DefaultPluginCandidates()
{
    std::vector<std::string> candidates;
    if (std::string(DEVHOST_BUILT_PLUGIN).size() > 0) {
        candidates.emplace_back(DEVHOST_BUILT_PLUGIN);
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        // /proc/self/exe links to the running program, so this finds its directory whatever the
        // working directory is; if the link cannot be read, the candidate is skipped.
        candidates.push_back((self.parent_path() / "rizodar7.so").string());
    }
    candidates.emplace_back(DEVHOST_INSTALLED_PLUGIN);
    return candidates;
}

std::string FindDefaultPlugin()
{
    for (const std::string& candidate : DefaultPluginCandidates()) {
        std::error_code error;
        // With the error_code overload, a candidate that cannot be examined counts as absent
        // instead of throwing and ending the search.
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return {};
}

}  // namespace devhost
