#pragma once
#include <memory>
#include <vector>

#include "host/HostApi.h"

class SMDSocketDevice;

// Factories the plugin hands to the host. They hold no data; deleting through Provider is correct.
class HOST_API Provider {
public:
    Provider() = default;
    virtual ~Provider() {}
};

class HOST_API SMDSocketDeviceProvider : public Provider {
public:
    SMDSocketDeviceProvider() = default;
    ~SMDSocketDeviceProvider() override {}
    // A new device, owned by the caller and destroyed through its virtual destructor.
    virtual SMDSocketDevice* create() const = 0;
};

using ProviderList = std::vector<std::shared_ptr<Provider>>;
// The plugin's one entry point, looked up by this plain name.
using GetProvidersFn = ProviderList (*)();
inline constexpr const char* kGetProvidersSymbol = "get_providers";
