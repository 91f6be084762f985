/*
 * Builds the bytes a scripted Modbus TCP server sends back: RegisterReply makes a one-register
 * template, and answer patches a copy of it to fit the request it meets, leaving the template
 * unchanged for the next one.
 */
#include "testkit/ReplyScript.h"

namespace testkit {

std::vector<std::uint8_t> Reply::answer(const Request& request) const
{
    std::vector<std::uint8_t> out = bytes;
    const std::size_t size = out.size();
    if ((flags & kCopyTransactionId) != 0) {
        for (std::size_t i = 0; i < 2 && i < size; ++i) {
            out[i] = request[i];
        }
    }
    // Runs after the copy above, so it wins when both flags are set. The id wraps: 0xFFFF + 1 is
    // masked to 0x0000.
    if ((flags & kOtherTransactionId) != 0 && size >= 2) {
        const unsigned other = ((request[0] << 8) | request[1]) + 1u;
        out[0] = static_cast<std::uint8_t>((other >> 8) & 0xFFu);
        out[1] = static_cast<std::uint8_t>(other & 0xFFu);
    }
    if ((flags & kCopyProtocolAndUnit) != 0) {
        for (std::size_t i : {std::size_t{2}, std::size_t{3}, std::size_t{6}}) {
            if (i < size) {
                out[i] = request[i];
            }
        }
    }
    // The field counts what follows its own two bytes: an 11-byte reply gets 11 - 6 = 5.
    if ((flags & kFixLengthField) != 0 && size >= 6) {
        const std::size_t following = size - 6;
        out[4] = static_cast<std::uint8_t>((following >> 8) & 0xFFu);
        out[5] = static_cast<std::uint8_t>(following & 0xFFu);
    }
    return out;
}

Reply RegisterReply(std::uint16_t value, std::uint8_t flags)
{
    Reply reply;
    reply.flags = static_cast<std::uint8_t>(Reply::kCopyTransactionId | Reply::kCopyProtocolAndUnit | flags);
    reply.bytes = {0, 0, 0, 0, 0, 5, 0, 3, 2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return reply;
}

}  // namespace testkit
