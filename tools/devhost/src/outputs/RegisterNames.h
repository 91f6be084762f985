#pragma once
#include <optional>
#include <string>

#include "common/journal/Lines.h"

namespace devhost {

// The signal names the device's signal-ID file gives registers: an [AI] entry "reg52=<id>,<name>"
// names register 52. The file is the one the device itself finds from the working directory (the
// run's workdir); nothing when there is none, it is not read (YAML), cannot be read, or names no
// register of the record.
std::optional<journal::SignalsLine> RegisterNames(unsigned int dataId, const std::string& deviceType);

}  // namespace devhost
