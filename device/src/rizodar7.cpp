#include "device/rizodar7.h"

#include <ctime>
#include <stdexcept>

#include "device/DataAge.h"

rizodar7::rizodar7()
{
    deviceType_ = "rizodar7";
    slaveId_ = 1;
    // The process's first conversion to local time opens the zone file. Made here, before any poll,
    // it cannot take the last free descriptor below FD_SETSIZE that a connect on another thread was
    // granted (SelectSlot.h).
    ::tzset();
}

rizodar7::~rizodar7()
{
    CloseModbus();
}

void rizodar7::CloseModbus()
{
    if (modbusCtx_ != nullptr) {
        modbus_close(modbusCtx_);
        modbus_free(modbusCtx_);
        modbusCtx_ = nullptr;
    }
}

// The device offers no variables: the answer only tells why no value can be given. It reads only
// atomics, so a query never waits for a poll's I/O and never sees a half-written time.
double rizodar7::Get_Value(unsigned int index, const std::string& name) const
{
    (void)index;
    (void)name;
    if (!dataReady_) {
        throw std::out_of_range("数据未就绪");
    }
    if (RoundIsStale(lastRoundStamp_)) {
        throw std::out_of_range("数据已超时");
    }
    throw std::out_of_range("不支持变量");
}

int rizodar7::Init(std::weak_ptr<SMDController> controller, unsigned int index, const Json::Value& settings)
{
    SMDSocketDevice::Init(controller, index, settings);
    return 1;
}

// Data arrive by polling, never through the host's socket machinery.
int rizodar7::process_data(int socket, unsigned char* data, int length)
{
    (void)socket;
    (void)data;
    (void)length;
    return 1;
}

void rizodar7::RunCheckThreshold() {}
