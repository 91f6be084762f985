/*
 * Plays the host's side of a device's calls. A provided operation turns its arguments into a typed
 * event, adds it to the shared host's journal and returns a fixed or configured result; the others
 * throw NotEmulated. When nothing is recording, the result comes back without the arguments being
 * copied. Subscribers run inside the journal call, so an exception from one passes through the
 * operation into the device.
 */
#include "host/SMDVDevice.h"

#include <algorithm>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "hostemu/EmulatedHost.h"

using hostemu::host;
namespace ev = hostemu::ev;

namespace {

// An event that no one would store or see is not built: its copies are the emulation's whole cost.
bool Recording()
{
    return host().journal.recording();
}

}  // namespace

SMDController::SMDController() = default;
SMDController::~SMDController() = default;

// Before the first round the data are as old as they can be: the Unix epoch, local time.
SMDVDevice::SMDVDevice() : lastDataTime_(boost::gregorian::date(1970, 1, 1)) {}
SMDVDevice::~SMDVDevice() = default;

int SMDVDevice::DeviceIoControl(int code, const void* inBuf, int inLen, void* outBuf, int outLen, int& outWritten)
{
    if (!Recording()) {
        return host().deviceIoControlResult;
    }
    // Takes the result and the incoming outWritten before any subscriber runs. The operation
    // itself changes neither outWritten nor outBuf, so the caller keeps the values it passed in.
    ev::DeviceIoControl event{code, {}, inLen, outLen, {}, outWritten, host().deviceIoControlResult};
    if (inBuf != nullptr && inLen > 0) {
        const auto* in = static_cast<const std::uint8_t*>(inBuf);
        event.in.assign(in, in + inLen);
    }
    // Copies all outLen bytes, so the caller's buffer must be readable over its full length. A
    // null buffer or a length of 0 or less leaves outAtCall empty, while outLen still records what
    // was passed.
    if (outBuf != nullptr && outLen > 0) {
        const auto* out = static_cast<const std::uint8_t*>(outBuf);
        event.outAtCall.assign(out, out + outLen);
    }
    const int result = event.result;
    host().journal.add(*this, std::move(event));
    return result;
}

void SMDVDevice::Reset()
{
    if (!Recording()) {
        return;
    }
    host().journal.add(*this, ev::Reset{});
}

int SMDVDevice::InitV(SMDVDevice*, unsigned int, const Json::Value&)
{
    throw hostemu::NotEmulated("InitV");
}

int SMDVDevice::Init(std::weak_ptr<SMDController>, unsigned int index, const Json::Value& settings)
{
    if (!Recording()) {
        return host().initResult;
    }
    host().journal.add(*this, ev::Init{index, settings});
    // Read after the journal call, so a subscriber reacting to this Init can still change what the
    // device gets back.
    return host().initResult;
}

int SMDVDevice::InitSetting(const Json::Value& settings)
{
    // Read once, so the event and the device get the same result even if a subscriber changes the
    // setting meanwhile.
    const int result = host().initSettingResult;
    if (!Recording()) {
        return result;
    }
    host().journal.add(*this, ev::InitSetting{settings, result});
    return result;
}

bool SMDVDevice::IsSupportDevice(const std::string&) const
{
    throw hostemu::NotEmulated("IsSupportDevice");
}

int SMDVDevice::SendSP(int id, const unsigned char* data, unsigned int length, bool urgent)
{
    if (!Recording()) {
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    // Null data is journalled as an empty byte list, whatever length says.
    if (data != nullptr) {
        bytes.assign(data, data + length);
    }
    host().journal.add(*this, ev::SendSP{id, std::move(bytes), urgent});
    // Reports 1 for any id and length, the same as when nothing is recording.
    return 1;
}

int SMDVDevice::SendDelayData(int)
{
    throw hostemu::NotEmulated("SendDelayData");
}

int SMDVDevice::SendDoData(int, char)
{
    throw hostemu::NotEmulated("SendDoData");
}

int SMDVDevice::ReadDi(int)
{
    throw hostemu::NotEmulated("ReadDi");
}

float SMDVDevice::ReadAi(int)
{
    throw hostemu::NotEmulated("ReadAi");
}

double SMDVDevice::Get_SP_Value(unsigned int, const std::string&)
{
    throw hostemu::NotEmulated("Get_SP_Value");
}

int SMDVDevice::process(int, unsigned char*, int)
{
    throw hostemu::NotEmulated("process");
}

bool SMDVDevice::CheckThreshold(const std::string& signalId, const std::string& signalName, const float& value,
                                int count)
{
    if (!Recording()) {
        return true;
    }
    host().journal.add(*this, ev::CheckThreshold{signalId, signalName, value, count});
    // No limit is compared here: the answer is true for any value, and judging the value is left
    // to whoever reads the journal.
    return true;
}

bool SMDVDevice::CheckThresholdBool(int level, const std::string& signalName, const std::string& alarmId,
                                    const std::string& valueText, const std::string& description, bool state,
                                    unsigned short count)
{
    if (!Recording()) {
        return true;
    }
    host().journal.add(*this, ev::CheckThresholdBool{level, signalName, alarmId, valueText, description, state, count});
    return true;
}

bool SMDVDevice::CheckAOReport(const std::string& signalId, float value)
{
    if (!Recording()) {
        return true;
    }
    host().journal.add(*this, ev::CheckAOReport{signalId, value});
    return true;
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values)
{
    const bool result = host().batchCheckResult;
    if (!Recording()) {
        return result;
    }
    // Keeps only the number of values, not the values; an empty batch is journalled with size 0.
    host().journal.add(*this, ev::DoBatchCheckThreshold{values.size(), result});
    return result;
}

int SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length)
{
    if (!Recording()) {
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    if (data != nullptr) {
        bytes.assign(data, data + length);
    }
    // The bytes are a copy, so the device may overwrite its record as soon as the call returns.
    host().journal.add(*this, ev::SaveDeviceHistory{std::move(bytes)});
    return 1;
}
