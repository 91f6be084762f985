/*
 * Holds one descriptor open on /dev/null and gives it up briefly to take a queued connection; the
 * mutex keeps two threads from swapping the reserve at the same time.
 */
#include "ReserveDescriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace fieldsim {
namespace {

std::mutex gReserveMutex;
int gReserveFd = -1;

}  // namespace

void KeepReserveDescriptor()
{
    std::lock_guard<std::mutex> lock(gReserveMutex);
    if (gReserveFd < 0)
        gReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool AcceptAndDrop(int listenFd)
{
    std::lock_guard<std::mutex> lock(gReserveMutex);
    if (gReserveFd >= 0)
        ::close(gReserveFd);
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    // Reopened after the accepted connection is closed, so it can use the descriptor that freed.
    gReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

}  // namespace fieldsim
