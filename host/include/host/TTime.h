#pragma once
#include <array>
#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/HostApi.h"

// The host's 7-byte device time. Devices copy it into their records unchanged.
using ttime_t = std::array<std::uint8_t, 7>;

HOST_API ttime_t get_ttime(boost::posix_time::ptime time);
