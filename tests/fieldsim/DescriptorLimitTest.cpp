#include "fieldsim/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>

namespace {

// The site sizes around the raised limit: one that fits with a connection per device, one whose
// listening sockets fit but not a connection each, one whose listening sockets do not fit.
TEST(DescriptorLimit, TellsWhenTheLimitCannotHoldTheSite)
{
    fieldsim::RaiseDescriptorLimit(0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur == RLIM_INFINITY)
        GTEST_SKIP() << "no descriptor limit";
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    ASSERT_GT(allowed, 2 * fieldsim::kSpareDescriptors);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max) << "the soft limit is raised to the hard one";

    struct Case {
        std::size_t devices;
        bool error;
        bool note;
    };
    const std::size_t spare = fieldsim::kSpareDescriptors;
    for (const Case& c : {Case{(allowed - spare) / 2, false, false}, Case{(allowed - spare) / 2 + 1, false, true},
                          Case{allowed - spare, false, true}, Case{allowed - spare + 1, true, false}}) {
        const fieldsim::DescriptorBudget budget = fieldsim::RaiseDescriptorLimit(c.devices);
        EXPECT_EQ(!budget.error.empty(), c.error) << c.devices << " devices: " << budget.error;
        EXPECT_EQ(!budget.note.empty(), c.note) << c.devices << " devices: " << budget.note;
        if (c.error) {
            EXPECT_NE(budget.error.find(std::to_string(allowed)), std::string::npos) << budget.error;
        }
    }
}

}  // namespace
