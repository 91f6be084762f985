#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <cerrno>

// libmodbus waits on a connection's socket with select(), and its fortified build aborts the whole
// process when that descriptor is FD_SETSIZE or more.
inline bool FitsSelect(int descriptor)
{
    return descriptor < FD_SETSIZE;
}

// Below a soft open-file limit of FD_SETSIZE no descriptor can reach it, so there is nothing to check.
inline bool DescriptorsCanReachSelectLimit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > FD_SETSIZE;
}

// Whether `wanted` descriptor numbers below FD_SETSIZE are free. fcntl() fails with EBADF exactly on
// a free number, so nothing is opened (no socket family or device file is needed for the check), and
// the search runs down from the top, where free numbers usually are. It may leave errno changed.
inline bool FreeBelowSelectLimit(int wanted)
{
    for (int fd = FD_SETSIZE - 1; fd >= 0 && wanted > 0; --fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            --wanted;
        }
    }
    return wanted == 0;
}
