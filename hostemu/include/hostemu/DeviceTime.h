#pragma once
#include <boost/date_time/posix_time/ptime.hpp>

#include "host/TTime.h"

namespace hostemu {

// The 7-byte device time of get_ttime: year (16 bit, little-endian), month 1-12, day 1-31,
// hour 0-23, minute 0-59, second 0-59. A time without a date gives seven zero bytes.
boost::posix_time::ptime FromDeviceTime(const ttime_t& bytes);

}  // namespace hostemu
