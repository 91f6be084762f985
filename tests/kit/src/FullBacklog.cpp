/*
 * Builds a listener that never accepts and fills its queue with a connection of its own, held in
 * waiting_ until destruction.
 */
#include "testkit/FullBacklog.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testkit {

FullBacklog::FullBacklog()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Linux still queues one connection with a backlog of 0, which the connect below uses up.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws, so each failure path closes what
        // is open.
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    waiting_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes this connect without an accept; getsockname has already put the real
    // port into address.
    if (waiting_ < 0 || ::connect(waiting_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (waiting_ >= 0) {
            ::close(waiting_);
        }
        ::close(listener_);
        throw std::runtime_error("cannot fill the accept queue");
    }
}

FullBacklog::~FullBacklog()
{
    ::close(waiting_);
    ::close(listener_);
}

}  // namespace testkit
