// Every reader of a recorded run (devhost report, run --expect, fieldsim --replay; devhost history
// and fieldsim's reading of a history database) refuses what no journal holds the same way: with
// the file, the line or row, and the reason, never an abort, a hang or a value cut to fit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Recording.h"
#include "expect/ExpectRecording.h"
#include "history/HistoryStore.h"
#include "report/RunJournal.h"
#include "testkit/TempDir.h"

namespace {

// Writes faulty journals and history databases to a temporary folder and passes each path to
// several readers, to check that they refuse it in matching words. A Reader wraps one entry point
// as a function that takes a path and drops the result, and Refusal turns the exception it throws
// into text to search. The last test looks at what two of the readers return instead, since a
// refused SendSP line does not stop them.
struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
};

const Reader kJournalReaders[] = {
    {"report", [](const std::string& path) { devhost::report::ReadRunJournal(path); }},
    {"--expect", [](const std::string& path) { devhost::ReadExpectedRun(path); }},
    {"--replay", [](const std::string& path) { fieldsim::ReadRecording(path); }},
};

// What the reader said, or "" when it read the file.
std::string Refusal(const Reader& reader, const std::string& path)
{
    // Only exceptions derived from std::exception become text; another type would escape into the
    // test. A reader that accepts the file yields "", in which no expected reason is found, so
    // acceptance fails the checks.
    try {
        reader.read(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

const std::string kPoll = R"("call":"poll","published":true,"ms":1,"outcome":"published")";

TEST(RecordingReaders, AJournalLineNoJournalHoldsIsRefusedWithItsLineAndReason)
{
    const testkit::TempDir dir("recording-readers");
    // The extreme times catch conversions that would hide the fault: 2^64-1 cast to a signed
    // 64-bit integer becomes -1, a time within the range. INT64_MAX fits the type but lies beyond
    // 8640000000000000. The 100000 open brackets go far past the limit of 1024, where a parser
    // that recursed without a bound could exhaust the stack.
    const struct {
        const char* name;
        std::string line;
        std::string reason;
    } cases[] = {
        {"t a string", R"({"t":"5","device":1,)" + kPoll + "}", R"("t": expected an integer)"},
        {"ms a string", R"({"t":5,"device":1,"call":"poll","published":true,"ms":"1","outcome":"published"})",
         R"(poll: "ms": expected an integer)"},
        {"outcome an object", R"({"t":5,"device":1,"call":"poll","published":true,"ms":1,"outcome":{}})",
         R"(poll: "outcome": expected a string)"},
        {"published yes", R"({"t":5,"device":1,"call":"poll","published":"yes","ms":1,"outcome":"published"})",
         R"(poll: "published": expected true or false)"},
        {"t 1e300", R"({"t":1e300,"device":1,)" + kPoll + "}", R"("t": expected an integer -8640000000000000..)"},
        {"t 2^64-1", R"({"t":18446744073709551615,"device":1,)" + kPoll + "}", R"("t": expected an integer)"},
        {"t INT64_MIN", R"({"t":-9223372036854775808,"device":1,)" + kPoll + "}",
         R"("t": expected an integer -8640000000000000..8640000000000000)"},
        {"t INT64_MAX", R"({"t":9223372036854775807,"device":1,)" + kPoll + "}", R"("t": expected an integer)"},
        {"t 1e999", R"({"t":1e999,"device":1,)" + kPoll + "}", "not valid JSON at column 6: '1e999' is not a number"},
        {"t NaN", R"({"t":NaN,"device":1,)" + kPoll + "}", "not valid JSON at column 6"},
        {"nested deeply", R"({"t":5,"device":1,"call":"Init","settings":)" + std::string(100000, '[') + "}",
         "not valid JSON: nested deeper than 1024 levels"},
    };
    for (const auto& c : cases) {
        // The case name becomes the file name, so names must be unique and contain no slash.
        const std::string path = dir.write(std::string(c.name) + ".jsonl", c.line + "\n");
        for (const Reader& reader : kJournalReaders) {
            SCOPED_TRACE(std::string(c.name) + ", " + reader.name);
            const std::string said = Refusal(reader, path);
            EXPECT_NE(said.find(path), std::string::npos) << said;
            // The report names "line 1", the others "PATH:1".
            EXPECT_TRUE(said.find(path + ":1: " + c.reason) != std::string::npos ||
                        said.find("line 1: " + c.reason) != std::string::npos)
                << said;
        }
    }
}

TEST(RecordingReaders, AFolderAndAnEndlessLineReadTheSameToEveryReader)
{
    const testkit::TempDir dir("recording-readers");
    const std::string folder = dir.path("a-folder");
    // The folder has to exist, or the readers would meet a missing path instead of a folder.
    std::filesystem::create_directory(folder);
    for (const Reader& reader : kJournalReaders) {
        SCOPED_TRACE(reader.name);
        EXPECT_NE(Refusal(reader, folder).find(folder + ": is a folder, not a journal file"), std::string::npos)
            << Refusal(reader, folder);
        // /dev/zero never ends: the reader stops at the bound of the first line.
        const std::string said = Refusal(reader, "/dev/zero");
        EXPECT_NE(said.find("/dev/zero:1: longer than 16777216 bytes"), std::string::npos) << said;
    }
}

// A history database with the given rows (device, t as SQL literals) of one 63-byte record each.
std::string HistoryWith(const testkit::TempDir& dir, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& rows)
{
    const std::string path = dir.path(name + ".db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The columns are declared INTEGER, but SQLite keeps text that does not look like a number as
    // text. That is how 'seven' gets into the device column.
    std::string sql =
        "CREATE TABLE records(id INTEGER PRIMARY KEY, device INTEGER NOT NULL, t INTEGER NOT NULL, data BLOB NOT "
        "NULL);";
    // The ids are assigned as the rows go in, starting at 1 in the new table, so the second pair
    // becomes record id 2. The values are pasted in as SQL, so text must bring its own quotes.
    for (const auto& [device, t] : rows) {
        sql += "INSERT INTO records(device, t, data) VALUES(" + device + ", " + t + ", zeroblob(63));";
    }
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before the path is returned, so the readers open a finished file that no connection
    // still holds.
    sqlite3_close(db);
    return path;
}

TEST(RecordingReaders, AHistoryRowWithAnIdOrTimeNoJournalHoldsIsRefusedWithTheRow)
{
    const testkit::TempDir dir("recording-readers");
    const Reader readers[] = {
        {"history",
         [](const std::string& path) {
             devhost::HistoryStore(path, devhost::HistoryStore::Mode::ReadOnly).list(std::nullopt, 0);
         }},
        {"--replay", [](const std::string& path) { fieldsim::ReadRecording(path); }},
    };
    // Device 2^32+1 cut to 32 bits would be 1, the device of the good row, and -1 would become
    // 4294967295. Either would pass as a valid device, so the message must show the number as
    // stored.
    const struct {
        const char* name;
        std::string device;
        std::string t;
        std::string reason;
    } cases[] = {
        {"device 2^32+1", "4294967297", "1", "device 4294967297 is outside 0..4294967295"},
        {"device -1", "-1", "1", "device -1 is outside 0..4294967295"},
        {"device text", "'seven'", "1", "device and t must be integers"},
        {"t INT64_MIN", "1", "-9223372036854775808", "t -9223372036854775808 is outside the times a journal holds"},
        {"t INT64_MAX", "1", "9223372036854775807", "t 9223372036854775807 is outside the times a journal holds"},
    };
    for (const auto& c : cases) {
        // The bad row comes second, after one that reads.
        const std::string path = HistoryWith(dir, c.name, {{"1", "1797591018440"}, {c.device, c.t}});
        for (const Reader& reader : readers) {
            SCOPED_TRACE(std::string(c.name) + ", " + reader.name);
            const std::string said = Refusal(reader, path);
            EXPECT_NE(said.find(path), std::string::npos) << said;
            // Naming id 2 proves that the good first row was not blamed.
            EXPECT_NE(said.find("record id 2: " + c.reason), std::string::npos) << said;
        }
    }
    // The times a journal holds at both ends read, before 1970 too.
    const std::string edges = HistoryWith(dir, "edges", {{"4294967295", "-8640000000000000"}, {"0", "8640000000000000"}});
    // Both rows come back, so these arguments to list() leave neither of them out. The earlier row
    // was also inserted first, so the checks below do not tell ordering by time from ordering by
    // id.
    const auto stored = devhost::HistoryStore(edges, devhost::HistoryStore::Mode::ReadOnly).list(std::nullopt, 0);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].device, 4294967295u);
    EXPECT_EQ(stored[0].timeMs, -8640000000000000);
    EXPECT_EQ(fieldsim::ReadRecording(edges).devices.count(4294967295u), 1u);
}

// A SendSP line whose "regs" are 25 words, between two that read: its poll serves no registers
// and says which line it lacks, and the polls around it keep their own.
TEST(RecordingReaders, ARefusedSendSPMarksItsOwnPollAndShiftsNoOther)
{
    const testkit::TempDir dir("recording-readers");
    std::string journal;
    for (int k = 1; k <= 3; ++k) {
        std::string regs;
        for (int i = 0; i < (k == 2 ? 25 : 26); ++i) {
            regs += (i ? "," : "") + std::to_string(k);
        }
        const std::string t = std::to_string(1797591018000 + 1000 * k);
        journal += R"({"t":)" + t + R"(,"device":1,"call":"SendSP","len":63,"regs":[)" + regs + "]}\n";
        journal += R"({"t":)" + t + R"(,"device":1,)" + kPoll + "}\n";
    }
    const std::string path = dir.write("refused.jsonl", journal);

    const fieldsim::Recording replay = fieldsim::ReadRecording(path);
    const std::vector<fieldsim::RecordedPoll>& polls = replay.devices.at(1);
    ASSERT_EQ(polls.size(), 3u);
    // Guards the dereferences below. The middle poll is left out, as it must have no registers.
    ASSERT_TRUE(polls[0].regs && polls[2].regs);
    EXPECT_EQ((*polls[0].regs)[0], 1);
    EXPECT_FALSE(polls[1].regs.has_value());
    EXPECT_EQ((*polls[2].regs)[0], 3);
    ASSERT_EQ(replay.notes.size(), 1u);
    EXPECT_NE(replay.notes[0].find("the poll of line 4 serves the values before: its SendSP record is unreadable (" +
                                   path + ":3: SendSP: \"regs\": expected 26 integers"),
              std::string::npos)
        << replay.notes[0];

    // The same file through the other reader: it must also keep three polls and leave only the
    // second without registers.
    const devhost::ExpectedRun expected = devhost::ReadExpectedRun(path);
    const std::vector<devhost::PollRecord>& compared = expected.devices.at(1);
    ASSERT_EQ(compared.size(), 3u);
    EXPECT_EQ((*compared[0].regs)[0], 1);
    EXPECT_FALSE(compared[1].regs.has_value());
    EXPECT_EQ((*compared[2].regs)[0], 3);
    ASSERT_EQ(expected.notes.size(), 1u);
    EXPECT_NE(expected.notes[0].find(path + ":3: SendSP: \"regs\""), std::string::npos) << expected.notes[0];
    // Polls are counted from 1 in the note, so poll 2 is compared[1]. Its outcome can still be
    // compared, because only its record was refused.
    EXPECT_NE(expected.notes[0].find("device 1, poll 2 (line 4) is compared by its outcome only"), std::string::npos)
        << expected.notes[0];
}

}  // namespace
