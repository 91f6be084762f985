#include "testkit/ConfirmationFraming.h"

namespace testkit {
namespace {

constexpr std::size_t kHeaderLength = 7;  // MBAP header
constexpr std::size_t kMaxAduLength = 260;

// Bytes after the function code that every reply of that function carries.
std::size_t FixedPartAfterFunction(std::uint8_t function)
{
    switch (function) {
    case 0x05:  // write single coil
    case 0x06:  // write single register
    case 0x0F:  // write multiple coils
    case 0x10:  // write multiple registers
        return 4;
    case 0x16:  // mask write register
        return 6;
    default:
        return 1;
    }
}

// Whether the function's fixed part is a byte count of data that follows.
bool AnnouncesByteCount(std::uint8_t function)
{
    return function <= 0x04 || function == 0x11 || function == 0x17;
}

}  // namespace

Cut CutConfirmation(const std::uint8_t* bytes, std::size_t available)
{
    std::size_t wanted = kHeaderLength + 1;
    if (available < wanted) {
        return {Cut::Kind::Incomplete, wanted};
    }
    const std::uint8_t function = bytes[kHeaderLength];
    wanted += FixedPartAfterFunction(function);
    if (available < wanted) {
        return {Cut::Kind::Incomplete, wanted};
    }
    const std::size_t data = AnnouncesByteCount(function) ? bytes[kHeaderLength + 1] : 0;
    if (wanted + data > kMaxAduLength) {
        return {Cut::Kind::TooLong, wanted};
    }
    wanted += data;
    if (available < wanted) {
        return {Cut::Kind::Incomplete, wanted};
    }
    return {Cut::Kind::Frame, wanted};
}

std::vector<std::vector<std::uint8_t>> CutAllConfirmations(const std::vector<std::uint8_t>& stream)
{
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t pos = 0;
    for (;;) {
        const Cut cut = CutConfirmation(stream.data() + pos, stream.size() - pos);
        if (cut.kind != Cut::Kind::Frame) {
            return frames;
        }
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                            stream.begin() + static_cast<std::ptrdiff_t>(pos + cut.length));
        pos += cut.length;
    }
}

}  // namespace testkit
