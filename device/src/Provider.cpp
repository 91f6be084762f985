/*
 * Builds a one-entry provider list through which the host creates rizodar7 devices.
 */
#include "device/rizodar7Provider.h"

#include <memory>

#include "device/rizodar7.h"

SMDSocketDevice* rizodar7Provider::create() const
{
    // No copy of the pointer is kept here, so release falls to the caller.
    return new rizodar7();
}

ProviderList get_providers()
{
    ProviderList providers;
    std::shared_ptr<Provider> provider = std::make_shared<rizodar7Provider>();
    providers.push_back(std::move(provider));
    return providers;
}
