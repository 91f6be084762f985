#pragma once
#include "cli/Command.h"

namespace devhost::cli {

// `devhost history DB`: the stored records of a history database, oldest first, one line each in the
// chosen format. A database that is missing or cannot be read is an error, never "0 records".
Command AddHistoryCommand(CLI::App& app);

}  // namespace devhost::cli
