#pragma once
// Modbus TCP frames (MBAP header and PDU) cut from one direction of a reassembled connection.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace journal::capture {

// One frame: its MBAP header's transaction, protocol and unit, and its PDU.
struct ModbusFrame {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu;  // function code first
};

// Gathers the bytes of one direction and hands out whole frames. It holds at most one frame's worth
// of bytes: a length that no Modbus TCP frame has marks the stream as no Modbus TCP.
class FrameSplitter {
public:
    static constexpr std::size_t kMaxFrame = 7 + 253;  // the MBAP header and the largest PDU

    void append(const std::uint8_t* data, std::size_t size);
    std::optional<ModbusFrame> next();
    bool broken() const { return broken_; }
    bool holdsPart() const { return !buffer_.empty(); }  // a frame begun and not yet whole

private:
    std::vector<std::uint8_t> buffer_;
    bool broken_ = false;
};

// A read of holding registers (function 3) as the host sends it.
struct ReadRequest {
    int address = 0;
    int count = 0;
};
std::optional<ReadRequest> ReadRequestOf(const ModbusFrame& frame);

// What a server's frame is as the reply to a request.
struct ReadReply {
    enum Kind { Values, Exception, Invalid } kind = Invalid;
    std::vector<std::uint16_t> values;  // for Values
    int exceptionCode = 0;              // for Exception
};
// Checks the reply as libmodbus does: same transaction and unit, protocol 0, the function of the
// request (or it with the exception bit), and a byte count of two per register asked for.
ReadReply ReplyTo(const ModbusFrame& request, const ReadRequest& read, const ModbusFrame& reply);

}  // namespace journal::capture
