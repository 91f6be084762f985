#pragma once
#include <stdexcept>
#include <string>

#include "common/Error.h"
#include "host/Provider.h"

namespace devhost {

// A plugin that cannot be used; the message carries dlerror's text where there is one.
class PluginError : public tools::Error {
public:
    explicit PluginError(const std::string& message) : tools::Error(tools::kExitPlugin, message) {}
};

// A device plugin loaded with dlopen, with the providers its entry point returned. Every device
// created from it must be destroyed before this object, which unloads the library.
class Plugin {
public:
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& path() const { return path_; }
    // The GNU build id of the loaded file in hex, or "none" when it carries none.
    std::string buildId() const;
    // The first provider that creates socket devices.
    const SMDSocketDeviceProvider& socketDeviceProvider() const { return *socketProvider_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    ProviderList providers_;
    const SMDSocketDeviceProvider* socketProvider_ = nullptr;
};

}  // namespace devhost
