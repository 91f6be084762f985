#pragma once
#include "host/HostApi.h"

// The host's controller; devices receive a weak pointer to it in Init and never lock it.
class HOST_API SMDController {
public:
    SMDController();
    virtual ~SMDController();
};
