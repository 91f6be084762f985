#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/RunJournal.h"

namespace devhost::report {

// A device's state at a glance: no failed poll; its last poll that published or failed, failed;
// polls failed, but it published again after them.
enum class Health { Failing, Recovered, Healthy };
const char* HealthName(Health health);

// The figures of a device's summary row, from every poll and record (display decimation never
// reaches them).
struct DeviceSummary {
    std::size_t polls = 0;
    std::size_t published = 0;                                      // rounds: polls that published a record
    std::vector<std::pair<std::string, std::size_t>> notPublished;  // by outcome, in the journal's order
    std::size_t failures = 0;        // polls whose outcome is a failure (held-off and not-configured are none)
    std::optional<double> medianMs;  // the middle poll time, the mean of the two middle ones for an even count
    std::optional<double> p95Ms;     // nearest rank: the smallest time at least 95% of the polls do not exceed
    Health health = Health::Healthy;
    const Poll* lastFailure = nullptr;  // the last failed poll, which the summary names
    std::size_t records = 0;            // published records, of any layout
    std::optional<std::int64_t> firstRecord;
    std::optional<std::int64_t> lastRecord;
};

DeviceSummary Summarize(const RunJournal& journal, const DeviceRun& device);

std::optional<double> Median(std::vector<double> values);
std::optional<double> NearestRankPercentile(std::vector<double> values, double percent);

}  // namespace devhost::report
