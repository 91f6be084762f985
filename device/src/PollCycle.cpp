#include <arpa/inet.h>

#include <cstdint>
#include <mutex>

#include "DataAge.h"
#include "device/rizodar7.h"

namespace {

// libmodbus turns any text that is not a dotted IPv4 address into 255.255.255.255 at connect time;
// such an address is treated as unreachable instead.
bool IsDottedIPv4(const std::string& address)
{
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

}  // namespace

// One poll: a fresh connection, registers 50 to 75 one request each, close, then the round.
// Any failed step ends the poll without a round; the next attempt is the host's next call.
int rizodar7::RefreshStatus()
{
    if (deviceIp_.empty()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> round(roundMutex_);
    if (pollState_ != 0) {
        if (SecondsSince(lastDataTime_) < kStaleSeconds) {
            return 0;
        }
        CloseModbus();
    }
    pollState_ = 1;
    if (modbusCtx_ != nullptr) {
        return 0;
    }
    if (IsDottedIPv4(deviceIp_)) {
        modbusCtx_ = modbus_new_tcp(deviceIp_.c_str(), devicePort_);
    }
    if (modbusCtx_ == nullptr || modbus_connect(modbusCtx_) == -1) {
        pollState_ = 0;
        CloseModbus();
        return 0;
    }
    modbus_set_slave(modbusCtx_, slaveId_);
    for (int i = 0; i < kRegisterCount; ++i) {
        std::uint16_t word = 0;
        if (modbus_read_registers(modbusCtx_, kFirstRegister + i, 1, &word) == -1) {
            CloseModbus();
            pollState_ = 0;
            return 0;
        }
        data_.regs[i] = word;
    }
    CloseModbus();
    RoundDone();
    pollState_ = 0;
    return 0;
}
