#include <cstdint>
#include <mutex>

#include "SelectSlot.h"
#include "device/DataAge.h"
#include "device/PolledAddress.h"
#include "device/rizodar7.h"

// One poll: a fresh connection, registers 50 to 75 one request each, close, then the round.
// Any failed step ends the poll without a round; the next attempt is the host's next call.
int rizodar7::RefreshStatus()
{
    if (deviceIp_.empty()) {
        return 0;
    }
    // One refresh of this device at a time. The round lock is taken only to write the record and run
    // the round, never through the poll's network I/O, so that a cached record handed over meanwhile
    // is published at once instead of after seconds of requests.
    std::lock_guard<std::mutex> refresh(pollMutex_);
    // A hold-off (320) that lands between reading the busy state and taking it fails the exchange;
    // the call then decides again from the state now there, as if the hold-off had come first.
    // Only a hold-off changes the state meanwhile, and a second one leaves it as it was, so this
    // runs at most twice.
    int state = pollState_;
    do {
        if (state != 0) {
            if (!RoundIsStale(lastRoundStamp_)) {
                return 0;
            }
            CloseModbus();
        }
    } while (!pollState_.compare_exchange_strong(state, 1));
    if (modbusCtx_ != nullptr) {
        return 0;
    }

    // On every way out of the poll, exceptions from the round included: the connection is closed
    // and the poll's own busy mark cleared. Only the 1 it set is cleared, so a hold-off (320) sent
    // by a control request while the poll ran stays in force.
    struct PollEnd {
        rizodar7& device;
        ~PollEnd()
        {
            device.CloseModbus();
            int busy = 1;
            device.pollState_.compare_exchange_strong(busy, 0);
        }
    } pollEnd{*this};

    bool connected = false;
    if (PolledIPv4Address(deviceIp_)) {
        const SelectSlotClaim slot;
        if (slot.granted()) {
            modbusCtx_ = modbus_new_tcp(deviceIp_.c_str(), devicePort_);
            connected = modbusCtx_ != nullptr && modbus_connect(modbusCtx_) != -1;
        }
    }
    if (!connected) {
        return 0;
    }
    modbus_set_slave(modbusCtx_, slaveId_);
    // The poll reads into words of its own and writes them into the record under the round lock:
    // all 26 just before the round, or the ones read so far when a request fails (the others keep
    // their values, and no round publishes the mix).
    std::uint16_t words[kRegisterCount] = {};
    const auto store = [this, &words](int count) {
        for (int i = 0; i < count; ++i) {
            data_.regs[i] = words[i];
        }
    };
    for (int i = 0; i < kRegisterCount; ++i) {
        if (modbus_read_registers(modbusCtx_, kFirstRegister + i, 1, &words[i]) == -1) {
            const std::lock_guard<std::recursive_mutex> round(roundMutex_);
            store(i);
            return 0;
        }
    }
    CloseModbus();
    const std::lock_guard<std::recursive_mutex> round(roundMutex_);
    store(kRegisterCount);
    RoundDone();
    return 0;
}
