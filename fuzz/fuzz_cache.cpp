// Record bytes of any length → LoadFromCache in both forms, then a round.
//
// Checked: a whole (63-byte) record is published by each load with its bytes 0 to 55 unchanged
// (the device stamps only the time in 56 to 62), and so is the round after it; any other length is
// refused without a round and leaves the zeroed record of a new device in place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "device/rizodar7.h"
#include "hostemu/EmulatedHost.h"
#include "support/Check.h"
#include "support/QuietHost.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(rizodar7_Data_t);
constexpr std::size_t kTimeOffset = offsetof(rizodar7_Data_t, devTime);

const SMDVDevice* g_device = nullptr;
std::vector<hostemu::ev::SendSP> g_published;

void Collect(const hostemu::JournalEntry& record)
{
    if (record.device != g_device) {
        return;
    }
    if (const auto* sent = std::get_if<hostemu::ev::SendSP>(&record.event)) {
        g_published.push_back(*sent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietHost();
    hostemu::host().journal.subscribe(Collect);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool whole = size == kRecordSize;
    const std::string text(reinterpret_cast<const char*>(data), size);

    g_published.clear();
    rizodar7 device;
    g_device = &device;
    try {
        device.LoadFromCache(data, static_cast<int>(size));
        device.LoadFromCache(text);
        device.RoundDone();
    } catch (const std::exception&) {
        // Errors of the host pass to the host by design.
    }
    g_device = nullptr;

    std::uint8_t expected[kTimeOffset] = {};
    if (whole) {
        std::memcpy(expected, data, kTimeOffset);
    }
    FUZZ_CHECK(g_published.size() == (whole ? 3u : 1u), "one publication per accepted load and per round");
    for (const hostemu::ev::SendSP& sent : g_published) {
        FUZZ_CHECK(sent.id == kRizodar7SendId && sent.bytes.size() == kRecordSize, "record published as 5156, 63 bytes");
        FUZZ_CHECK(std::equal(expected, expected + kTimeOffset, sent.bytes.begin()),
                   "published record bytes 0..55 differ from the loaded record");
    }
    return 0;
}
