/*
 * Turns fuzzer bytes into canned replies and fits each one to the request it answers. Parsing
 * keeps the flags and raw bytes apart; the patches are applied only in answer, to a copy, so a
 * stored reply stays unchanged.
 */
#include "ReplyScript.h"

#include "support/ByteReader.h"

namespace fuzzmodbus {

std::vector<std::uint8_t> Reply::answer(const Request& request) const
{
    std::vector<std::uint8_t> out = bytes;
    const std::size_t size = out.size();
    if ((flags & kCopyTransactionId) != 0) {
        for (std::size_t i = 0; i < 2 && i < size; ++i) {
            out[i] = request[i];
        }
    }
    if ((flags & kCopyProtocolAndUnit) != 0) {
        for (std::size_t i : {std::size_t{2}, std::size_t{3}, std::size_t{6}}) {
            if (i < size) {
                out[i] = request[i];
            }
        }
    }
    // The field counts the bytes after itself, high byte first: a 12-byte reply gets 0 and 6.
    // Replies under 6 bytes lack the whole field and stay as they are.
    if ((flags & kFixLengthField) != 0 && size >= 6) {
        const std::size_t following = size - 6;
        out[4] = static_cast<std::uint8_t>((following >> 8) & 0xFFu);
        out[5] = static_cast<std::uint8_t>(following & 0xFFu);
    }
    return out;
}

std::vector<Reply> ParseReplyScript(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::ByteReader in(data, size);
    std::vector<Reply> replies;
    while (in.remaining() > 0) {
        Reply reply;
        reply.flags = in.byte();
        const std::size_t length = (reply.flags & Reply::kWideLength) != 0 ? in.u16() : in.byte();
        const std::string taken = in.bytes(length);
        reply.bytes.assign(taken.begin(), taken.end());
        replies.push_back(std::move(reply));
    }
    return replies;
}

}  // namespace fuzzmodbus
