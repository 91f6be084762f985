#pragma once
// A plain libmodbus TCP client on loopback, the way the plugin talks to the field device.

#include "fieldsim/Server.h"

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace fieldsim::test {

class ModbusClient {
public:
    explicit ModbusClient(uint16_t port, std::chrono::milliseconds responseTimeout = std::chrono::seconds(2));
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // 0 on success, otherwise the errno of the failed connect.
    int connect();

    // Result of one request: error is 0 on success, otherwise errno (EMBX* for exception replies).
    struct Reply {
        int error = 0;
        std::vector<uint16_t> words;
    };
    Reply read(int firstRegister, int quantity);

    modbus_t* raw() { return ctx_; }

private:
    modbus_t* ctx_;
};

// One poll as the plugin does it: a new connection with unit id 1, 26 single-register reads of
// 50..75, then close. failedRegister is 0 when every read succeeded.
struct Poll {
    RegisterValues values{};
    int failedRegister = 0;
    int error = 0;
};
Poll pollDevice(uint16_t port, std::chrono::milliseconds responseTimeout = std::chrono::seconds(2));

// Waits, bounded, for a counter the serving thread updates after the client already has its reply.
bool eventually(uint64_t expected, uint64_t (Server::*counter)() const, const Server& server);

}  // namespace fieldsim::test
