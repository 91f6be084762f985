#pragma once
#include "host/Provider.h"

class rizodar7Provider : public SMDSocketDeviceProvider {
public:
    SMDSocketDevice* create() const override;
};

#define RIZODAR7_EXPORT __attribute__((visibility("default")))

// The plugin's entry point: a list holding one new rizodar7Provider.
extern "C" RIZODAR7_EXPORT ProviderList get_providers();
