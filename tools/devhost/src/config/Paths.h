#pragma once
#include <string>
#include <vector>

namespace devhost {

// `path` made absolute against `base` and normalised; an absolute path only gets normalised.
std::string AbsolutePath(const std::string& path, const std::string& base);
std::string ParentDirectory(const std::string& absolutePath);
std::string CurrentDirectory();

// The plugin that a run without --plugin or "plugin" loads.
inline constexpr const char* kDefaultPluginFile = "rizodar7.so";

// Where a plugin file is looked for when neither the config nor the command line names one, in
// order: the plugins directory of the installation this program belongs to
// (<program dir>/../lib/rizodar7/plugins/), then the program's own directory, where a build puts
// its plugins beside devhost. Both follow the program, so no path of the build machine is built in.
std::vector<std::string> DefaultPluginCandidates(const std::string& fileName = kDefaultPluginFile);
// The first candidate that exists, or the empty text.
std::string FindDefaultPlugin(const std::string& fileName = kDefaultPluginFile);
// The plugin a run or check loads: `named` (the config's or --plugin), else the default one. Throws
// tools::Error (exit 3) saying where it looked when there is none.
std::string PluginToLoad(const std::string& named);
// The plugin's working directory: `named` (the config's or --workdir), else the current one. Throws
// tools::Error (exit 2) when it is no directory.
std::string WorkdirToUse(const std::string& named);

// The process's working directory is `directory` while this lives, and the one before again after.
class WorkingDirectory {
public:
    // Throws tools::Error (exit 1) when it cannot change there.
    explicit WorkingDirectory(const std::string& directory);
    // A failure to change back is told on standard error.
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string before_;
};

}  // namespace devhost
