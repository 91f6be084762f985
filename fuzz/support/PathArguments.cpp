/*
 * Builds a replacement command line in static storage and points argc and argv at it. Each
 * argument after the program name passes through Rewrite, which also notes whether an artifact
 * prefix was given.
 */
#include "PathArguments.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fuzzsupport {
namespace {

// libFuzzer flags whose value names a file or folder.
constexpr const char* kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-features_dir=",
                                      "-merge_control_file="};

std::string Absolute(const std::string& path)
{
    return path.empty() ? path : std::filesystem::absolute(path).string();
}

std::string Rewrite(const std::string& argument, bool& hasArtifactPrefix)
{
    // Arguments without a leading dash are taken as corpus paths.
    if (argument.empty() || argument[0] != '-') {
        return Absolute(argument);
    }
    for (const std::string flag : kPathFlags) {
        if (argument.compare(0, flag.size(), flag) == 0) {
            hasArtifactPrefix = hasArtifactPrefix || flag == "-artifact_prefix=";
            // Started in /work, -dict=a.txt becomes -dict=/work/a.txt; an empty value stays empty.
            return flag + Absolute(argument.substr(flag.size()));
        }
    }
    return argument;
}

}  // namespace

void MakePathArgumentsAbsolute(int* argc, char*** argv)
{
    // Lives for the whole process: libFuzzer keeps pointers into the new command line.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    bool hasArtifactPrefix = false;
    arguments.assign(1, (*argv)[0]);
    for (int i = 1; i < *argc; ++i) {
        arguments.push_back(Rewrite((*argv)[i], hasArtifactPrefix));
    }
    if (!hasArtifactPrefix) {
        // libFuzzer puts the prefix directly before the file name, so the closing slash is needed.
        arguments.push_back("-artifact_prefix=" + std::filesystem::current_path().string() + "/");
    }
    pointers.clear();
    // Pointers are taken only once the list is complete, since adding a string could move the
    // others and leave them dangling.
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    *argc = static_cast<int>(arguments.size());
    *argv = pointers.data();
}

}  // namespace fuzzsupport
