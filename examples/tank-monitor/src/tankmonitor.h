#pragma once
#include <memory>
#include <string>

#include <modbus.h>

#include "host/HostFramework.h"
#include "sdk/UniDataDevice.h"
#include "tankmonitor_Data_t.h"

// Identifier under which the tank monitor publishes its record.
inline constexpr int kTankMonitorSendId = 7301;

// A tank on a Modbus TCP field device: three holding registers from 50, read in one request on a
// fresh connection per poll, turned into named values (level, temperature, pump starts) that the
// SDK's round checks compare against the thresholds of the settings or the signal-ID file.
class tankmonitor : public sdk::UniDataDevice<tankmonitor_Data_t, SMDSocketDevice, kTankMonitorSendId> {
public:
    tankmonitor();
    ~tankmonitor() override;

    double Get_Value(unsigned int index, const std::string& name) const override;
    int InitSetting(const Json::Value& settings) override;
    int process_data(int socket, unsigned char* data, int length) override;
    int RefreshStatus() override;
    void GenJsonData() override;

private:
    void LoadReportSettings(const Json::Value& settings);

    modbus_t* modbusCtx_ = nullptr;
};
