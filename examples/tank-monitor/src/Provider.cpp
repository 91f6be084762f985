#include <memory>

#include "host/Provider.h"
#include "tankmonitor.h"

class tankmonitorProvider : public SMDSocketDeviceProvider {
public:
    SMDSocketDevice* create() const override { return new tankmonitor(); }
};

// The plugin's one entry point; the SDK's link rules keep every other symbol local.
extern "C" __attribute__((visibility("default"))) ProviderList get_providers()
{
    ProviderList providers;
    providers.push_back(std::make_shared<tankmonitorProvider>());
    return providers;
}
