#include "tankmonitor.h"

#include <iostream>
#include <stdexcept>

namespace {

// How each register becomes a named value: value = word * scale, in the unit given.
struct ScaledRegister {
    const char* name;
    int index;       // into tankmonitor_Data_t::regs
    double scale;
    const char* unit;
};
constexpr ScaledRegister kValues[] = {
    {"pumpStarts", 0, 1.0, "starts"},
    {"temperature", 1, 0.5, "degC"},
    {"level", 2, 0.05, "%"},
};

float Number(const Json::Value& setting, const char* key)
{
    return setting.isMember(key) && setting[key].isNumeric() ? setting[key].asFloat() : 0.0f;
}

}  // namespace

tankmonitor::tankmonitor()
{
    deviceType_ = "tankmonitor";
    slaveId_ = 1;
}

tankmonitor::~tankmonitor()
{
    if (modbusCtx_ != nullptr) {
        modbus_free(modbusCtx_);
    }
}

// Values are published as records; single values are not offered.
double tankmonitor::Get_Value(unsigned int index, const std::string& name) const
{
    (void)index;
    (void)name;
    throw std::out_of_range("不支持变量");
}

// Data arrive by polling, never through the host's socket machinery.
int tankmonitor::process_data(int socket, unsigned char* data, int length)
{
    (void)socket;
    (void)data;
    (void)length;
    return 1;
}

int tankmonitor::InitSetting(const Json::Value& settings)
{
    const int result = UniDataDevice::InitSetting(settings);
    LoadReportSettings(settings);
    return result;
}

// "aoSetting": {"<signal id>": {"delta": D, "percent": P, "periodMinutes": M}, ...}. The host fills
// aoSettings_ from its own configuration; these entries only stand in for signals it left without one.
void tankmonitor::LoadReportSettings(const Json::Value& settings)
{
    const Json::Value& ao = settings["aoSetting"];
    if (!ao.isObject()) {
        return;
    }
    for (const std::string& signalId : ao.getMemberNames()) {
        const Json::Value& entry = ao[signalId];
        if (!entry.isObject() || aoSettings_.count(signalId) != 0) {
            continue;
        }
        SMDVDevice::BAOSetting setting;
        setting.deltaEnabled = entry.isMember("delta");
        setting.delta = Number(entry, "delta");
        setting.percentEnabled = entry.isMember("percent");
        setting.percent = Number(entry, "percent");
        setting.periodEnabled = entry.isMember("periodMinutes");
        setting.periodMinutes = Number(entry, "periodMinutes");
        aoSettings_[signalId] = setting;
        std::cout << "aoSetting " << signalId << std::endl;
    }
}

// The round's values by name, scaled from the record's registers.
void tankmonitor::GenJsonData()
{
    std::lock_guard<std::mutex> lock(dataMutex_);
    for (const ScaledRegister& value : kValues) {
        jsonData_[value.name] = data_.regs[value.index] * value.scale;
    }
}
