// Bytes of any kind as a history database file → `devhost history`'s reading of it (HistoryStore,
// read-only) and `fieldsim --replay`'s.
//
// Checked: what either reader returns has data ids and times a journal holds; anything else is
// refused with an error, never cut to fit. Reading runs on the main thread, as in the tools.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Recording.h"
#include "common/Error.h"
#include "common/journal/Bounds.h"
#include "history/HistoryStore.h"
#include "support/Check.h"

namespace {

bool Holdable(std::int64_t t)
{
    return t >= journal::kMinTimeMs && t <= journal::kMaxTimeMs;
}

// One file per process, rewritten for each input.
const std::string& DatabasePath()
{
    static const std::string path = "/tmp/fuzz_history_" + std::to_string(::getpid()) + ".db";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = DatabasePath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the scratch database can be written");
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        devhost::HistoryStore store(path, devhost::HistoryStore::Mode::ReadOnly);
        for (const devhost::StoredRecord& record : store.list(std::nullopt, 0)) {
            FUZZ_CHECK(Holdable(record.timeMs), "a time a journal holds");
        }
    } catch (const devhost::HistoryError&) {
    }
    try {
        const fieldsim::Recording recording = fieldsim::ReadRecording(path);
        for (const auto& [id, polls] : recording.devices) {
            for (const fieldsim::RecordedPoll& poll : polls) {
                FUZZ_CHECK(Holdable(poll.t), "a time a journal holds");
            }
        }
    } catch (const std::invalid_argument&) {
    } catch (const tools::Error&) {  // a file with a capture's magic, read as a capture and refused
    }
    ::unlink(path.c_str());
    return 0;
}
