#pragma once
// Everything a device plugin compiles against.
#include "host/Provider.h"
#include "host/RuleValue.h"
#include "host/SMDController.h"
#include "host/SMDSocketDevice.h"
#include "host/SMDVDevice.h"
#include "host/TTime.h"
#include "host/VDeviceInterface.h"
