/*
 * Gathers poll events into running figures for each device and turns them into indented summary
 * lines. Each event updates the entry of its data id under the mutex. Readers get a copy through
 * `of`, so `describe` sorts and formats without holding up polls. Poll times are kept one per
 * poll, because the median and the 95th percentile need the whole set.
 */
#include "DeviceTally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LinkState.h"
#include "RecordFormat.h"

namespace devhost {
namespace {

// The value below which `share` of the sorted values lie (nearest rank).
double Percentile(const std::vector<double>& sorted, double share)
{
    // With ten values, a share of 0.5 gives rank 5, index 4; 0.95 gives ceil(9.5) = 10, the
    // largest. The list must not be empty, which `describe` ensures by returning early.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::string Ms(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.0f ms", ms);
    return text;
}

}  // namespace

void DeviceTally::operator()(const event::Poll& e)
{
    const PollOutcome& poll = e.outcome;
    std::lock_guard<std::mutex> lock(mutex_);
    Counts& counts = devices_[poll.dataId];
    ++counts.byOutcome[poll.outcome];
    counts.pollMs.push_back(poll.exactMs);
    if (IsFailure(poll.outcome)) {
        ++counts.failed;
        counts.lastError = FormatLocalTime(poll.startMs, false) + " " + DescribeFailure(poll) +
                           (poll.error.empty() ? "" : ": " + poll.error);
    }
}

DeviceTally::Counts DeviceTally::of(unsigned int dataId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = devices_.find(dataId);
    // A lookup by find leaves the map unchanged, so asking about a device that was never polled
    // yields empty counts without creating an entry.
    return found == devices_.end() ? Counts{} : found->second;
}

std::vector<std::string> DeviceTally::describe(unsigned int dataId) const
{
    Counts counts = of(dataId);
    std::vector<std::string> lines;
    if (counts.pollMs.empty()) {
        return lines;
    }
    std::string outcomes;
    for (const auto& [outcome, n] : counts.byOutcome) {
        outcomes += (outcomes.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " + std::to_string(n);
    }
    std::sort(counts.pollMs.begin(), counts.pollMs.end());
    lines.push_back("    outcomes: " + outcomes + "; poll time median " + Ms(Percentile(counts.pollMs, 0.5)) +
                    ", p95 " + Ms(Percentile(counts.pollMs, 0.95)));
    if (!counts.lastError.empty()) {
        lines.push_back("    last error: " + counts.lastError);
    }
    return lines;
}

}  // namespace devhost
