#include <arpa/inet.h>

#include <cstdint>
#include <mutex>

#include "tankmonitor.h"

namespace {

constexpr int kFirstRegister = 50;
constexpr int kRegisterCount = 3;

// libmodbus turns a text that is not a dotted IPv4 address into 255.255.255.255 at connect time.
bool IsDottedIPv4(const std::string& address)
{
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

}  // namespace

// One poll: a fresh connection, registers 50 to 52 in one request, close, then the round. A failed
// poll publishes nothing; the next attempt is the host's next call.
int tankmonitor::RefreshStatus()
{
    if (!IsDottedIPv4(deviceIp_)) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> round(roundMutex_);
    modbusCtx_ = modbus_new_tcp(deviceIp_.c_str(), devicePort_);
    if (modbusCtx_ == nullptr) {
        return 0;
    }
    std::uint16_t words[kRegisterCount] = {};
    const bool read = modbus_connect(modbusCtx_) == 0 && modbus_set_slave(modbusCtx_, slaveId_) == 0 &&
                      modbus_read_registers(modbusCtx_, kFirstRegister, kRegisterCount, words) == kRegisterCount;
    modbus_close(modbusCtx_);
    modbus_free(modbusCtx_);
    modbusCtx_ = nullptr;
    if (read) {
        for (int i = 0; i < kRegisterCount; ++i) {
            data_.regs[i] = words[i];
        }
        RoundDone();
    }
    return 0;
}
