#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "testkit/ReplyScript.h"

namespace fuzzmodbus {

// Splits a fuzzer input into replies, one per request in order: a flag byte, a length (one byte,
// or two little-endian bytes with kWideLength), then that many bytes, fewer at the input's end.
// Of the flags only the patches and kCloseAfter reach the server: the input may never make the
// client sit out a timeout nor leave a socket in TIME_WAIT.
std::vector<testkit::Reply> ParseReplyScript(const std::uint8_t* data, std::size_t size);

// The flag bit that makes the length two bytes (for frames longer than 255 bytes).
inline constexpr std::uint8_t kWideLength = 0x10;

}  // namespace fuzzmodbus
