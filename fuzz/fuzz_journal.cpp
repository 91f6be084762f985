// Journal text of any bytes → the reader line by line, as `devhost report` takes it, and the
// recorded polls with their records, as `--expect` and `fieldsim --replay` take them, then each
// device's replay script.
//
// Checked: lines come numbered in order; a line's time is one a journal holds; a bad line is no
// longer than the bound; a signals line names only registers; a poll has registers or a refused
// record only when it published, never both, and a record never belongs to two polls. Reading runs
// on the main thread, as in the tools.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <variant>

#include "Recording.h"
#include "ReplayScript.h"
#include "common/journal/JournalReader.h"
#include "common/journal/RecordedPolls.h"
#include "support/Check.h"

namespace {

void ReadAsTheReportDoes(const std::string& text)
{
    std::istringstream in(text);
    journal::JournalReader reader(in);
    std::size_t last = 0;
    while (auto read = reader.next()) {
        if (const auto* bad = std::get_if<journal::BadLine>(&*read)) {
            FUZZ_CHECK(bad->number > last, "bad lines numbered in order");
            FUZZ_CHECK(reader.text().size() <= journal::JournalReader::kMaxLineBytes, "line cut at the bound");
            last = bad->number;
            if (bad->tooLong) {
                break;  // as the report: the rest is not read
            }
            continue;
        }
        const journal::Line& line = std::get<journal::Line>(*read);
        FUZZ_CHECK(line.number > last, "lines numbered in order");
        FUZZ_CHECK(line.t >= journal::kMinTimeMs && line.t <= journal::kMaxTimeMs, "a time a journal holds");
        if (const auto* signals = std::get_if<journal::SignalsLine>(&line.body)) {
            for (const auto& [reg, name] : signals->names) {
                FUZZ_CHECK(reg >= journal::kFirstRegister && reg <= journal::kLastRegister, "signal names registers");
            }
        }
        last = line.number;
    }
}

void ReadAsAReplayDoes(const std::string& text)
{
    std::istringstream in(text);
    journal::RecordedPolls recorded;
    try {
        recorded = journal::ReadRecordedPolls(in, "fuzz.jsonl");
    } catch (const journal::JournalError&) {
        return;
    }
    for (const auto& [id, device] : recorded.devices) {
        std::set<std::size_t> recordLines;
        for (const journal::RecordedPoll& poll : device.polls) {
            FUZZ_CHECK(!(poll.regs && poll.refusedRecord), "registers or a refused record, not both");
            FUZZ_CHECK(poll.poll.published || (!poll.regs && !poll.refusedRecord), "records only for published polls");
            if (poll.refusedRecord) {
                FUZZ_CHECK(recordLines.insert(poll.refusedRecord->line).second, "a record for one poll");
            }
        }
        FUZZ_CHECK(device.unpairedRecords.size() <= device.records, "unpaired records are records");
        fieldsim::ReplaySettings settings;
        settings.timed = (id & 1) != 0;
        settings.fromS = 0.5;
        const std::int64_t start = device.polls.empty() ? 0 : device.polls.front().t;
        (void)fieldsim::PlanReplay(device.polls, start, !recorded.firstPollWithoutOutcome, settings);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReadAsTheReportDoes(text);
    ReadAsAReplayDoes(text);
    return 0;
}
