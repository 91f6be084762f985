#pragma once
// Connections that took a script step (a replay's recorded poll) and sent no request: a port check, a
// second client. Each spell of them gets one line on standard output, as the script has moved on.

#include "fieldsim/Server.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fieldsim {

class StrayWatch {
public:
    // endpoint names the device in the line ("127.0.0.1:1502 (device 7)"); replay says what moved on.
    void watch(const Server& server, std::string endpoint, bool replay);
    // Prints a line for each spell that ended since the last call (no stray came in between); with
    // final, for every spell not yet printed.
    void check(bool final);

private:
    struct Watched {
        const Server* server;
        std::string endpoint;
        bool replay;
        uint64_t seen = 0;
        uint64_t printed = 0;
    };
    std::vector<Watched> watched_;
};

}  // namespace fieldsim
