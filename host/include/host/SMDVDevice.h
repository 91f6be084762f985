#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/HostApi.h"
#include "host/RuleValue.h"
#include "host/SMDController.h"
#include "host/VDeviceInterface.h"

// A device as the host's framework sees it: host-held state, the host's reporting operations, and
// slots 10 to 24 of the table of virtual operations.
class HOST_API SMDVDevice : public VDeviceInterface {
public:
    // Per-signal analog-output report setting; a new setting has every flag off and every number 0.
    struct BAOSetting {
        bool deltaEnabled = false;
        float delta = 0.0f;
        bool percentEnabled = false;
        float percent = 0.0f;
        bool periodEnabled = false;
        float periodMinutes = 0.0f;
        std::uint32_t lastReportTime = 0;
        float lastReportValue = 0.0f;
    };

    SMDVDevice();
    ~SMDVDevice() override;

    unsigned int DataId() const override { return dataId_; }
    const std::string& DeviceType() const override { return deviceType_; }
    int DeviceIoControl(int code, const void* inBuf, int inLen, void* outBuf, int outLen, int& outWritten) override;
    bool UseControllerDb() override { return useControllerDb_; }

    virtual void Reset();
    virtual int InitV(SMDVDevice* parent, unsigned int index, const Json::Value& settings);
    virtual int Init(std::weak_ptr<SMDController> controller, unsigned int index, const Json::Value& settings);
    virtual int InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& deviceType) const;
    virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int index)
    {
        (void)index;
        return {};
    }
    virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int id, const unsigned char* data, unsigned int length, bool urgent);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int index, char value);
    virtual int ReadDi(int index);
    virtual float ReadAi(int index);
    virtual double Get_SP_Value(unsigned int index, const std::string& name);
    virtual int process(int socket, unsigned char* data, int length);
    virtual int process_data(int socket, unsigned char* data, int length) = 0;

    // Reporting operations of the host, called by devices during a round.
    bool CheckThreshold(const std::string& signalId, const std::string& signalName, const float& value, int count);
    bool CheckThresholdBool(int level, const std::string& signalName, const std::string& alarmId,
                            const std::string& valueText, const std::string& description, bool state,
                            unsigned short count);
    bool CheckAOReport(const std::string& signalId, float value);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& values);
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);

    // Host-held state. The host fills the identity and address; devices read and write the rest.
    unsigned int dataId_ = 0;
    std::string deviceType_;
    bool useControllerDb_ = false;
    std::map<std::string, BAOSetting> aoSettings_;
    std::uint16_t statusWord_ = 0;
    boost::posix_time::ptime lastDataTime_;
    // Read by value queries on the host's query thread while a round sets it.
    std::atomic<bool> dataReady_{false};
    std::vector<rule_value> ruleValues_;
    bool thresholdFlag_ = false;
    std::map<std::string, int> signalLevelMap_;
    std::map<std::string, float> signalValueMap_;
};
