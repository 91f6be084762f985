// fieldsim --replay: a recorded run, written here as a real journal or a real history database,
// played back to a plain libmodbus client poll by poll.

#include "ModbusClient.h"
#include "ProgramRun.h"

#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fieldsim::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testkit::ChildProcess;
using Clock = std::chrono::steady_clock;

// Rounds are placed as offsets from this value, so expectations can be worked out in whole
// seconds. The journal without outcomes, further down, writes the same instant as a literal,
// 1797591018000, so a change here must be made there too or its SendSP lines drift away from their
// polls.
constexpr int64_t kStart = 1797591018000;  // the recording's first poll, Unix ms

// Steps of 3 give each register its own word, so comparing a whole round shows swapped or shifted
// registers. With base 100, register 50 holds 100 and register 59, at index 9, holds 127.
RegisterValues filled(uint16_t base) {
    RegisterValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(base + 3 * i);
    return values;
}

// A round's values come only from this line, because a poll line carries the outcome and no
// registers. The words stand in register order, register 50 first.
std::string sendLine(int64_t t, int device, const RegisterValues& regs) {
    std::ostringstream line;
    line << R"({"t":)" << t << R"(,"device":)" << device << R"(,"call":"SendSP","id":5156,"len":63,"regs":[)";
    // The comma goes before every word but the first, because a trailing comma would make the
    // array invalid JSON.
    for (std::size_t i = 0; i < regs.size(); ++i) line << (i ? "," : "") << regs[i];
    line << R"(],"urgent":false})" << "\n";
    return line.str();
}

// The published flag is derived from the outcome, so the two cannot contradict each other:
// "published" gives true, "exception" gives false. The extra text is pasted in unescaped just
// before the closing brace, so it must be empty or begin with a comma and hold complete members,
// as in ,"register":55.
std::string pollLine(int64_t t, int device, const std::string& outcome, const std::string& more = "") {
    return R"({"t":)" + std::to_string(t) + R"(,"device":)" + std::to_string(device) +
           R"(,"call":"poll","ms":3,"outcome":")" + outcome + R"(","published":)" +
           (outcome == "published" ? "true" : "false") + R"(,"result":0)" + more + "}\n";
}

// Device 12 polled once a second with faults that come and go; device 7 published twice.
std::string siteJournal() {
    std::string journal;
    // Device 12's rounds fall on whole seconds and device 7's half a second later, so the lines of
    // the two devices interleave and a replay has to sort them by device.
    auto at = [](int k) { return kStart + 1000 * k; };
    // This line is neither a poll nor a SendSP and lies 5 ms before the first round. The tests
    // still expect the first client poll to read 100, so it must not count as a round.
    journal += R"({"t":)" + std::to_string(kStart - 5) + R"(,"device":12,"call":"Init","index":0,"settings":{}})" "\n";
    // The SendSP line stands before its poll line here although its time is 2 ms later, while the
    // round at 3 s has them the other way round. Both must yield their values, so pairing lines by
    // looking in one direction only would lose a round.
    journal += sendLine(at(0) + 2, 12, filled(100)) + pollLine(at(0), 12, "published");
    journal += pollLine(at(0) + 500, 7, "published") + sendLine(at(0) + 501, 7, filled(700));
    // No SendSP belongs to this round, so registers 50 to 59 have to be served from the round
    // before it, base 100, until the exception at 60.
    journal += pollLine(at(1), 12, "exception",
                        R"(,"register":60,"exceptionCode":2,"exceptionName":"ILLEGAL DATA ADDRESS","requests":11)");
    journal += pollLine(at(1) + 500, 7, "published") + sendLine(at(1) + 501, 7, filled(710));
    // A held-off round made no connection and so uses up no client poll: after the exception at 1
    // s the next poll reads the 300 recorded at 3 s.
    journal += pollLine(at(2), 12, "held-off");
    journal += pollLine(at(3), 12, "published") + sendLine(at(3) + 2, 12, filled(300));  // SendSP after its poll
    journal += pollLine(at(4), 12, "no-reply", R"(,"register":52,"error":"Connection timed out")");
    journal += pollLine(at(5), 12, "closed", R"(,"register":55)");
    journal += pollLine(at(6), 12, "refused", R"(,"error":"Connection refused")");
    journal += sendLine(at(7) + 2, 12, filled(500)) + pollLine(at(7), 12, "published");
    journal += pollLine(at(8), 12, "connect-timeout");
    journal += sendLine(at(9) + 2, 12, filled(600)) + pollLine(at(9), 12, "published");
    return journal;
}

// "values N" with N register 50's word, "fail R <error text>" or "refused".
std::string seen(uint16_t port) {
    const Poll poll = pollDevice(port, milliseconds(300));
    // Refusal is tested before the register, so a refused poll yields the bare word whatever
    // register the poll reports. Only the first word is shown otherwise, which is why the rounds
    // of one device use different bases.
    if (poll.error == ECONNREFUSED) return "refused";
    if (poll.failedRegister != 0) return "fail " + std::to_string(poll.failedRegister) + " " + modbus_strerror(poll.error);
    return "values " + std::to_string(poll.values[0]);
}

// Builds the text exactly as seen() does, with the library's own wording for the error, so the two
// strings compare equal on a platform that words its errors differently.
std::string failure(int reg, int error) { return "fail " + std::to_string(reg) + " " + modbus_strerror(error); }

// Polls every 20 ms while the port refuses; returns how many polls were refused and the next poll's view.
std::pair<int, std::string> pollThroughRefusal(uint16_t port) {
    // Stays 0 when the first poll already gets through, which is how a caller notices that no
    // refusal took place. A port that never opens ends the loop after 250 pauses of 20 ms, at
    // least 5 s, with the view still "refused".
    int refused = 0;
    std::string view = seen(port);
    for (int attempt = 0; attempt < 250 && view == "refused"; ++attempt) {
        ++refused;
        std::this_thread::sleep_for(milliseconds(20));
        view = seen(port);
    }
    // The poll that got through has already used up the next recorded round, so its view is handed
    // back; a caller that polled again for it would read the round after.
    return {refused, view};
}

// The ports and notes were read from this child's output, so they mean something only while it
// runs. Owning it through a unique_ptr lets the struct be returned by value and lets a test drop
// the child early.
struct Replay {
    std::unique_ptr<ChildProcess> child;
    std::vector<std::string> notes;
    std::vector<Endpoint> devices;
};

Replay startReplay(const std::string& path, std::vector<std::string> args, std::size_t devices) {
    // The program and its mode go in front of the caller's options. The arguments were taken by
    // value, so the caller's list stays as it was.
    args.insert(args.begin(), {kProgram, "--replay", path});
    Replay replay;
    replay.child = std::make_unique<ChildProcess>(args);
    replay.devices = listeningLines(*replay.child, devices, &replay.notes);
    return replay;
}

// Looks for the text anywhere inside a single note, so an expectation may leave out what surrounds
// it, but text spread over two notes is not found.
bool mentions(const std::vector<std::string>& notes, const std::string& text) {
    for (const std::string& note : notes) {
        if (note.find(text) != std::string::npos) return true;
    }
    return false;
}

// Client polls move this replay on, so the test has to poll in the recorded order: 100, the
// exception, 300, the timeout at 52, the reset at 55, a refusal, 500, a refusal, 600, then the
// end. One extra poll anywhere shifts every later expectation by a round.
TEST(FieldsimReplay, EachPollServesTheRecordedRoundAndItsFailureAtTheRecordedRegister) {
    const TempFile journal("replay.jsonl", siteJournal());
    Replay replay = startReplay(journal.path(), {"--device", "12", "--speed", "10"}, 1);
    ASSERT_EQ(replay.devices.size(), 1u);
    EXPECT_EQ(replay.devices[0].suffix, " (device 12)");
    EXPECT_TRUE(mentions(replay.notes, "device 12: 1 held-off poll(s) made no connection")) << replay.child->out();
    EXPECT_TRUE(mentions(replay.notes, "device 12: connect-timeout is served as refused"));
    const uint16_t port = replay.devices[0].port;

    // The first poll is needed only as text and the second as a whole Poll, and the lambda keeps
    // them in that order. EXPECT is used inside it because a fatal ASSERT cannot stand in a
    // function that returns a value.
    const Poll exception = [&] {
        EXPECT_EQ(seen(port), "values 100");
        return pollDevice(port);
    }();
    EXPECT_EQ(exception.failedRegister, 60);
    EXPECT_EQ(exception.error, EMBXILADD);
    // Index 9 is register 59, the last one before the failure at 60, and must read 100 + 3 * 9 =
    // 127.
    EXPECT_EQ(exception.values[9], filled(100)[9]);  // registers before the failure keep the last values
    // A recorded no-reply reaches the client as its own timeout, here after 300 ms, and a recorded
    // close as a connection reset, each at the recorded register.
    const std::string inOrder[] = {"values 300", failure(52, ETIMEDOUT), failure(55, ECONNRESET)};
    for (const std::string& expected : inOrder) EXPECT_EQ(seen(port), expected);

    // A refusal lasts for a stretch of time, not for one poll, so the number of 20 ms polls that
    // fall into it varies and only a minimum of one is required.
    const auto refusedThenOpen = pollThroughRefusal(port);
    EXPECT_GE(refusedThenOpen.first, 1);
    EXPECT_EQ(refusedThenOpen.second, "values 500");
    const auto timedOutThenOpen = pollThroughRefusal(port);
    EXPECT_GE(timedOutThenOpen.first, 1);
    EXPECT_EQ(timedOutThenOpen.second, "values 600");
    EXPECT_EQ(seen(port), "refused");  // the recording is over
}

// Device 12 comes first in the journal yet device 7 must get the first port, so the order is by id
// and not by appearance. Device 7 has two rounds, so its third and fourth polls read 700 and 710
// only if the recording starts over.
TEST(FieldsimReplay, EveryDeviceGetsItsOwnPortInDeviceOrderAndLoops) {
    const TempFile journal("replay_all.jsonl", siteJournal());
    Replay replay = startReplay(journal.path(), {"--loop"}, 2);
    ASSERT_EQ(replay.devices.size(), 2u);
    EXPECT_EQ(replay.devices[0].suffix, " (device 7)");
    EXPECT_EQ(replay.devices[1].suffix, " (device 12)");
    EXPECT_NE(replay.devices[0].port, replay.devices[1].port);
    for (const char* expected : {"values 700", "values 710", "values 700", "values 710"}) {
        EXPECT_EQ(seen(replay.devices[0].port), expected);
    }
    // Four polls of device 7 have gone by, yet device 12 is still at its first round: each device
    // advances by its own polls alone.
    EXPECT_EQ(seen(replay.devices[1].port), "values 100");
}

TEST(FieldsimReplay, FromAndToKeepOnlyThePollsInThatSpan) {
    const TempFile journal("replay_span.jsonl", siteJournal());
    // The span runs from 2.5 s to 5.5 s and keeps the rounds at 3, 4 and 5 s. Bounds on the half
    // second stay clear of the rounds, so neither inclusive ends nor a zero point 5 ms earlier, at
    // the Init line, would change the result.
    Replay replay = startReplay(journal.path(), {"--device", "12", "--from", "2.5", "--to", "5.5"}, 1);
    ASSERT_EQ(replay.devices.size(), 1u);
    const uint16_t port = replay.devices[0].port;
    for (const std::string& expected : {std::string("values 300"), failure(52, ETIMEDOUT), failure(55, ECONNRESET)}) {
        EXPECT_EQ(seen(port), expected);
    }
    // The refusal recorded at 6 s lies outside the span, so this one comes from the replay having
    // run out of rounds.
    EXPECT_EQ(seen(port), "refused");
}

TEST(FieldsimReplay, TimedServesThePollRecordedNearestInTime) {
    std::string journal;
    // Rounds 2 s apart change over at their midpoints, 1 s and 3 s of recorded time, and the last
    // one holds for another half interval, to 5 s. Speed 2 halves these to 0.5, 1.5 and 2.5 s.
    const int64_t times[] = {kStart, kStart + 2000, kStart + 4000};
    for (std::size_t i = 0; i < std::size(times); ++i) {
        journal += pollLine(times[i], 9, "published") + sendLine(times[i] + 1, 9, filled(static_cast<uint16_t>(10 * i)));
    }
    const TempFile file("replay_timed.jsonl", journal);
    Replay replay = startReplay(file.path(), {"--timed", "--speed", "2"}, 1);
    ASSERT_EQ(replay.devices.size(), 1u);

    // At speed 2: the first round for 0.5 s, the second until 1.5 s, the third until 2.5 s, then the end.
    std::vector<std::string> spans;
    int firstSpanPolls = 0;
    const auto begin = Clock::now();
    // Polling goes on past the 2.5 s end so that the final refusal is sampled too.
    while (Clock::now() - begin < milliseconds(3200)) {
        const std::string now = seen(replay.devices[0].port);
        // Only changes are kept, so the number of polls in a span does not matter, while a reset
        // or timeout at a changeover would add an entry and fail the comparison.
        if (spans.empty() || spans.back() != now) spans.push_back(now);
        if (spans.size() == 1) ++firstSpanPolls;
        std::this_thread::sleep_for(milliseconds(40));
    }
    EXPECT_EQ(spans, (std::vector<std::string>{"values 0", "values 10", "values 20", "refused"}));
    EXPECT_GT(firstSpanPolls, 1);  // in order, the second poll would already read the second round
}

// The port closes at the end while polls keep coming: a connection the kernel completed before that
// is served the last round, never reset.
TEST(FieldsimReplay, TimedEndServesTheConnectionsAlreadyMade) {
    // Rounds 200 ms apart, played at recorded speed, end after about 0.5 s by the same midpoint
    // rule, well inside the 1.5 s for which the pollers run.
    std::string journal;
    for (int64_t k = 0; k < 3; ++k) journal += pollLine(kStart + 200 * k, 9, "published") + sendLine(kStart + 200 * k + 1, 9, filled(static_cast<uint16_t>(10 * k)));
    const TempFile file("replay_timed_end.jsonl", journal);
    Replay replay = startReplay(file.path(), {"--timed"}, 1);
    ASSERT_EQ(replay.devices.size(), 1u);

    // Sized once, before any thread starts, because each thread keeps a reference to its own
    // element and growing the vector would leave those dangling. No lock is needed: no two threads
    // share an element, and the results are read after the joins.
    std::vector<std::vector<std::string>> seenBy(4);
    std::vector<std::thread> pollers;
    for (auto& outcomes : seenBy) {
        pollers.emplace_back([&outcomes, port = replay.devices[0].port] {
            // Besides the time limit, the count of 20000 bounds the memory used, since refusals
            // can come back very quickly once the port is closed.
            const auto begin = Clock::now();
            while (Clock::now() - begin < milliseconds(1500) && outcomes.size() < 20000) outcomes.push_back(seen(port));
        });
    }
    for (std::thread& poller : pollers) poller.join();
    std::size_t refused = 0;
    for (const auto& outcomes : seenBy) {
        for (const std::string& outcome : outcomes) {
            // A search limited to position 0 tests for a prefix, so any "fail" view, whether reset
            // or timeout, stops the test here and prints itself.
            ASSERT_TRUE(outcome == "refused" || outcome.rfind("values ", 0) == 0) << outcome;
            refused += outcome == "refused";
        }
    }
    EXPECT_GT(refused, 0u);  // the end was reached while polling
}

// A failed ASSERT leaves only this helper, not the test that called it. If creating the table
// fails, preparing the insert fails next, and that assertion does stop the test.
void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

TEST(FieldsimReplay, HistoryDatabaseReplaysValuesOnlyAndSaysSoFirst) {
    const std::string path = ::testing::TempDir() + "fieldsim_" + std::to_string(::getpid()) + "_history.db";
    // A database left under the same name would make CREATE TABLE fail, so it is removed first.
    // The process id in the name keeps parallel runs apart.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE records(id INTEGER PRIMARY KEY, device INTEGER NOT NULL, t INTEGER NOT NULL, data BLOB NOT NULL)");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records(device, t, data) VALUES(?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
    // One prepared statement serves every row, and it must be reset after each step before it can
    // be bound again. SQLITE_TRANSIENT makes SQLite copy the blob, since the vector ends with the
    // call while the binding stays on the statement.
    auto add = [&](int device, int64_t t, std::vector<uint8_t> data) {
        sqlite3_bind_int(insert, 1, device);
        sqlite3_bind_int64(insert, 2, t);
        sqlite3_bind_blob(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    };
    // Builds the 63-byte layout: data id in bytes 0 to 3, 26 register words in bytes 4 to 55,
    // device time from byte 56, all low byte first. Register 50 holding 0x1234 becomes 0x34 at
    // byte 4 and 0x12 at byte 5.
    auto record = [](uint32_t dataId, const RegisterValues& regs) {
        std::vector<uint8_t> data(63);
        for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<uint8_t>(dataId >> (8 * i));
        for (std::size_t i = 0; i < regs.size(); ++i) {
            data[4 + 2 * i] = static_cast<uint8_t>(regs[i]);
            data[5 + 2 * i] = static_cast<uint8_t>(regs[i] >> 8);
        }
        data[56] = 0xEA;  // device time: year 2026, little-endian
        data[57] = 0x07;
        return data;
    };
    add(5, kStart, record(5, filled(0x1234)));
    add(5, kStart + 1000, std::vector<uint8_t>(10, 0));  // not a record
    add(5, kStart + 2000, record(5, filled(0x4321)));
    add(5, kStart + 3000, record(5, filled(77)));
    // The statement is finalized first because sqlite3_close refuses to close a connection that
    // still has one. Both come before the program is started on the file.
    sqlite3_finalize(insert);
    sqlite3_close(db);

    Replay replay = startReplay(path, {}, 1);
    ASSERT_EQ(replay.devices.size(), 1u);
    ASSERT_FALSE(replay.notes.empty());
    // Checked at index 0 and not through mentions(), because this notice has to come before every
    // other note.
    EXPECT_NE(replay.notes[0].find("history database records no poll outcomes: replaying values only"),
              std::string::npos)
        << replay.notes[0];
    EXPECT_TRUE(mentions(replay.notes, "1 record(s) not 63 bytes long"));
    EXPECT_EQ(replay.devices[0].suffix, " (device 5)");
    // The first two bases have different high and low bytes, so swapped bytes would show. The
    // 10-byte row between them must take up no poll.
    const RegisterValues expected[] = {filled(0x1234), filled(0x4321), filled(77)};
    for (const RegisterValues& values : expected) {
        const Poll poll = pollDevice(replay.devices[0].port);
        ASSERT_EQ(poll.failedRegister, 0) << modbus_strerror(poll.error);
        EXPECT_EQ(poll.values, values);  // every register, byte order included
    }
    replay.child.reset();
    std::remove(path.c_str());
}

TEST(FieldsimReplay, JournalWithoutOutcomesReplaysPublishedValuesOnly) {
    // These poll lines have no outcome member. The middle one was not published and has no values,
    // so it is passed over and the client reads 40 and then 41.
    const std::string old =
        R"({"t":1797591018000,"device":3,"call":"poll","ms":2,"published":true,"result":0})" "\n" +
        sendLine(kStart + 1, 3, filled(40)) +
        R"({"t":1797591019000,"device":3,"call":"poll","ms":2000,"published":false,"result":0})" "\n" +
        R"({"t":1797591021000,"device":3,"call":"poll","ms":2,"published":true,"result":0})" "\n" +
        sendLine(kStart + 3001, 3, filled(41));
    const TempFile journal("replay_old.jsonl", old);
    Replay replay = startReplay(journal.path(), {}, 1);
    ASSERT_EQ(replay.devices.size(), 1u);
    EXPECT_TRUE(mentions(replay.notes, "no poll outcomes: published values only")) << replay.child->out();
    EXPECT_EQ(seen(replay.devices[0].port), "values 40");
    EXPECT_EQ(seen(replay.devices[0].port), "values 41");
}

TEST(FieldsimReplay, UnusableRecordingsAreUsageErrors) {
    const TempFile journal("replay_errors.jsonl", siteJournal());
    const TempFile broken("replay_broken.jsonl", pollLine(kStart, 1, "refused") + "not json\n{}\n");
    const TempFile incomplete("replay_incomplete.jsonl", "{\"t\":1,\"device\":1,\"call\":\"poll\"}\n");
    const TempFile empty("replay_empty.jsonl", "{\"t\":1,\"device\":1,\"call\":\"Init\"}\n");
    // A pcap file header (little-endian, microseconds, Ethernet) and no packet.
    const TempFile capture("replay_empty.pcap", std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) +
                                                     std::string(8, '\0') + std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8));
#ifdef RIZODAR7_CAPTURES
    // A build that reads captures gets beyond the file type, so its message is only required to
    // name the file.
    const char* const kCaptureRefusal = "replay_empty.pcap";
#else
    const char* const kCaptureRefusal = "is a packet capture; this build reads no packet captures";
#endif
    // Removed beforehand, so that a file found after the loop can only have been written by one of
    // these cases.
    const std::string config = ::testing::TempDir() + "fieldsim_refused_config.json";
    std::remove(config.c_str());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    // The number cases expect the argument back as typed, "nan" or "NaN". NaN compares false with
    // everything, so a plain range check would let it through. The list of data ids is too long by
    // one because the journal holds two devices, 7 and 12.
    const Case cases[] = {
        {"device not recorded", {"--replay", journal.path(), "--device", "99"}, "(devices: 7, 12)"},
        {"broken line", {"--replay", broken.path()}, ":2: not valid JSON"},
        {"poll line without its members", {"--replay", incomplete.path()}, ":1: poll: \"published\": missing"},
        {"no poll lines", {"--replay", empty.path()}, "no poll lines"},
        {"missing file", {"--replay", ::testing::TempDir() + "fieldsim_no_such_journal"}, "cannot be read"},
        {"nothing in the span", {"--replay", journal.path(), "--from", "100"}, "nothing to replay"},
        {"--from NaN", {"--replay", journal.path(), "--from", "nan"}, "--from: expected a finite number, got nan"},
        {"--to NaN", {"--replay", journal.path(), "--to", "NaN"}, "--to: expected a finite number, got NaN"},
        {"--speed NaN", {"--replay", journal.path(), "--speed", "nan"}, "--speed: expected a finite number, got nan"},
        {"--speed infinite", {"--replay", journal.path(), "--speed", "inf"}, "--speed: expected a finite number, got inf"},
        {"--device neither id nor address", {"--replay", journal.path(), "--device", "box7"}, "expected a data id"},
        {"--device address of a journal", {"--replay", journal.path(), "--device", "10.1.2.3:502"},
         "--device 10.1.2.3:502 is no data id of"},
        {"--write-config over the recording", {"--replay", journal.path(), "--write-config", journal.path()},
         "is the same file as the input"},
        {"--write-config a folder", {"--replay", journal.path(), "--write-config", ::testing::TempDir()}, "is a folder"},
        {"--data-ids not one per device", {"--replay", journal.path(), "--write-config", config, "--data-ids", "1,2,3"},
         "--data-ids gives 3 data id(s) for 2 replayed device(s)"},
        {"--data-ids twice the same", {"--replay", journal.path(), "--write-config", config, "--data-ids", "4,4"},
         "data id 4 is given twice"},
        {"a packet capture", {"--replay", capture.path()}, kCaptureRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome result = run(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Exactly one newline means a single line of error, so a usage text or a second message
        // printed along with it fails the case.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(std::ifstream(config).is_open()) << "a config written for a replay that never started";
}

// --write-config of a journal: its devices on the replay's ports, with the journal's data ids, at
// the journal's pace at the replay's speed.
TEST(FieldsimReplay, WrittenConfigPollsTheReplayedDevicesWithTheirDataIds) {
    const TempFile journal("replay_config.jsonl", siteJournal());
    const std::string config = ::testing::TempDir() + "fieldsim_written_config.json";
    std::remove(config.c_str());
    Replay replay = startReplay(journal.path(), {"--port", "0", "--speed", "4", "--write-config", config}, 2);
    ASSERT_EQ(replay.devices.size(), 2u);
    // Read as soon as the listening lines have arrived, which requires the program to have
    // finished the config before it announces its ports.
    std::ifstream file(config);
    Json::Value written;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), file, &written, nullptr));
    EXPECT_DOUBLE_EQ(written["period"].asDouble(), 0.25) << "polls a second apart, replayed 4 times as fast";
    ASSERT_EQ(written["devices"].size(), 2u);
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Json::Value& device = written["devices"][i];
        EXPECT_EQ(device["dataId"].asUInt(), i == 0 ? 7u : 12u);
        EXPECT_EQ(device["ip"].asString(), "127.0.0.1");
        EXPECT_EQ(device["port"].asUInt(), replay.devices[i].port);
        EXPECT_FALSE(device.isMember("captured"));
        // Both checks are needed, because a missing member reads as null and empty() is true for
        // null as well.
        EXPECT_TRUE(device["settings"].isObject() && device["settings"].empty());
    }
    std::remove(config.c_str());
}

}  // namespace
}  // namespace fieldsim::test
