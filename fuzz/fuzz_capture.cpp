// Packet-capture bytes of any kind → the capture reader, as `fieldsim --replay`, `devhost run
// --expect` and `devhost report` take a capture (libpcap reads them from memory through fmemopen).
//
// Checked: a refusal is a JournalError, nothing else escapes; devices are numbered 1..N in order,
// each with its polls; a poll's outcome is a name of the vocabulary; a poll has registers exactly
// when it published; its register, exception code and requests are what a wire can carry; the
// notes stay within their bound. Reading runs on the main thread, as in the tools.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/journal/JournalFile.h"
#include "common/journal/Outcome.h"
#include "common/journal/capture/CapturedPolls.h"
#include "support/Check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;  // fmemopen takes no empty buffer; an empty file is refused before libpcap sees it
    }
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return 0;
    }
    journal::CapturedPolls captured;
    try {
        captured = journal::ReadCapturedPolls(file, "fuzz.pcap");
    } catch (const journal::JournalError& e) {
        FUZZ_CHECK(std::strncmp(e.what(), "fuzz.pcap: ", 11) == 0, "a refusal names the file");
        return 0;
    }
    FUZZ_CHECK(!captured.devices.empty(), "a capture read holds a device");
    FUZZ_CHECK(captured.notes.size() <= 201, "notes within their bound");
    for (std::size_t i = 0; i < captured.devices.size(); ++i) {
        const journal::CapturedDevice& device = captured.devices[i];
        FUZZ_CHECK(device.index == i + 1, "devices numbered 1..N");
        FUZZ_CHECK(captured.polls.devices.count(device.index) == 1, "each device has its polls");
        FUZZ_CHECK(device.firstT <= device.lastT, "first poll before the last");
        for (const journal::RecordedPoll& poll : captured.polls.devices.at(device.index).polls) {
            const journal::Outcome outcome = journal::OutcomeNamed(poll.poll.outcome);
            FUZZ_CHECK(poll.poll.outcome == journal::OutcomeName(outcome), "an outcome of the vocabulary");
            FUZZ_CHECK(poll.poll.published == poll.regs.has_value(), "registers exactly when published");
            FUZZ_CHECK(poll.poll.published == (outcome == journal::Outcome::Published), "published is its outcome");
            FUZZ_CHECK(
                !poll.poll.failedRegister || (*poll.poll.failedRegister >= 0 && *poll.poll.failedRegister <= 65535),
                "a register a request carries");
            FUZZ_CHECK(!poll.poll.exceptionCode || (*poll.poll.exceptionCode >= 0 && *poll.poll.exceptionCode <= 255),
                       "an exception code a reply carries");
            FUZZ_CHECK(poll.poll.requests >= 0 && poll.poll.requests <= 64, "requests within the bound");
            FUZZ_CHECK(poll.t >= device.firstT && poll.t <= device.lastT, "a poll within its device's span");
            FUZZ_CHECK(poll.poll.ms >= 0, "a duration");
        }
    }
    return 0;
}
