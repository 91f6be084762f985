/*
 * Checks the median, the percentile and the per-device summary that a report's rows are made from.
 * The two statistics are tried on bare lists first, including empty and unsorted ones. Summarize()
 * then gets a Journal, a small builder whose polls refer to a shared outcome table by index, just
 * as the summary reads them. The expected figures are small enough to be worked out by hand.
 */
#include "report/ReportSummary.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The figures of the report's summary rows, from a journal built in the process.
namespace devhost::report {
namespace {

TEST(ReportMedian, TheMiddleOrTheMeanOfTheTwoMiddleOnes)
{
    EXPECT_FALSE(Median({}));
    EXPECT_EQ(Median({7}), 7.0);
    EXPECT_EQ(Median({3, 1, 2}), 2.0);
    EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
    // Duplicates count separately: sorted, the list is 1, 5, 5, 9, and both middle values are 5.
    EXPECT_EQ(Median({5, 5, 1, 9}), 5.0);
}

TEST(ReportPercentile, NearestRankIsTheSmallestValueThatShareDoesNotExceed)
{
    EXPECT_FALSE(NearestRankPercentile({}, 95));
    // Filled from 100 down to 1, so the percentile cannot be read off by position without ordering
    // the values first.
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) {
        hundred.push_back(i);
    }
    EXPECT_EQ(NearestRankPercentile(hundred, 95), 95.0);
    EXPECT_EQ(NearestRankPercentile(hundred, 100), 100.0);
    EXPECT_EQ(NearestRankPercentile(hundred, 0), 1.0);  // the rank is at least 1
    // Twenty values: 95 % of them is 19, so the 19th smallest.
    std::vector<double> twenty;
    for (int i = 1; i <= 20; ++i) {
        twenty.push_back(i * 10);
    }
    EXPECT_EQ(NearestRankPercentile(twenty, 95), 190.0);
    EXPECT_EQ(NearestRankPercentile({3.5}, 95), 3.5);
}

OutcomeSeen Seen(const std::string& name) { return OutcomeSeen{name, journal::OutcomeNamed(name)}; }

// A journal of one device whose polls have these outcomes and times, and these record times.
struct Journal {
    RunJournal journal;
    // Refers into the journal above, which must therefore be declared, and so built, first. A copy
    // of this struct would still refer to the original's device.
    DeviceRun& device;

    Journal() : device(journal.devices[12]) { device.id = 12; }

    // Looks the outcome up by name and appends it when new, so the table keeps the order of first
    // use and repeated outcomes share one index. The polls' first field runs 0, 1000, 2000 and so
    // on.
    void poll(const std::string& outcome, double ms)
    {
        std::size_t index = 0;
        while (index < journal.outcomes.size() && journal.outcomes[index].name != outcome) {
            ++index;
        }
        if (index == journal.outcomes.size()) {
            journal.outcomes.push_back(Seen(outcome));
        }
        device.polls.push_back(Poll{static_cast<std::int64_t>(device.polls.size()) * 1000, ms, index, "", {}, {}, "", ""});
    }
    void record(std::int64_t t) { device.records.push_back(Record{t, {}, false}); }
};

TEST(ReportSummary, CountsEveryPollByOutcomeAndLeavesHoldingOffOutOfTheFailures)
{
    Journal j;
    j.poll("published", 2.0);
    j.poll("refused", 0.5);
    j.poll("published", 4.0);
    j.poll("held-off", 0.1);
    j.poll("refused", 0.4);
    j.poll("exception", 3.0);
    j.record(1000);
    j.record(5000);
    const DeviceSummary summary = Summarize(j.journal, j.device);
    EXPECT_EQ(summary.polls, 6u);
    EXPECT_EQ(summary.published, 2u);
    using Count = std::pair<std::string, std::size_t>;
    EXPECT_EQ(summary.notPublished, (std::vector<Count>{{"refused", 2}, {"held-off", 1}, {"exception", 1}}));
    // Two refused and one exception; the held-off poll is neither a failure nor published.
    EXPECT_EQ(summary.failures, 3u);
    // The held-off poll's time counts too: sorted, the six are 0.1, 0.4, 0.5, 2, 3, 4. Without it
    // the median would be 2.0. For the percentile, 95 % of 6 is 5.7, so rank 6 gives 4.0.
    EXPECT_EQ(summary.medianMs, (0.5 + 2.0) / 2);
    EXPECT_EQ(summary.p95Ms, 4.0);
    EXPECT_EQ(summary.records, 2u);
    EXPECT_EQ(summary.firstRecord, std::optional<std::int64_t>(1000));
    EXPECT_EQ(summary.lastRecord, std::optional<std::int64_t>(5000));
}

TEST(ReportSummary, ADeviceWithoutPollsOrRecordsHasNoTimes)
{
    Journal j;
    j.journal.outcomes = {Seen("published")};
    const DeviceSummary summary = Summarize(j.journal, j.device);
    EXPECT_EQ(summary.polls, 0u);
    EXPECT_EQ(summary.published, 0u);
    EXPECT_TRUE(summary.notPublished.empty());
    EXPECT_FALSE(summary.medianMs);
    EXPECT_FALSE(summary.p95Ms);
    EXPECT_FALSE(summary.firstRecord);
    EXPECT_FALSE(summary.lastRecord);
}

TEST(ReportSummary, AnOutcomeOnlyAnotherDeviceHadIsNotListed)
{
    Journal j;
    // The table belongs to the whole journal, so "closed" stands in it although this device has no
    // such poll.
    j.journal.outcomes = {Seen("published"), Seen("closed")};
    j.poll("published", 1.0);
    const DeviceSummary summary = Summarize(j.journal, j.device);
    EXPECT_TRUE(summary.notPublished.empty());
    EXPECT_EQ(summary.failures, 0u);
}

}  // namespace
}  // namespace devhost::report
