#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

namespace hostile {

// How the scripted device misbehaves once a request reaches register 60; earlier registers get
// correct replies carrying the value 0x5000 + register.
enum class Misbehaviour {
    Garbage,              // bytes that are no Modbus frame
    WrongTransactionId,   // a well-formed reply to another request
    WrongFunction,        // a reply for function 4 instead of 3
    ShortReply,           // half a reply, then the connection is closed
    OversizedLength,      // a reply announcing more register bytes than ever come
    Reset,                // the connection is reset (RST) instead of answered
};

// A Modbus TCP device of the test's own on a loopback port the OS chooses, one client at a time.
class ScriptedDevice {
public:
    explicit ScriptedDevice(Misbehaviour misbehaviour);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void serve();
    void answer(int client);

    Misbehaviour misbehaviour_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hostile
