#pragma once
// The fieldsim program's command line.

#include "ReplayScript.h"

#include "fieldsim/Server.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fieldsim {

struct Options {
    Config config;           // the device's (or, with --devices, every device's) settings
    int devices = 1;         // --devices: on consecutive ports from --port, or OS-chosen ones with port 0
    std::string sitePath;    // --site: the devices from a file instead
    std::string replayPath;  // --replay: the devices from a recorded run instead
    std::vector<std::string> replayDevices;  // --device: data ids, or a capture's device indexes or ADDRESS:PORT
    std::string writeConfigPath;             // --write-config: a devhost config polling the replayed devices
    std::vector<uint32_t> dataIds;           // --data-ids: the config's data ids, in device order
    ReplaySettings replay;
    double durationSeconds = 0;  // 0: serve until SIGINT or SIGTERM
};

// Fills options from argv. Returns false when the program should end at once, after --help or
// --version; throws tools::Error (exit 2) for a command line that cannot be used.
bool ParseCommandLine(int argc, char** argv, Options& options);

// Throws tools::Error (exit 2) when devices consecutive ports from first (not 0) pass 65535; option
// names what asked for them.
void CheckPortsFit(uint16_t first, std::size_t devices, const std::string& option);

// 127.0.0.0/8: the only addresses fieldsim serves on without --allow-remote.
bool IsLoopback(const std::string& address);

}  // namespace fieldsim
