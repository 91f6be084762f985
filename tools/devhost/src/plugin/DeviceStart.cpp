/*
 * Creates a device from the plugin and starts it, reporting what a std::exception says as text.
 * CreateDevice comes first and fills in id, address, port and socket; StartDevice then makes the
 * two start calls on that device.
 */
#include "plugin/DeviceStart.h"

#include <exception>

namespace devhost {

// The result of `call` has no way out of here, so callers assign it to a captured variable inside
// the lambda; when the call throws, that variable keeps its earlier value.
std::optional<OperationFailure> Guarded(const std::string& operation, const std::function<void()>& call)
{
    try {
        call();
        return std::nullopt;
    } catch (const std::exception& e) {
        return OperationFailure{operation, e.what()};
    } catch (...) {
        return OperationFailure{operation, "an exception that is not a std::exception"};
    }
}

CreatedDevice CreateDevice(const Plugin& plugin, const DeviceConfig& config)
{
    CreatedDevice created;
    try {
        created.device.reset(plugin.socketDeviceProvider().create());
        if (created.device == nullptr) {
            created.failure = "create() returned no device";
            return created;
        }
    } catch (const std::exception& e) {
        created.failure = std::string("create() failed: ") + e.what();
        return created;
    }
    SMDSocketDevice& device = *created.device;
    device.dataId_ = config.dataId;
    device.deviceIp_ = config.ip;
    device.devicePort_ = config.port;
    device.socketId_ = config.socketId;
    return created;
}

StartedDevice StartDevice(SMDSocketDevice& device, const std::weak_ptr<SMDController>& controller, unsigned int index,
                          const DeviceConfig& config)
{
    StartedDevice started;
    started.failure = Guarded("Init", [&] { started.initResult = device.Init(controller, index, config.settings); });
    // After a failed Init this step is skipped: initSettingResult stays 0 and the failure names
    // Init.
    if (!started.failure) {
        started.failure =
            Guarded("InitSetting", [&] { started.initSettingResult = device.InitSetting(config.settings); });
    }
    return started;
}

}  // namespace devhost
