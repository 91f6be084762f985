// Uses libmodbus, so that the linked library stays NEEDED even with --as-needed.
#include <modbus.h>

#include "host/Provider.h"

extern "C" __attribute__((visibility("default"))) ProviderList get_providers()
{
    modbus_free(modbus_new_tcp("127.0.0.1", 1502));
    return {};
}
