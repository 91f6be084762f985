#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "outputs/live/LiveBoard.h"

namespace devhost::live {

// The lines drawn above the scrolling output: a title, a column header, one row per device that
// fits, one line counting the devices that do not, and a rule. When not all fit, the rows go
// down and dropped first, then the others but up, each group in the config's order. Lines carry SGR attributes but never
// show more than `columns - 1` characters, so none wraps.
std::vector<std::string> FormatTable(std::vector<DeviceRow> rows, std::int64_t nowMs, int screenRows, int columns);

// "59s", "4m05s", "2h03m": how long a state has held.
std::string FormatAge(std::int64_t ms);

// Rows left below the table for the output, so that it always has a few.
int OutputRows(int screenRows);

}  // namespace devhost::live
