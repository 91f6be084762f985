/*
 * Works out how many sockets, one per poll, the process still has room for, and words a refusal
 * when a caller wants more. The budget is a snapshot, so descriptors opened after it was taken
 * come out of the spare ones. The limit and the refusal depend only on the budget passed in, so
 * the numbers in a refusal are the ones that led to it.
 */
#include "run/scheduling/DescriptorBudget.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <limits>

namespace devhost::scheduling {
namespace {

// Entries of /proc/self/fd, less ".", ".." and the descriptor that lists them.
std::size_t CountOpenDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        // Without a listing nothing counts as open, and only the spare descriptors are held back.
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;
}

// The lower of the two ceilings: every socket must stay below both.
std::size_t Ceiling(const DescriptorBudget& budget)
{
    return std::min(budget.fdSetSize, budget.openFileLimit);
}

}  // namespace

DescriptorBudget CurrentDescriptorBudget()
{
    DescriptorBudget budget;
    budget.fdSetSize = FD_SETSIZE;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < std::numeric_limits<std::size_t>::max()) {
        budget.openFileLimit = static_cast<std::size_t>(limit.rlim_cur);
    } else {
        // No limit, an unreadable one or one too large for size_t becomes the maximum, which
        // leaves fdSetSize to decide in Ceiling().
        budget.openFileLimit = std::numeric_limits<std::size_t>::max();
    }
    budget.descriptorsOpen = CountOpenDescriptors();
    return budget;
}

std::size_t MaxInFlightWithin(const DescriptorBudget& budget)
{
    const std::size_t reserved = budget.descriptorsOpen + kSpareDescriptors;
    const std::size_t ceiling = Ceiling(budget);
    // Compared before subtracting, as the unsigned difference would wrap: a ceiling of 1024 with
    // 10 open gives 1024 - 74 = 950, a ceiling of 70 gives 0.
    return ceiling > reserved ? ceiling - reserved : 0;
}

std::optional<std::string> InFlightRefusal(std::size_t maxInFlight, const DescriptorBudget& budget)
{
    // Zero would pass the comparison with the limit below, so it is turned away first.
    if (maxInFlight == 0) {
        return std::string("at least one poll must be allowed in flight");
    }
    const std::size_t most = MaxInFlightWithin(budget);
    if (maxInFlight <= most) {
        return std::nullopt;
    }
    // A tie names select(), since raising the open-file limit would then gain nothing.
    const bool selectBound = budget.fdSetSize <= budget.openFileLimit;
    std::string why = selectBound ? "every socket must have a descriptor below " + std::to_string(budget.fdSetSize) +
                                        " (FD_SETSIZE, the most that select() can wait on)"
                                  : "the open-file limit (ulimit -n) is " + std::to_string(budget.openFileLimit);
    return std::to_string(maxInFlight) + " polls in flight need a socket each, but " + why + ", " +
           std::to_string(budget.descriptorsOpen) + " descriptors are in use and " + std::to_string(kSpareDescriptors) +
           " are kept spare, so " +
           (most == 0 ? std::string("no poll can be in flight") : "at most " + std::to_string(most) + " can be");
}

}  // namespace devhost::scheduling
