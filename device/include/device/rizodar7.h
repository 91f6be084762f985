#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <modbus.h>

#include "device/rizodar7_Data_t.h"
#include "host/HostFramework.h"
#include "sdk/UniDataDevice.h"

// Identifier under which the device publishes its record.
inline constexpr int kRizodar7SendId = 5156;

// One field device polled over Modbus TCP: registers 50 to 75, one request each, a connection per poll.
class rizodar7 : public sdk::UniDataDevice<rizodar7_Data_t, SMDSocketDevice, kRizodar7SendId> {
public:
    rizodar7();
    ~rizodar7() override;

    double Get_Value(unsigned int index, const std::string& name) const override;
    int DeviceIoControl(int code, const void* inBuf, int inLen, void* outBuf, int outLen, int& outWritten) override;
    int Init(std::weak_ptr<SMDController> controller, unsigned int index, const Json::Value& settings) override;
    int process_data(int socket, unsigned char* data, int length) override;
    int RefreshStatus() override;
    void RunCheckThreshold() override;

protected:
    void CloseModbus();

    modbus_t* modbusCtx_ = nullptr;
    // Held through a whole refresh, so that two refreshes of one device never share modbusCtx_.
    std::mutex pollMutex_;
    // Set by 320 and reported by other codes, which may come on different threads.
    std::atomic<int> controlResult_{-1};
};

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the stored control result keeps its size and needs no lock");
