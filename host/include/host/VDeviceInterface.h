#pragma once
#include <stdexcept>
#include <string>

#include "host/HostApi.h"

// Root of every device the host drives. Slots 0 to 9 of a device's table of virtual operations.
class HOST_API VDeviceInterface {
public:
    // Header default: a device that does not answer value queries is never ready.
    virtual double Get_Value(unsigned int index, const std::string& name) const
    {
        (void)index;
        (void)name;
        throw std::out_of_range("数据未就绪");
    }
    virtual int LoadFromCache(const std::string& data)
    {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
    virtual int LoadFromCache(const unsigned char* data, int length) = 0;
    virtual unsigned int DataId() const = 0;
    virtual const std::string& DeviceType() const = 0;
    virtual int DeviceIoControl(int code, const void* inBuf, int inLen, void* outBuf, int outLen, int& outWritten) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() = 0;
    virtual ~VDeviceInterface() {}
};
