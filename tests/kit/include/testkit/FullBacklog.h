#pragma once
#include <cstdint>

namespace testkit {

// A loopback listener whose accept queue is full: one connection waits in it unaccepted, so the
// next connect gets no answer and times out. Throws std::runtime_error when it cannot be set up.
class FullBacklog {
public:
    FullBacklog();
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int waiting_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testkit
