#pragma once
// In-process Modbus TCP field device: serves holding registers 50..75 to any number of clients at
// once, with optional faults or a script of them. Every device of the process is served by one event
// loop on one thread, which sleeps until a client connects or sends, or a timer (a delay, a script
// step, an idle limit) is due.

#include "fieldsim/Faults.h"
#include "fieldsim/Script.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fieldsim {

// The idle bound of the program (tools/fieldsim/README.md).
inline constexpr int kIdleLimitMs = 10'000;

struct Config {
    std::string address = "127.0.0.1";  // IPv4 address to listen on
    uint16_t port = 0;                  // 0: the OS chooses; read it back with Server::port()
    RegisterValues values{};
    bool moving = false;  // values change from one connection (poll) to the next
    Fault fault = Fault::None;
    int faultRegister = 0;  // ExceptionFrom and CloseAt: register number 50..75
    int delayMs = 0;        // Delay: milliseconds added before every reply
    int exceptionCode = 4;  // ExceptionFrom: the exception sent (4: SERVER DEVICE FAILURE)
    Script script;          // per-poll behaviours; the fields above apply where it has none
    // A connection that sends nothing for this long while no reply of ours is pending is dropped:
    // a client of the plugin sends its next request at once, an idle one only holds a descriptor.
    int idleLimitMs = kIdleLimitMs;
};

// The stack of the event loop's thread, which serves every device.
inline constexpr std::size_t kServingThreadStack = 256 * 1024;

// The listen backlog: a whole site's devices may connect in the same instant.
inline constexpr int kListenBacklog = 512;

class Server {
public:
    // Throws std::invalid_argument when the address is not IPv4 or a fault or script parameter is out
    // of range.
    explicit Server(Config config);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds, listens and joins the process's event loop (starting it for the first device). With Fault::Refuse the port stays bound but does
    // not listen, so connects are refused and the number stays ours. Throws std::runtime_error on
    // failure or when already started.
    void start();
    // Closes every socket and leaves the event loop (the last device stops it). Idempotent.
    void stop();
    // The port actually bound (0 before start()).
    uint16_t port() const;

    // Take effect from the next request; safe from any thread.
    void setValues(const RegisterValues& values);
    // Switching to or from Fault::Refuse closes or reopens the listening socket on the same port
    // before this returns. Throws std::invalid_argument for out-of-range parameters and
    // std::runtime_error when the port cannot be reopened.
    void setFault(Fault fault, int faultRegister = 0, int delayMs = 0);

    // Each count is updated before the client can see the event it counts (a reply, a close).
    uint64_t connectionsAccepted() const;
    uint64_t requestsReceived() const;
    uint64_t requestsAnswered() const;  // replies sent, exception replies included
    // Connections that took a step of an in-order script and closed without sending a request.
    uint64_t strayConnections() const;
    // Connections dropped for idling past Config::idleLimitMs or shed when descriptors ran out.
    uint64_t idleConnectionsDropped() const;
    // Script steps used so far (refuse steps included); stops growing when a script without cycle ends.
    uint64_t scriptStepsTaken() const;
    bool scriptEnded() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fieldsim
