#include "SelectSlot.h"

#include <cerrno>
#include <mutex>

#include "device/SelectLimit.h"

namespace {

// Claims granted and not yet given back, by the polls of every device in the process.
std::mutex claimsMutex;
int claimsOut = 0;

}  // namespace

// A socket takes the lowest free number, so each claimed connect gets one below FD_SETSIZE as long as
// there are at least as many free numbers there as claims out; a claim is granted only then, counting
// itself. Only the count and the check are serialised, never a connect, so a connect that waits out
// its timeout holds up no other poll. What remains: a thread of the host itself that takes low
// descriptors between a claim and its connect can still push that socket past FD_SETSIZE, and so
// can the C library's own one-time opens (the processor count, on a new thread's first allocation).
SelectSlotClaim::SelectSlotClaim()
{
    if (!DescriptorsCanReachSelectLimit()) {
        granted_ = true;
        return;
    }
    const int error = errno;
    std::lock_guard<std::mutex> lock(claimsMutex);
    if (FreeBelowSelectLimit(claimsOut + 1)) {
        ++claimsOut;
        counted_ = true;
        granted_ = true;
    }
    errno = error;
}

SelectSlotClaim::~SelectSlotClaim()
{
    if (counted_) {
        std::lock_guard<std::mutex> lock(claimsMutex);
        --claimsOut;
    }
}
