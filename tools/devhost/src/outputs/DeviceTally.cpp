/*
 * Sorts each finished poll into its device's counts and turns those counts into summary lines.
 * Polls arrive through the call operator, which updates one map entry under the mutex. Readers
 * take a copy through of() and work out percentiles from it without the lock.
 */
#include "outputs/DeviceTally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "outputs/LinkState.h"
#include "format/RecordFormat.h"

namespace devhost {
namespace {

constexpr double kSmallestMs = 0.001;
constexpr double kBucketGrowth = 1.01;
constexpr std::size_t kBuckets = 2100;  // up to about 20 minutes
static_assert(kBuckets <= 65536, "a bucket index is kept in 16 bits");

std::size_t BucketOf(double ms)
{
    // Written as a negated comparison so that NaN lands in bucket 0 too, along with zero and
    // negative times, whose logarithm could not become an index.
    if (!(ms > kSmallestMs)) {
        return 0;
    }
    // For 1 ms this is ln(1000) / ln(1.01) = 694.2, so bucket 694; Percentile reads that back as
    // 0.001 * 1.01^694.5, about 1.003 ms.
    const double index = std::floor(std::log(ms / kSmallestMs) / std::log(kBucketGrowth));
    return std::min(static_cast<std::size_t>(index), kBuckets - 1);
}

// The value below which `share` of the polls lie (nearest rank), as the middle of its bucket.
double Percentile(const std::vector<DeviceTally::Counts::TimeBucket>& buckets, long long count, double share)
{
    // Ten polls at a share of 0.95 give 9.5, rounded up to rank 10, the slowest poll; the lower
    // bound of 1 keeps a share of 0 on the first poll.
    const long long rank =
        std::max<long long>(1, static_cast<long long>(std::ceil(share * static_cast<double>(count))));
    long long seen = 0;
    for (const auto& bucket : buckets) {
        seen += bucket.polls;
        if (seen >= rank) {
            return kSmallestMs * std::pow(kBucketGrowth, static_cast<double>(bucket.index) + 0.5);
        }
    }
    return 0;
}

// Keeps the buckets sorted by index, which both the binary search here and the running sum in
// Percentile depend on.
void CountPollTime(std::vector<DeviceTally::Counts::TimeBucket>& buckets, double ms)
{
    const auto index = static_cast<std::uint16_t>(BucketOf(ms));
    const auto at = std::lower_bound(buckets.begin(), buckets.end(), index,
                                     [](const auto& bucket, std::uint16_t i) { return bucket.index < i; });
    if (at != buckets.end() && at->index == index) {
        ++at->polls;
    } else {
        buckets.insert(at, {index, 1});
    }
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
    CountPollTime(counts.pollTimeBuckets, poll.exactMs);
    ++counts.polls;
    if (IsFailure(poll.outcome)) {
        ++counts.failed;
        // The text and lastFailure are replaced together, so both describe the same, latest
        // counted failure.
        counts.lastError = FormatLocalTime(poll.startMs, false) + " " + DescribeFailure(poll) +
                           (poll.error.empty() ? "" : ": " + poll.error);
        counts.lastFailure = poll;
    }
}

// An unknown device gives empty counts and is not added to the map.
DeviceTally::Counts DeviceTally::of(unsigned int dataId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = devices_.find(dataId);
    return found == devices_.end() ? Counts{} : found->second;
}

double DeviceTally::PollTimeMs(const Counts& counts, double share)
{
    return counts.polls == 0 ? 0 : Percentile(counts.pollTimeBuckets, counts.polls, share);
}

std::vector<std::string> DeviceTally::describe(unsigned int dataId) const
{
    // of() takes the mutex itself, so it must not be held here.
    const Counts counts = of(dataId);
    std::vector<std::string> lines;
    if (counts.polls == 0) {
        return lines;
    }
    std::string outcomes;
    for (const auto& [outcome, n] : counts.byOutcome) {
        outcomes += (outcomes.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " + std::to_string(n);
    }
    lines.push_back("    outcomes: " + outcomes + "; poll time median " +
                    Ms(Percentile(counts.pollTimeBuckets, counts.polls, 0.5)) + ", p95 " +
                    Ms(Percentile(counts.pollTimeBuckets, counts.polls, 0.95)));
    if (!counts.lastError.empty()) {
        lines.push_back("    last error: " + counts.lastError);
    }
    return lines;
}

}  // namespace devhost
