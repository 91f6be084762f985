#pragma once
#include <string>
#include <vector>

namespace devhost {

// `path` made absolute against `base` and normalised; an absolute path only gets normalised.
std::string AbsolutePath(const std::string& path, const std::string& base);
std::string ParentDirectory(const std::string& absolutePath);
std::string CurrentDirectory();

// Where the plugin is looked for when neither the config nor the command line names one, in order:
// the plugin this build produced, one next to the devhost program, the installed one.
std::vector<std::string> DefaultPluginCandidates();
// The first candidate that exists, or the empty text.
std::string FindDefaultPlugin();

}  // namespace devhost
