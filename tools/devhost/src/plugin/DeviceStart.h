#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/Config.h"
#include "host/SMDController.h"
#include "host/SMDSocketDevice.h"
#include "plugin/Plugin.h"

namespace devhost {

// A device operation that threw: which one, and the exception's text.
struct OperationFailure {
    std::string operation;  // "Init", "InitSetting", "RefreshStatus", ...
    std::string message;
    // "InitSetting failed: <message>"
    std::string text() const { return operation + " failed: " + message; }
};

// Runs one call into a device; what it threw, if it threw.
std::optional<OperationFailure> Guarded(const std::string& operation, const std::function<void()>& call);

// A device the plugin created, with the identity and address the host fills in before Init.
struct CreatedDevice {
    std::unique_ptr<SMDSocketDevice> device;  // null when it could not be created
    std::string failure;                      // why not: "create() returned no device", "create() failed: ..."
};
CreatedDevice CreateDevice(const Plugin& plugin, const DeviceConfig& config);

// Init and InitSetting, as the host makes them before the first poll; InitSetting only when Init returned.
struct StartedDevice {
    int initResult = 0;
    int initSettingResult = 0;
    std::optional<OperationFailure> failure;
};
StartedDevice StartDevice(SMDSocketDevice& device, const std::weak_ptr<SMDController>& controller, unsigned int index,
                          const DeviceConfig& config);

}  // namespace devhost
