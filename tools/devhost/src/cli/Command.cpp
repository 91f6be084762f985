#include "cli/Command.h"

#include <cmath>
#include <exception>

#include "config/Paths.h"

namespace devhost::cli {

CLI::Validator AtLeastOne()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                if (std::stoll(text, &used) >= 1 && used == text.size()) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            return "must be at least 1 (a whole number), got \"" + text + "\"";
        },
        "N>=1");
}

CLI::Validator Seconds(double max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                const double value = std::stod(text, &used);
                if (used == text.size() && std::isfinite(value) && value > 0 && value <= max) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            std::string limit = std::to_string(static_cast<long long>(max));
            return "must be a number of seconds above 0 and at most " + limit + ", got \"" + text + "\"";
        },
        "S>0");
}

RunConfig LoadConfigWithOverrides(const std::string& path, const std::string& plugin, const std::string& workdir)
{
    RunConfig config = LoadConfigFile(path);
    const std::string cwd = CurrentDirectory();
    if (!plugin.empty()) {
        config.plugin = AbsolutePath(plugin, cwd);
    }
    if (!workdir.empty()) {
        config.workdir = AbsolutePath(workdir, cwd);
    }
    return config;
}

std::string Sentence(const CLI::ParseError& e)
{
    std::string text = e.what();
    const std::size_t colon = text.find(": must be");
    if (colon != std::string::npos) {
        text.erase(colon, 1);
    }
    return text;
}

}  // namespace devhost::cli
