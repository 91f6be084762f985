#pragma once
// One TCP connection from the host to a device, as the capture showed it, and the poll it was.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/journal/RecordedPolls.h"
#include "common/journal/capture/ModbusFrames.h"

namespace journal::capture {

// A request the host sent and what came back for it.
struct Exchange {
    ModbusFrame request;
    ReadRequest read;
    std::int64_t sentUs = 0;
    std::optional<ReadReply> reply;
    std::int64_t replyUs = 0;
};

struct ConnectionSeen {
    std::uint64_t firstPacket = 0;               // its SYN's packet number
    std::int64_t startUs = 0;                    // its SYN's time
    std::int64_t lastUs = 0;                     // its last packet's time
    bool answered = false;                       // a SYN-ACK came
    bool resetBeforeAnswer = false;              // the server answered the SYN with a reset
    std::optional<std::int64_t> clientClosedUs;  // the host's first FIN or RST
    std::optional<std::int64_t> serverClosedUs;  // the server's first FIN or RST
    std::vector<Exchange> exchanges;             // in the order the host sent them
};

// The poll of a connection that ended, in the journal's vocabulary and as devhost fills it: the
// outcome of the first request that failed, the requests sent, the round trips of the replies and
// the time from the SYN to the host's close (or the connection's last packet).
RecordedPoll PollOf(const ConnectionSeen& seen);

}  // namespace journal::capture
