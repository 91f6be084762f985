#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "host/HostApi.h"
#include "host/SMDVDevice.h"

// A device reached over a socket: its address, and slots 25 to 32 of the table of virtual operations.
class HOST_API SMDSocketDevice : public SMDVDevice {
public:
    SMDSocketDevice();
    ~SMDSocketDevice() override;

    int Init(std::weak_ptr<SMDController> controller, unsigned int index, const Json::Value& settings) override;

    virtual void OnConnected(int socket);
    virtual int RefreshStatus();
    virtual int StartSocket(const std::string& address, unsigned short port);
    virtual void CloseSocket(int socket);
    virtual int SendSocketData(const unsigned char* data, unsigned int length)
    {
        return SMDSocketDevice::SendSocketData(socketId_, data, length);
    }
    virtual int SendSocketData(int socket, const unsigned char* data, unsigned int length);
    virtual int SendSocketData(const std::vector<boost::asio::const_buffer>& buffers)
    {
        return SMDSocketDevice::SendSocketData(socketId_, buffers);
    }
    virtual int SendSocketData(int socket, const std::vector<boost::asio::const_buffer>& buffers);

    int socketId_ = -1;
    std::string deviceIp_;
    std::uint16_t devicePort_ = 0;
    std::uint8_t slaveId_ = 0;
    // Busy state of the poll cycle: 0 idle, 1 poll under way, 320 held off by a control request.
    // Atomic because control requests arrive on another thread than the refresh.
    std::atomic<int> pollState_{0};
};
