/*
 * Supplies what the subcommands share: option validators, the merging of config overrides and the
 * wording of parse errors. A validator returns empty text to accept a value and a message to
 * refuse it, which CLI11 raises as a parse error. The messages begin with "must be" because
 * Sentence looks for ": must be", so the two have to change together.
 */
#include "cli/Command.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>

#include "config/Paths.h"

namespace devhost::cli {

namespace {

// The whole of `text` as a number, or nothing: no sign or text left over, and within the type.
std::optional<long long> WholeNumber(const std::string& text)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test: strtoll consumes nothing and end points at the terminator,
    // which would pass as 0. "3.5" stops at the point and is refused.
    if (text.empty() || *end != '\0' || errno != 0) {
        return std::nullopt;
    }
    return value;
}

std::string Shown(const std::string& text)
{
    return "got \"" + text + "\"";
}

}  // namespace

CLI::Validator AtLeastOne()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::optional<long long> value = WholeNumber(text);
            if (value && *value >= 1) {
                return {};
            }
            // 99999999999999999999 overflows, so "at least 1" would mislead and the upper bound is
            // named instead. This reads the errno that WholeNumber left, so nothing that may
            // change it belongs in between.
            if (!value && errno == ERANGE && text.find('-') == std::string::npos) {
                return "must be a whole number from 1 to " + std::to_string(std::numeric_limits<long long>::max()) +
                       ", " + Shown(text);
            }
            return "must be at least 1 (a whole number), " + Shown(text);
        },
        "N>=1");
}

CLI::Validator DataId()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::optional<long long> value = WholeNumber(text);
            if (value && *value >= 0 && *value <= std::numeric_limits<std::uint32_t>::max()) {
                return {};
            }
            return "must be a data id, a whole number from 0 to 4294967295, " + Shown(text);
        },
        "ID");
}

CLI::Validator Seconds(double min, double max)
{
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                const double value = std::stod(text, &used);
                // "1.5s" uses 3 of its 4 characters and is refused. The test against 0 is separate
                // because a min of 0 would otherwise let 0 through.
                if (used == text.size() && std::isfinite(value) && value > 0 && value >= min && value <= max) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            std::ostringstream range;
            // The cast keeps a large max out of exponent form: 3.1536e7 reads "above 0 and at most
            // 31536000".
            range << (min > 0 ? "from " : "above ") << min << (min > 0 ? " to " : " and at most ")
                  << static_cast<long long>(max);
            return "must be a number of seconds " + range.str() + ", " + Shown(text);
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
