#pragma once
#include "cli/Command.h"

namespace devhost::cli {

// `devhost decode HEX`: one 63-byte record given as hex, field by field.
Command AddDecodeCommand(CLI::App& app);

}  // namespace devhost::cli
