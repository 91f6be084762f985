#include "SelectSlot.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <cerrno>
#include <mutex>

namespace {

// Claims granted and not yet given back, by the polls of every device in the process.
std::mutex claimsMutex;
int claimsOut = 0;

// Below a soft open-file limit of FD_SETSIZE no descriptor can reach it, so there is nothing to check.
bool DescriptorsCanReachSelectLimit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > FD_SETSIZE;
}

// Whether `wanted` descriptor numbers below FD_SETSIZE are free. fcntl() fails with EBADF exactly on
// a free number, so nothing is opened (no socket family or device file is needed for the check), and
// the search runs down from the top, where free numbers usually are.
bool FreeBelowSelectLimit(int wanted)
{
    for (int fd = FD_SETSIZE - 1; fd >= 0 && wanted > 0; --fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            --wanted;
        }
    }
    return wanted == 0;
}

}  // namespace

// A socket takes the lowest free number, so each claimed connect gets one below FD_SETSIZE as long as
// there are at least as many free numbers there as claims out; a claim is granted only then, counting
// itself. Only the count and the check are serialised, never a connect, so a connect that waits out
// its timeout holds up no other poll. What remains: a thread of the host itself that takes low
// descriptors between a claim and its connect can still push that socket past FD_SETSIZE.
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
