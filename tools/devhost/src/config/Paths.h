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
// What to tell a user when no plugin was named and none was found at the default places.
std::string NoDefaultPluginMessage();
// Why `workdir` cannot be the plugin's working directory, or the empty text when it can.
std::string WorkdirProblem(const std::string& workdir);

}  // namespace devhost
