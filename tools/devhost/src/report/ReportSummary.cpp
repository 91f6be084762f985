/*
 * Reduces one device's polls and records to the figures of its summary row. Summarize counts polls
 * by outcome, takes the median and 95th percentile of their times, then walks the polls again to
 * settle the health. It relies on poll outcomes being indexes into the journal's outcomes and on
 * polls and records being in time order, as RunJournalBuilder::finish() leaves them.
 */
#include "report/ReportSummary.h"

#include <algorithm>
#include <cmath>

#include "report/FailureSpells.h"

namespace devhost::report {

std::optional<double> Median(std::vector<double> values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    const std::size_t middle = values.size() / 2;
    // Only the upper middle value needs its sorted place; everything before it is then no larger.
    // For 4, 1, 3, 2 the upper is 3, the largest before it is 2, and the median is 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

std::optional<double> NearestRankPercentile(std::vector<double> values, double percent)
{
    if (values.empty()) {
        return std::nullopt;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    // Ranks count from 1. Ten values at 95 percent give ceil(9.5) = 10, so index 9, the largest;
    // the clamp keeps a percent of 0 from giving rank 0.
    const std::size_t index = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

const char* HealthName(Health health)
{
    switch (health) {
    case Health::Failing:
        return "failing";
    case Health::Recovered:
        return "recovered";
    case Health::Healthy:
        return "healthy";
    }
    return "?";
}

DeviceSummary Summarize(const RunJournal& journal, const DeviceRun& device)
{
    DeviceSummary summary;
    summary.polls = device.polls.size();
    std::vector<std::size_t> byOutcome(journal.outcomes.size(), 0);
    std::vector<double> times;
    times.reserve(device.polls.size());
    for (const Poll& poll : device.polls) {
        ++byOutcome[poll.outcome];
        times.push_back(poll.ms);
    }
    for (std::size_t i = 0; i < byOutcome.size(); ++i) {
        const OutcomeSeen& outcome = journal.outcomes[i];
        if (outcome.outcome == journal::Outcome::Published) {
            summary.published = byOutcome[i];
        } else if (byOutcome[i] > 0) {
            summary.notPublished.emplace_back(outcome.name, byOutcome[i]);
            summary.failures += IsFailure(outcome) ? byOutcome[i] : 0;
        }
    }
    // Median works on its own copy, so the times are still whole for the percentile, which takes
    // them over.
    summary.medianMs = Median(times);
    summary.p95Ms = NearestRankPercentile(std::move(times), 95);
    // Outcomes that are neither a failure nor published leave the health as it was. The pointer
    // refers into device.polls, so it holds only while that vector is unchanged.
    for (const Poll& poll : device.polls) {
        const OutcomeSeen& outcome = journal.outcomes[poll.outcome];
        if (IsFailure(outcome)) {
            summary.lastFailure = &poll;
            summary.health = Health::Failing;
        } else if (outcome.outcome == journal::Outcome::Published && summary.lastFailure) {
            summary.health = Health::Recovered;
        }
    }
    summary.records = device.records.size() + device.otherLayoutRecords.size();
    // The first call finds no bounds and takes its own; a second can only widen them.
    const auto widen = [&summary](std::int64_t first, std::int64_t last) {
        summary.firstRecord = std::min(summary.firstRecord.value_or(first), first);
        summary.lastRecord = std::max(summary.lastRecord.value_or(last), last);
    };
    if (!device.records.empty()) {
        widen(device.records.front().t, device.records.back().t);
    }
    if (!device.otherLayoutRecords.empty()) {
        widen(device.otherLayoutRecords.front(), device.otherLayoutRecords.back());
    }
    return summary;
}

}  // namespace devhost::report
