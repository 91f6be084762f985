#include "outputs/DeviceTally.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

// The summary's poll-time quantiles, from the histogram each device keeps, against the exact
// nearest-rank quantile of the same poll times: good to 1 % whatever order the polls arrive in.
namespace devhost {
namespace {

struct Spread {
    const char* name;
    double fromMs;
    double toMs;
    int polls;
};

double ExactQuantile(std::vector<double> times, double share)
{
    std::sort(times.begin(), times.end());
    const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(share * times.size())));
    return times[rank - 1];
}

TEST(PollTimeQuantiles, AreWithinOnePercentOfTheExactOnesInAnyArrivalOrder)
{
    const Spread spreads[] = {
        {"one value", 2.5, 2.5, 40},
        {"loopback polls", 0.3, 4.0, 2000},
        {"timeouts among fast polls", 0.5, 60000.0, 500},
        {"a wide range", 0.002, 600000.0, 3000},
    };
    std::mt19937 random(7);
    for (const Spread& spread : spreads) {
        // Log-uniform times, in shuffled order, so that buckets are filled out of order.
        std::uniform_real_distribution<double> exponent(std::log(spread.fromMs), std::log(spread.toMs));
        std::vector<double> times;
        for (int i = 0; i < spread.polls; ++i) {
            times.push_back(std::exp(exponent(random)));
        }
        std::shuffle(times.begin(), times.end(), random);
        DeviceTally tally;
        for (double ms : times) {
            PollOutcome poll;
            poll.dataId = 3;
            poll.exactMs = ms;
            tally(event::Poll{poll});
        }
        const DeviceTally::Counts counts = tally.of(3);
        EXPECT_EQ(counts.polls, spread.polls) << spread.name;
        for (double share : {0.01, 0.5, 0.95, 0.99, 1.0}) {
            const double exact = ExactQuantile(times, share);
            EXPECT_NEAR(DeviceTally::PollTimeMs(counts, share), exact, 0.01 * exact)
                << spread.name << ", share " << share;
        }
    }
}

}  // namespace
}  // namespace devhost
