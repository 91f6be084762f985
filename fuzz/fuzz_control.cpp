// Control-request bytes and sizes → DeviceIoControl with code 310, 320 or another.
//
// Input: a selector byte (code by its value modulo 3: 310, 320, or 100 + the byte), the claimed
// input size (signed 16 bits), the output capacity (0-15 bytes), the claimed output size (signed
// 16 bits), then the request text. Positive claims are cut down to the bytes really there, since
// the host passes true sizes; negative claims go through as they are. The call runs on a thread with
// the stack devhost's workers have, as in a run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "device/rizodar7.h"
#include "support/ByteReader.h"
#include "support/Check.h"
#include "support/QuietHost.h"
#include "support/WorkerStack.h"

namespace {

constexpr std::uint8_t kCanary = 0xA5;

int CodeFor(std::uint8_t selector)
{
    switch (selector % 3) {
    case 0:
        return 310;
    case 1:
        return 320;
    default:
        return 100 + selector;
    }
}

// A claimed size that never exceeds the `real` bytes behind the buffer.
int TrueSize(std::int16_t claimed, std::size_t real)
{
    if (claimed < 0) {
        return claimed;
    }
    return static_cast<int>(std::min(static_cast<std::size_t>(claimed), real));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::ByteReader in(data, size);
    const std::uint8_t selector = in.byte();
    const auto claimedIn = static_cast<std::int16_t>(in.u16());
    const std::size_t outCapacity = in.byte() % 16;
    const auto claimedOut = static_cast<std::int16_t>(in.u16());
    const std::string text = in.rest();

    // Heap blocks of exactly the real sizes, so that any access past them is reported.
    const std::unique_ptr<char[]> inBlock(new char[text.size()]);
    std::memcpy(inBlock.get(), text.data(), text.size());
    const std::unique_ptr<std::uint8_t[]> outBlock(new std::uint8_t[outCapacity]);
    std::memset(outBlock.get(), kCanary, outCapacity);

    const int inLen = TrueSize(claimedIn, text.size());
    const int outLen = TrueSize(claimedOut, outCapacity);
    // With nothing to read or write, the host may hand null buffers.
    const void* inBuf = (inLen <= 0 && (selector & 0x40) != 0) ? nullptr : inBlock.get();
    void* outBuf = (outLen <= 0 && (selector & 0x80) != 0) ? nullptr : outBlock.get();

    rizodar7 device;
    int outWritten = 0;
    fuzzsupport::RunOnWorkerStack([&] {
        try {
            device.DeviceIoControl(CodeFor(selector), inBuf, inLen, outBuf, outLen, outWritten);
        } catch (const std::exception&) {
            // Errors of the host's base implementation pass to the host by design.
        }
    });

    const std::size_t writable = outLen > 0 ? static_cast<std::size_t>(outLen) : 0;
    FUZZ_CHECK(outWritten >= 0 && static_cast<std::size_t>(outWritten) <= writable,
               "outWritten claims more output than outLen allows");
    for (std::size_t i = writable; i < outCapacity; ++i) {
        FUZZ_CHECK(outBlock[i] == kCanary, "output written past outLen");
    }
    return 0;
}
