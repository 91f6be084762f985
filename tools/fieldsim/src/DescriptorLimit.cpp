/*
 * Lifts the soft descriptor limit to the hard one and turns the result into an error, a note on
 * how many clients fit, or two empty strings when there is room or the limit is unknown or
 * infinite.
 */
#include "fieldsim/DescriptorLimit.h"

#include <sys/resource.h>

namespace fieldsim {

DescriptorBudget RaiseDescriptorLimit(std::size_t devices)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may have failed; the messages then give the limit really in
        // force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return {};
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    const std::string shown = "the descriptor limit (ulimit -n) is " + std::to_string(allowed) +
                              (limit.rlim_max == limit.rlim_cur ? ", its hard limit too" : "");
    DescriptorBudget budget;
    if (allowed < devices + kSpareDescriptors) {
        budget.error = std::to_string(devices) + " devices need at least " +
                       std::to_string(devices + kSpareDescriptors) +
                       " descriptors (a listening socket each, and more for their clients); " + shown;
    } else if (allowed < 2 * devices + kSpareDescriptors) {
        // With 100 devices and a limit of 200, 200 - 100 - 32 leaves 68 clients; the branch above
        // rules out a negative result.
        budget.note = shown + ": at most " + std::to_string(allowed - devices - kSpareDescriptors) + " of the " +
                      std::to_string(devices) + " devices' clients can be connected at once; beyond that " +
                      "the connection idle longest is shed";
    }
    return budget;
}

}  // namespace fieldsim
