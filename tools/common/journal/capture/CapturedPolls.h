#pragma once
// The host's polls as a packet capture of its Modbus TCP traffic shows them, read into the same
// polls a journal gives, so that every reader of a recorded run takes a capture as it takes a journal.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/journal/RecordedPolls.h"

namespace journal {

// A Modbus TCP server the capture shows the host connecting to.
struct CapturedDevice {
    std::uint32_t index = 0;  // 1..N, in the order of the addresses (numeric, then port)
    std::string address;      // "10.1.2.3:502", as the capture saw it
    std::int64_t firstT = 0;  // its first and last poll, Unix ms
    std::int64_t lastT = 0;
};

// Something in the capture that a replay cannot serve as it was, or that the reader left out:
// "packet 812: cut at the snap length of 64 bytes", "10.1.2.3:502: connect never answered, served as refused".
struct CaptureNote {
    std::uint64_t packet = 0;  // its packet number, from 1 as tcpdump and tshark count; 0 for the whole file
    std::string text;
};

struct CapturedPolls {
    std::vector<CapturedDevice> devices;  // devices[i].index == i + 1
    // Keyed by CapturedDevice::index. Each TCP connection from the host is one poll: its `line` is
    // the packet number of its first packet, `t` that packet's time, and its PollLine carries the
    // outcome, requests sent, failed register, exception and duration as the wire showed them.
    RecordedPolls polls;
    std::vector<CaptureNote> notes;
};

// True when the file starts with a pcap (either byte order, micro- or nanosecond) or pcapng magic.
bool IsPacketCapture(const std::string& path);

// Reads a pcap or pcapng capture as it streams (the file is not held in memory). Throws
// JournalError "PATH: packet N: reason" for a capture that cannot be read, "PATH: reason" for one
// that is no capture or holds no Modbus TCP poll.
CapturedPolls ReadCapturedPolls(const std::string& path);
// The same from an open file (a memory buffer through fmemopen, say), named `name` in errors. The
// reader takes the file over and closes it, whether it reads or throws.
CapturedPolls ReadCapturedPolls(std::FILE* file, const std::string& name);

}  // namespace journal
