#pragma once
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace devhost_test {

// The process's local time zone is `tz` (a POSIX TZ text, so no zone database is needed) while
// this lives, and the one before again after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        if (const char* before = ::getenv("TZ")) {
            before_ = before;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (before_) {
            ::setenv("TZ", before_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> before_;
};

// Central European time, with summer time from the last Sunday of March to the last of October.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Newfoundland: three and a half hours behind UTC, two and a half in summer.
inline constexpr const char* kNewfoundland = "NST3:30NDT,M3.2.0,M11.1.0";

}  // namespace devhost_test
