/*
 * Parses fuzzer bytes into the testkit's replies, letting through only the flags that kInputFlags
 * lists.
 */
#include "ReplyScriptInput.h"

#include <string>

#include "support/ByteReader.h"

namespace fuzzmodbus {
namespace {

using testkit::Reply;

constexpr std::uint8_t kInputFlags =
    Reply::kCopyTransactionId | Reply::kCopyProtocolAndUnit | Reply::kFixLengthField | Reply::kCloseAfter;

}  // namespace

std::vector<Reply> ParseReplyScript(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::ByteReader in(data, size);
    std::vector<Reply> replies;
    while (in.remaining() > 0) {
        const std::uint8_t flags = in.byte();
        Reply reply;
        // The mask drops kWideLength, so the length below must test the unmasked flags.
        reply.flags = flags & kInputFlags;
        const std::size_t length = (flags & kWideLength) != 0 ? in.u16() : in.byte();
        // A length beyond the input's end yields a shorter reply, and the loop then stops.
        const std::string taken = in.bytes(length);
        reply.bytes.assign(taken.begin(), taken.end());
        replies.push_back(std::move(reply));
    }
    return replies;
}

}  // namespace fuzzmodbus
