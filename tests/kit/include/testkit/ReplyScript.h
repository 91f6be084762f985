#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

// A Modbus TCP request as the device sends it: MBAP header, function, address, count.
using Request = std::array<std::uint8_t, 12>;

// What the scripted server answers to one request: raw bytes, optionally patched from the request
// (so that a script reaches the checks behind the transaction id), and what the server does next.
struct Reply {
    static constexpr std::uint8_t kCopyTransactionId = 0x01;    // bytes 0-1 from the request
    static constexpr std::uint8_t kCopyProtocolAndUnit = 0x02;  // bytes 2-3 and 6 from the request
    static constexpr std::uint8_t kFixLengthField = 0x04;       // bytes 4-5 = number of bytes after them
    static constexpr std::uint8_t kCloseAfter = 0x08;           // close the connection once sent, with a reset
    static constexpr std::uint8_t kOtherTransactionId = 0x10;   // bytes 0-1 = the request's plus one
    static constexpr std::uint8_t kCloseInOrder = 0x20;         // with kCloseAfter: an orderly close (FIN)
    // Stay connected even when the bytes sent cannot complete the reply the client is reading, so
    // that the client sits out its response timeout.
    static constexpr std::uint8_t kHoldOpen = 0x40;

    std::uint8_t flags = 0;
    std::vector<std::uint8_t> bytes;

    // The bytes to send in answer to `request`.
    std::vector<std::uint8_t> answer(const Request& request) const;
};

// A well-formed reply to a read of one holding register, carrying `value`, plus `flags`.
Reply RegisterReply(std::uint16_t value, std::uint8_t flags = 0);

}  // namespace testkit
