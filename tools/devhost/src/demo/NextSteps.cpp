#include "demo/NextSteps.h"

#include <filesystem>

namespace devhost {
namespace {

namespace fs = std::filesystem;

// `path` as a person would type it from the current directory: relative when it lies below it,
// quoted for the shell when it holds anything but plain characters.
std::string Typed(const fs::path& path)
{
    std::error_code error;
    const fs::path here = fs::current_path(error);
    std::string text = path.string();
    if (!error) {
        const fs::path relative = path.lexically_relative(here);
        if (!relative.empty() && *relative.begin() != "..") {
            text = relative.string();
        }
    }
    if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
        std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::vector<std::string> NextSteps()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path programDir = error ? fs::path() : self.parent_path();
    fs::path sample;
    for (const fs::path& candidate : {programDir.parent_path() / "share" / "rizodar7" / "examples" / "devices.json",
                                      programDir.parent_path() / "examples" / "devices.json"}) {
        if (!programDir.empty() && fs::is_regular_file(candidate, error)) {
            sample = candidate;
            break;
        }
    }
    const std::string devhost = self.empty() ? "devhost" : Typed(self);
    const std::string fieldsim = programDir.empty() ? "fieldsim" : Typed(programDir / "fieldsim");
    // Five rounds of one second outlast the sample's control at 2 s, so the run ends with it sent.
    const std::string run = " run " + (sample.empty() ? "examples/devices.json" : Typed(sample)) +
                            " --rounds 5 --journal run.jsonl --report run.html";
    return {"next: start a simulator with  " + fieldsim + " --port 1502 --moving  and, in another terminal,",
            "      run the sample config with  " + devhost + run,
            "      (--live shows one row per device instead of lines; see " + devhost + " run --help)"};
}

}  // namespace devhost
