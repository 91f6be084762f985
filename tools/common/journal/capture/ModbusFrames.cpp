/*
 * Cuts one direction's byte stream into Modbus TCP frames, and reads function 3 requests and their
 * replies out of them. Bytes go in through append and come out of next one whole frame at a time,
 * so next has to be called until it returns nothing. A length field out of range marks the
 * splitter broken for good. ReadRequestOf turns a frame into the read that ReplyTo then checks a
 * server's frame against.
 */
#include "common/journal/capture/ModbusFrames.h"

namespace journal::capture {
namespace {

constexpr std::size_t kHeader = 7;
constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kExceptionBit = 0x80;

std::uint16_t Be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

void FrameSplitter::append(const std::uint8_t* data, std::size_t size)
{
    if (broken_) {
        return;
    }
    // Whole frames are taken out as they complete, so the buffer never holds more than one frame
    // and the bytes of the one appended.
    buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<ModbusFrame> FrameSplitter::next()
{
    if (broken_ || buffer_.size() < kHeader) {
        return std::nullopt;
    }
    // The MBAP length counts the unit and the PDU: at least a unit and a function code.
    const std::size_t length = Be16(buffer_.data() + 4);
    // The largest length that passes is 254, for 6 + 254 = 260 bytes. Past a wrong length the next
    // frame's start is unknown, so the stream is given up and append drops later bytes.
    if (length < 2 || kHeader - 1 + length > kMaxFrame) {
        broken_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        return std::nullopt;
    }
    // The length counts the unit, which is also the header's seventh byte, hence the minus one: a
    // length of 6 makes a frame of 12 bytes.
    const std::size_t total = kHeader - 1 + length;
    if (buffer_.size() < total) {
        return std::nullopt;
    }
    ModbusFrame frame;
    frame.transaction = Be16(buffer_.data());
    frame.protocol = Be16(buffer_.data() + 2);
    frame.unit = buffer_[6];
    frame.pdu.assign(buffer_.begin() + kHeader, buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    return frame;
}

std::optional<ReadRequest> ReadRequestOf(const ModbusFrame& frame)
{
    if (frame.protocol != 0 || frame.pdu.size() != 5 || frame.pdu[0] != kReadHoldingRegisters) {
        return std::nullopt;
    }
    return ReadRequest{Be16(frame.pdu.data() + 1), Be16(frame.pdu.data() + 3)};
}

ReadReply ReplyTo(const ModbusFrame& request, const ReadRequest& read, const ModbusFrame& reply)
{
    ReadReply result;
    if (reply.transaction != request.transaction || reply.protocol != 0 || reply.unit != request.unit ||
        reply.pdu.empty()) {
        return result;
    }
    const std::uint8_t function = reply.pdu[0];
    if (function == (request.pdu[0] | kExceptionBit)) {
        if (reply.pdu.size() == 2) {
            result.kind = ReadReply::Exception;
            result.exceptionCode = reply.pdu[1];
        }
        return result;
    }
    const std::size_t bytes = static_cast<std::size_t>(read.count) * 2;
    // Function and byte count come before the values: a read of 10 registers needs a PDU of 22
    // bytes whose second byte is 20.
    if (function != request.pdu[0] || reply.pdu.size() != 2 + bytes || reply.pdu[1] != bytes) {
        return result;
    }
    result.kind = ReadReply::Values;
    for (std::size_t i = 0; i < static_cast<std::size_t>(read.count); ++i) {
        result.values.push_back(Be16(reply.pdu.data() + 2 + 2 * i));
    }
    return result;
}

}  // namespace journal::capture
