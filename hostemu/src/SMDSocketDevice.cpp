/*
 * Gives socket devices their emulated base: initialisation goes on to SMDVDevice, while each
 * connection, status and send operation throws NotEmulated with its name, so a device that reaches
 * for the network stops there instead of seeing a false success.
 */
#include "host/SMDSocketDevice.h"

#include "hostemu/EmulatedHost.h"

SMDSocketDevice::SMDSocketDevice() = default;
SMDSocketDevice::~SMDSocketDevice() = default;

int SMDSocketDevice::Init(std::weak_ptr<SMDController> controller, unsigned int index, const Json::Value& settings)
{
    // Journalled there as ev::Init, with the result set on the host.
    return SMDVDevice::Init(std::move(controller), index, settings);
}

void SMDSocketDevice::OnConnected(int)
{
    throw hostemu::NotEmulated("OnConnected");
}

int SMDSocketDevice::RefreshStatus()
{
    throw hostemu::NotEmulated("SMDSocketDevice::RefreshStatus");
}

int SMDSocketDevice::StartSocket(const std::string&, unsigned short)
{
    throw hostemu::NotEmulated("StartSocket");
}

void SMDSocketDevice::CloseSocket(int)
{
    throw hostemu::NotEmulated("CloseSocket");
}

int SMDSocketDevice::SendSocketData(int, const unsigned char*, unsigned int)
{
    throw hostemu::NotEmulated("SendSocketData");
}

int SMDSocketDevice::SendSocketData(int, const std::vector<boost::asio::const_buffer>&)
{
    throw hostemu::NotEmulated("SendSocketData");
}
