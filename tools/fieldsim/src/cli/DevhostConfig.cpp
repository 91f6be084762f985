/*
 * Produces the JSON config that lets a host poll the replayed devices again, in independent steps
 * that share no state. A target is vetted against the inputs, a poll period is derived from
 * recorded times, and the devices and period are rendered to text. Writing the text truncates the
 * target at once, so the check against the inputs has to come before it, or a recording could be
 * wiped.
 */
#include "DevhostConfig.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fieldsim {
namespace {

constexpr double kDefaultPeriodSeconds = 1.0;
constexpr double kMinPeriodSeconds = 0.001;  // devhost's bounds for "period"
constexpr double kMaxPeriodSeconds = 86400;

// The path as the file system resolves it, for an output that may not exist yet: its folder resolved.
std::filesystem::path Resolved(const std::string& path)
{
    // The error_code overloads keep a path that cannot be resolved from throwing. The fallback
    // only folds the text, so "a/../b" becomes "b" under the current folder and symlinks are not
    // followed.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

}  // namespace

std::string DevhostConfigText(const std::vector<PolledDevice>& devices, double periodSeconds)
{
    Json::Value root(Json::objectValue);
    root["period"] = periodSeconds;
    // Set as an array up front so that an empty device list is still written as an array, not left
    // out.
    root["devices"] = Json::Value(Json::arrayValue);
    for (const PolledDevice& device : devices) {
        Json::Value entry(Json::objectValue);
        entry["dataId"] = device.dataId;
        entry["ip"] = device.address;
        entry["port"] = device.port;
        entry["socketId"] = -1;
        // The key is present only for a capture's devices; a journal's device has no such member.
        if (!device.captured.empty())
            entry["captured"] = device.captured;
        entry["settings"] = Json::Value(Json::objectValue);
        root["devices"].append(entry);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, root) + "\n";
}

double RecordedPeriodSeconds(const std::vector<std::vector<int64_t>>& pollTimesMs)
{
    std::vector<int64_t> gaps;
    for (const std::vector<int64_t>& times : pollTimesMs) {
        // Gaps are taken within one device and then pooled; a device with fewer than two polls
        // adds none.
        for (std::size_t i = 1; i < times.size(); ++i)
            gaps.push_back(times[i] - times[i - 1]);
    }
    if (gaps.empty())
        return kDefaultPeriodSeconds;
    // For an even count this is the upper of the two middle gaps: 900, 1000, 1100 and 5000 ms give
    // index 2, so 1.1 s. One long pause hardly moves it, as it would a mean.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    const double seconds = static_cast<double>(gaps[gaps.size() / 2]) / 1000.0;
    // Equal or backward times can give a median of 0 or less, which the clamp lifts to 0.001 s.
    return std::clamp(std::round(seconds * 1000) / 1000, kMinPeriodSeconds, kMaxPeriodSeconds);
}

void CheckConfigOutput(const std::string& output, const std::vector<std::string>& inputs)
{
    if (output.empty())
        throw std::invalid_argument("--write-config: an empty name; name the devhost config to write");
    std::error_code error;
    if (std::filesystem::is_directory(output, error))
        throw std::invalid_argument("--write-config " + output + ": is a folder, not a file");
    for (const std::string& input : inputs) {
        // The first test recognises one file under two names, such as a hard link. It yields false
        // when the files cannot be compared, and then the resolved paths decide.
        const bool same = std::filesystem::equivalent(output, input, error) || Resolved(output) == Resolved(input);
        if (same) {
            throw std::invalid_argument("--write-config " + output + " is the same file as the input " + input +
                                        "; name another file");
        }
    }
}

void WriteConfigFile(const std::string& output, const std::string& text)
{
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test so that a failure while flushing the buffer counts too; a failed open
    // also still shows here.
    out.close();
    if (!out)
        throw std::runtime_error("--write-config " + output + ": cannot be written: " + std::strerror(errno));
}

}  // namespace fieldsim
