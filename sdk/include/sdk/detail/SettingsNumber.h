#pragma once
#include <climits>
#include <cstdlib>
#include <string>

namespace sdk {
namespace detail {

// Settings text to int, read as atoi reads it: leading blanks, one sign, digits up to the first
// other character, 0 for text without leading digits. Text beyond the int range is clamped to it,
// where atoi is undefined and gives different numbers on different machines.
inline int SettingsInt(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Settings text to a number, read as atof reads it: leading blanks, the longest prefix strtod
// takes, 0 for text without one.
inline double SettingsReal(const std::string& text)
{
    return std::atof(text.c_str());
}

}  // namespace detail
}  // namespace sdk
