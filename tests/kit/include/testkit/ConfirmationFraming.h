#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

// How libmodbus's TCP client cuts one reply (a confirmation) from the front of the byte stream:
// header and function first, then the function's fixed part, then the byte count it announces.
struct Cut {
    enum class Kind {
        Incomplete,  // the client would wait for more bytes than are there
        TooLong,     // the announced size exceeds a Modbus TCP frame: the client gives up
        Frame,       // a whole reply of `length` bytes
    };
    Kind kind;
    std::size_t length;  // bytes the client has taken (or, when Incomplete, wants) from the front
};

Cut CutConfirmation(const std::uint8_t* bytes, std::size_t available);

// The replies the client would take, in order, from everything the server sent.
std::vector<std::vector<std::uint8_t>> CutAllConfirmations(const std::vector<std::uint8_t>& stream);

}  // namespace testkit
