/*
 * Runs a small Modbus TCP device on its own thread, which takes loopback clients in turn and
 * answers their requests, correctly for registers below 60 and in the chosen broken way from there
 * on. The constructor listens before it starts the thread, so the port is known and clients can
 * connect as soon as it returns. Waits for input check stop_ between short polls, which lets the
 * destructor end the thread.
 */
#include "ScriptedDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace hostile {
namespace {

constexpr int kPollMs = 20;

// Waits for a socket to become readable, giving up when `stop` is raised; false on stop.
bool WaitReadable(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // Hangups and errors also count as ready, so the recv that follows sees a closed
        // connection at once.
        if (::poll(&p, 1, kPollMs) > 0) {
            return true;
        }
    }
    return false;
}

void SendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, sending to a client that has already gone would raise SIGPIPE and
        // end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

ScriptedDevice::ScriptedDevice(Misbehaviour misbehaviour) : misbehaviour_(misbehaviour)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves its port at 0, so bind lets the system choose one and getsockname reads
    // it back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted device cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&ScriptedDevice::serve, this);
}

ScriptedDevice::~ScriptedDevice()
{
    // serve() polls the listener until it sees the flag, so the descriptor is closed only after
    // the join.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void ScriptedDevice::serve()
{
    while (WaitReadable(listener_, stop_)) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            answer(client);
            ::close(client);
        }
    }
}

void ScriptedDevice::answer(int client)
{
    std::uint8_t request[260];
    while (WaitReadable(client, stop_)) {
        const ssize_t n = ::recv(client, request, sizeof request, 0);
        if (n < 12) {
            return;  // closed by the client, or not a whole read request
        }
        // The address is sent high byte first: 0x00 0x3C is register 60, whose value is 0x503C.
        const int reg = (request[8] << 8) | request[9];
        const std::uint16_t value = static_cast<std::uint16_t>(0x5000 + reg);
        // The length of 5 counts what follows it: unit, function, byte count and two value bytes.
        std::vector<std::uint8_t> reply{request[0], request[1], 0, 0, 0, 5, request[6], 3, 2,
                                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        if (reg < 60) {
            SendAll(client, reply);
            continue;
        }
        switch (misbehaviour_) {
        case Misbehaviour::Garbage:
            SendAll(client, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
            break;
        case Misbehaviour::WrongTransactionId:
            // Only the low byte changes, so 0xFF wraps to 0x00 and the id still differs.
            reply[1] = static_cast<std::uint8_t>(reply[1] + 1);
            SendAll(client, reply);
            break;
        case Misbehaviour::WrongFunction:
            reply[7] = 4;
            SendAll(client, reply);
            break;
        case Misbehaviour::ShortReply:
            // Six bytes end just behind the length field, which still promises five more.
            reply.resize(6);
            SendAll(client, reply);
            return;
        case Misbehaviour::OversizedLength:
            // libmodbus sizes a reply by its byte count, not by the header's length field.
            reply[8] = 250;
            SendAll(client, reply);
            break;
        // With a linger time of zero, the close in serve() sends a reset.
        case Misbehaviour::Reset: {
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return;
        }
        }
    }
}

}  // namespace hostile
