// Modbus replies → one poll (RefreshStatus) against a loopback server that answers each request
// with the next reply scripted by the input (see modbus/ReplyScriptInput.h for the layout).
//
// Checked after every poll: the busy state is back to 0, no descriptor is left open, every request
// asked for the next register of 50 to 75 (unit 1, function 3, one register), and a round happens
// only when the client read 26 well-formed replies, publishing exactly the values they carried.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <variant>
#include <vector>

#include "device/rizodar7.h"
#include "hostemu/EmulatedHost.h"
#include "modbus/ReplyScriptInput.h"
#include "support/Check.h"
#include "support/QuietHost.h"
#include "testkit/ConfirmationFraming.h"
#include "testkit/Descriptors.h"
#include "testkit/ScriptedServer.h"

namespace {

const SMDVDevice* g_device = nullptr;
std::vector<std::vector<std::uint8_t>> g_published;

void Collect(const hostemu::JournalEntry& record)
{
    if (record.device != g_device) {
        return;
    }
    if (const auto* sent = std::get_if<hostemu::ev::SendSP>(&record.event)) {
        g_published.push_back(sent->bytes);
    }
}

void CheckRequests(const std::vector<testkit::Request>& requests)
{
    FUZZ_CHECK(requests.size() <= static_cast<std::size_t>(kRegisterCount), "more requests than registers");
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const testkit::Request& r = requests[i];
        const unsigned address = (r[8] << 8) | r[9];
        const unsigned count = (r[10] << 8) | r[11];
        FUZZ_CHECK(r[2] == 0 && r[3] == 0 && r[4] == 0 && r[5] == 6, "MBAP header of a read request");
        FUZZ_CHECK(r[6] == 1 && r[7] == 3, "unit 1, read holding registers");
        FUZZ_CHECK(address == kFirstRegister + i && count == 1, "request i reads register 50 + i alone");
    }
}

// A published record must hold, register by register, the values of the first 26 replies.
void CheckRound(const std::vector<std::uint8_t>& sent)
{
    FUZZ_CHECK(g_published.size() <= 1, "one poll, at most one round");
    if (g_published.empty()) {
        return;
    }
    const std::vector<std::uint8_t>& record = g_published.front();
    FUZZ_CHECK(record.size() == sizeof(rizodar7_Data_t), "a 63-byte record");
    const auto replies = testkit::CutAllConfirmations(sent);
    FUZZ_CHECK(replies.size() >= static_cast<std::size_t>(kRegisterCount), "a round without 26 replies");
    for (int i = 0; i < kRegisterCount; ++i) {
        const std::vector<std::uint8_t>& reply = replies[static_cast<std::size_t>(i)];
        FUZZ_CHECK(reply.size() == 11 && reply[7] == 3 && reply[8] == 2, "a round from a malformed reply");
        std::uint16_t published = 0;
        std::memcpy(&published, record.data() + offsetof(rizodar7_Data_t, regs) + 2 * i, sizeof published);
        FUZZ_CHECK(published == ((reply[9] << 8) | reply[10]), "published register differs from its reply");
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
    const int descriptorsBefore = testkit::OpenDescriptors();
    g_published.clear();

    auto server = std::make_unique<testkit::ScriptedServer>(fuzzmodbus::ParseReplyScript(data, size));
    const auto device = std::make_unique<rizodar7>();
    device->deviceIp_ = "127.0.0.1";
    device->devicePort_ = server->port();
    g_device = device.get();
    try {
        device->RefreshStatus();
    } catch (const std::exception&) {
        // Errors of the host pass to the host by design.
    }
    g_device = nullptr;
    FUZZ_CHECK(device->pollState_ == 0, "busy state left set after a poll");

    server->stop();
    CheckRequests(server->requests());
    CheckRound(server->sent());
    server.reset();
    // The device is still alive: a connection it kept open would show here.
    FUZZ_CHECK(testkit::OpenDescriptors() <= descriptorsBefore, "descriptor leaked by the poll");
    return 0;
}
