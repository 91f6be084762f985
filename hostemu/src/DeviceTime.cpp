/*
 * Converts between Boost's ptime and the seven-byte device time, dropping fractions of a second on
 * the way in. Infinities and not_a_date_time all pack to zeros, so each of them comes back as
 * not_a_date_time.
 */
#include "hostemu/DeviceTime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime_t get_ttime(boost::posix_time::ptime time)
{
    ttime_t bytes{};
    if (time.is_special()) {
        return bytes;
    }
    // One calendar conversion: year(), month() and day() would each convert the day number anew.
    const auto date = time.date().year_month_day();
    const auto clock = time.time_of_day();
    const auto year = static_cast<unsigned>(date.year);
    bytes[0] = static_cast<std::uint8_t>(year & 0xFFu);
    bytes[1] = static_cast<std::uint8_t>(year >> 8);
    bytes[2] = static_cast<std::uint8_t>(date.month.as_number());
    bytes[3] = static_cast<std::uint8_t>(date.day.as_number());
    bytes[4] = static_cast<std::uint8_t>(clock.hours());
    bytes[5] = static_cast<std::uint8_t>(clock.minutes());
    bytes[6] = static_cast<std::uint8_t>(clock.seconds());
    return bytes;
}

namespace hostemu {

boost::posix_time::ptime FromDeviceTime(const ttime_t& bytes)
{
    using namespace boost::posix_time;
    // Low byte first: 0xE8 and 0x07 give 232 + 1792 = 2024, the reverse of the split in get_ttime.
    const int year = bytes[0] | (bytes[1] << 8);
    if (year == 0) {
        return ptime();
    }
    // Throws when the bytes name no calendar date, for example month 13.
    const boost::gregorian::date date(static_cast<unsigned short>(year), bytes[2], bytes[3]);
    return ptime(date, hours(bytes[4]) + minutes(bytes[5]) + seconds(bytes[6]));
}

}  // namespace hostemu
