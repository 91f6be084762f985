// Calls getrandom(), which glibc has offered only since 2.25 (GLIBC_2.25), above every floor.
#include <sys/random.h>

#include "host/Provider.h"

extern "C" __attribute__((visibility("default"))) ProviderList get_providers()
{
    unsigned char seed = 0;
    getrandom(&seed, sizeof seed, 0);
    return {};
}
