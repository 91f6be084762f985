#include "ModbusClient.h"

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace fieldsim::test {

ModbusClient::ModbusClient(uint16_t port, std::chrono::milliseconds responseTimeout)
    : ctx_(modbus_new_tcp("127.0.0.1", port)) {
    // Throwing here skips the destructor, which is right because there is no context to free.
    if (ctx_ == nullptr) throw std::runtime_error("modbus_new_tcp failed");
    const auto ms = responseTimeout.count();
    // Seconds and microseconds are passed apart: 1500 ms becomes 1 and 500000.
    modbus_set_response_timeout(ctx_, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000 * 1000));
    modbus_set_slave(ctx_, 1);
}

ModbusClient::~ModbusClient() {
    modbus_close(ctx_);
    modbus_free(ctx_);
}

int ModbusClient::connect() { return modbus_connect(ctx_) == 0 ? 0 : errno; }

ModbusClient::Reply ModbusClient::read(int firstRegister, int quantity) {
    Reply reply;
    // Keeps at least one word, so data() points to real storage even for a quantity of 0 or less.
    reply.words.resize(quantity > 0 ? static_cast<std::size_t>(quantity) : 1u);
    const int rc = modbus_read_registers(ctx_, firstRegister, quantity, reply.words.data());
    if (rc < 0) {
        // Saved first, before another call can change errno.
        reply.error = errno;
        reply.words.clear();
    } else {
        reply.words.resize(static_cast<std::size_t>(rc));
    }
    return reply;
}

Poll pollDevice(uint16_t port, std::chrono::milliseconds responseTimeout) {
    Poll poll;
    ModbusClient client(port, responseTimeout);
    if (const int error = client.connect(); error != 0) {
        // A failed connect is reported as a failure at register 50, so failedRegister is non-zero
        // for any failed poll.
        poll.failedRegister = kFirstRegister;
        poll.error = error;
        return poll;
    }
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        const int reg = kFirstRegister + static_cast<int>(i);
        const ModbusClient::Reply reply = client.read(reg, 1);
        if (reply.error != 0 || reply.words.size() != 1) {
            poll.failedRegister = reg;
            poll.error = reply.error;
            return poll;
        }
        poll.values[i] = reply.words[0];
    }
    return poll;
}

bool eventually(uint64_t expected, uint64_t (Server::*counter)() const, const Server& server) {
    // Up to 500 waits of 10 ms, about 5 s, with one last check after the final wait.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if ((server.*counter)() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return (server.*counter)() == expected;
}

}  // namespace fieldsim::test
