/*
 * Checks how many polls may be in flight when their sockets must stay within what select can watch
 * and the process may open. A budget holds the select set size, the open-file limit and the count
 * already open, and the lower ceiling decides. MaxInFlightWithin gives the largest number allowed,
 * and InFlightRefusal answers a request with a reason, or with nothing when it fits. The last test
 * takes the budget of the running process.
 */
#include "run/scheduling/DescriptorBudget.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace devhost::scheduling {
namespace {

struct BudgetCase {
    const char* name;
    DescriptorBudget budget;
    // Zero when more is open than allowed: 64 - 100 in unsigned arithmetic would wrap to a huge
    // number.
    std::size_t most;
};

// The lower of FD_SETSIZE and the open-file limit bounds the sockets, less what is open and the spare.
const BudgetCase kBudgetCases[] = {
    {"select bound", {1024, 1048576, 10}, 1024 - 10 - kSpareDescriptors},
    {"open-file limit bound", {1024, 256, 10}, 256 - 10 - kSpareDescriptors},
    {"nothing left", {1024, 1024, 1024 - kSpareDescriptors}, 0},
    {"more open than the limit", {1024, 64, 100}, 0},
    {"one left", {1024, 1024, 1024 - kSpareDescriptors - 1}, 1},
};

TEST(DescriptorBudget, MaxInFlightStaysBelowBothCeilingsWithTheSpare)
{
    for (const BudgetCase& c : kBudgetCases) {
        EXPECT_EQ(MaxInFlightWithin(c.budget), c.most) << c.name;
        // With nothing left there is no accepted count to try, since a request for 0 is refused
        // too.
        if (c.most > 0) {
            EXPECT_FALSE(InFlightRefusal(c.most, c.budget)) << c.name;
        }
        const auto refusal = InFlightRefusal(c.most + 1, c.budget);
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_NE(refusal->find(std::to_string(c.most + 1) + " polls in flight"), std::string::npos) << *refusal;
    }
}

TEST(DescriptorBudget, RefusalNamesTheCeilingThatBinds)
{
    const auto bySelect = InFlightRefusal(5000, DescriptorBudget{1024, 65536, 12});
    ASSERT_TRUE(bySelect);
    EXPECT_NE(bySelect->find("below 1024 (FD_SETSIZE"), std::string::npos) << *bySelect;
    EXPECT_NE(bySelect->find("at most " + std::to_string(1024 - 12 - kSpareDescriptors)), std::string::npos)
        << *bySelect;
    // 500 would fit below 1024, so the limit of 256 is the one to be named.
    const auto byLimit = InFlightRefusal(500, DescriptorBudget{1024, 256, 12});
    ASSERT_TRUE(byLimit);
    EXPECT_NE(byLimit->find("open-file limit (ulimit -n) is 256"), std::string::npos) << *byLimit;
    EXPECT_TRUE(InFlightRefusal(0, DescriptorBudget{1024, 1024, 3}));
}

TEST(DescriptorBudget, ThisProcessCountsEachDescriptorItOpens)
{
    const DescriptorBudget before = CurrentDescriptorBudget();
    const int extra = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 0);
    // Taken while the extra descriptor is still open, or the count would not differ.
    const DescriptorBudget after = CurrentDescriptorBudget();
    ::close(extra);
    EXPECT_EQ(after.descriptorsOpen, before.descriptorsOpen + 1);
    EXPECT_EQ(after.fdSetSize, static_cast<std::size_t>(FD_SETSIZE));
    EXPECT_LT(before.descriptorsOpen, before.openFileLimit);
}

}  // namespace
}  // namespace devhost::scheduling
