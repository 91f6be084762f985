#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzmodbus {

// A Modbus TCP request as the device sends it: MBAP header, function, address, count.
using Request = std::array<std::uint8_t, 12>;

// What the server answers to one request: raw bytes, optionally patched from the request so that
// the fuzzer can reach the checks behind the transaction id.
struct Reply {
    static constexpr std::uint8_t kCopyTransactionId = 0x01;  // bytes 0-1 from the request
    static constexpr std::uint8_t kCopyProtocolAndUnit = 0x02;  // bytes 2-3 and 6 from the request
    static constexpr std::uint8_t kFixLengthField = 0x04;       // bytes 4-5 = number of bytes after them
    static constexpr std::uint8_t kCloseAfter = 0x08;           // close the connection once sent
    static constexpr std::uint8_t kWideLength = 0x10;           // the length is 16 bits (oversized frames)

    std::uint8_t flags = 0;
    std::vector<std::uint8_t> bytes;

    // The bytes to send in answer to `request`.
    std::vector<std::uint8_t> answer(const Request& request) const;
};

// Splits a fuzzer input into replies, one per request in order: a flag byte, a length (one byte,
// or two little-endian bytes with kWideLength), then that many bytes, fewer at the input's end.
std::vector<Reply> ParseReplyScript(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzmodbus
