#pragma once
// The fieldsim program's command line.

#include "fieldsim/Server.h"

#include <optional>

namespace fieldsim {

struct Options {
    Config config;
    double durationSeconds = 0;  // 0: serve until SIGINT or SIGTERM
};

// Fills options from argv. Returns an exit code when the program should end at once: 0 after
// --help, 2 after a one-line error on stderr.
std::optional<int> parseCommandLine(int argc, char** argv, Options& options);

}  // namespace fieldsim
