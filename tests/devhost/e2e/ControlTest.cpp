// Requests while devices run: control and cache lines on standard input, the config's schedule,
// and stopping by signal.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

// The same number is written out as 12 in the stdin lines and expected outputs below, so a change
// here has to be made in those strings too.
constexpr unsigned int kDevice = 12;

// Each test gets its own workspace, simulator and config, but no running devhost: a test calls
// start() when it wants to talk to a live process, or runs devhost to its end by itself.
class DevhostInteractive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator has to be started first, because the config carries its port. Its
        // registers begin at 300 and go up by 2, and the period of 0.05 s lets a test see many
        // polls in a short time.
        sim = StartSimulator(Ramp(300, 2));
        config = ws.write("devices.json", ConfigText({{kDevice, sim->port()}}, ws.path(""), 0.05));
    }

    // Returns once the record line has been printed twice, so callers may count on at least two
    // published polls before they write to stdin or send a signal. The check is an EXPECT because
    // gtest's ASSERT macros need a function returning void; after a timeout the child is still
    // returned and the test goes on, already failed.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"run", config, "--journal", journal};
        args.insert(args.end(), extra.begin(), extra.end());
        auto child = StartDevhost(args);
        EXPECT_TRUE(child->waitForOutput("device 12  record 5156", 2, kRunTimeout)) << child->out() << child->err();
        return child;
    }

    // Declared before the other members because journal's initializer calls ws.path(), and so that
    // the workspace is destroyed after them.
    Workspace ws;
    std::unique_ptr<fieldsim::Server> sim;
    std::string config;
    std::string journal = ws.path("j.jsonl");
};

TEST_F(DevhostInteractive, Control320OnStdinHoldsOffPolling)
{
    auto child = start();
    const std::string text = R"({"signal_id":"a"})";
    child->writeStdin("control 12 320 " + text + "\n");
    // The reply shows that the request was carried out, with the text echoed unchanged, before any
    // later polls are counted.
    ASSERT_TRUE(child->waitForOutput("control 320 " + text + " -> result 0", 1, kRunTimeout)) << child->out();
    // Several periods' worth of polls after the request.
    ASSERT_TRUE(WaitForJournal(journal, kDevice, "poll", 6, "control"));
    child->writeStdin("quit\n");
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();

    const auto lines = ReadJournal(journal);
    // The position of this line splits the journal into before and after; the loop below compares
    // iterators, so both have to come from the same vector.
    const auto control = std::find_if(lines.begin(), lines.end(),
                                      [](const auto& l) { return l["call"].asString() == "control"; });
    ASSERT_NE(control, lines.end());
    EXPECT_EQ((*control)["code"].asInt(), 320);
    EXPECT_EQ((*control)["result"].asInt(), 0);
    int publishedBefore = 0;
    int pollsAfter = 0;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if ((*it)["call"].asString() != "poll") {
            continue;
        }
        // The control line itself never gets here, since its call is not "poll".
        if (it < control) {
            publishedBefore += (*it)["published"].asBool() ? 1 : 0;
        } else {
            ++pollsAfter;
            EXPECT_FALSE((*it)["published"].asBool()) << "a poll published after control 320";
            EXPECT_EQ((*it)["outcome"].asString(), "held-off");
            EXPECT_EQ((*it)["requests"].asInt(), 0);
            EXPECT_FALSE((*it).isMember("error"));
        }
    }
    // One line when the hold begins; held-off polls are no failures.
    EXPECT_EQ(LinesWith(child->out(), "device 12  held off by control 320 until ").size(), 1u) << child->out();
    EXPECT_TRUE(LinesWith(child->out(), "device 12  down:").empty()) << child->out();
    EXPECT_NE(child->out().find(" round(s) published, 0 failed poll(s) of "), std::string::npos) << child->out();
    EXPECT_GE(publishedBefore, 2);
    EXPECT_GE(pollsAfter, 6);
    // The plugin handed the request on to the host with its text.
    const auto forwarded = Select(lines, kDevice, "DeviceIoControl");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0]["code"].asInt(), 320);
    // The length is that of the text alone, 17 bytes for {"signal_id":"a"}, with no terminating
    // NUL counted.
    EXPECT_EQ(forwarded[0]["inLen"].asUInt(), text.size());
}

TEST_F(DevhostInteractive, CacheLineIsLoadedAndBadLinesAreExplained)
{
    auto child = start();
    // These registers start at 60000, far from the simulator's 300, so a SendSP that carries them
    // can be told from one made by a poll.
    const auto stored = Ramp(60000, 11);
    const auto record = MakeRecord(kDevice, stored, 2024, 5, 6, 7, 8, 9);
    child->writeStdin("cache 12 " + Hex(record) + "\n");
    // Two bytes of valid hex, but too short for a record: the line is understood and the load
    // itself returns 0. The next two lines fail earlier, one on its command and one on its device.
    child->writeStdin("cache 12 abcd\n");
    child->writeStdin("bogus 1 2\n");
    child->writeStdin("control 99 310 {}\n");
    // Only the short cache line is waited for; the other messages are looked for after the exit,
    // when the output is complete.
    ASSERT_TRUE(child->waitForOutput("LoadFromCache(2 bytes from standard input) -> 0", 1, kRunTimeout))
        << child->out();
    child->writeStdin("quit\n");
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();

    // 63 bytes are 4 of device id, 52 for 26 registers and 7 of date and time, as MakeRecord lays
    // them out.
    EXPECT_NE(child->out().find("LoadFromCache(63 bytes from standard input) -> 1"), std::string::npos);
    EXPECT_NE(child->err().find("unknown command \"bogus\""), std::string::npos) << child->err();
    EXPECT_NE(child->err().find("device 99: no such device"), std::string::npos) << child->err();
    const auto sent = Select(ReadJournal(journal), kDevice, "SendSP");
    // Polls send records as well, so the cached one is found by its registers and not by its place
    // in the journal.
    const auto loaded = std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return Regs(s) == Words(stored); });
    ASSERT_NE(loaded, sent.end()) << "no SendSP carried the cached registers";
    const auto bytes = Bytes(*loaded);
    // The first 56 bytes are the id and the 26 registers (4 + 52). The 7 time bytes that follow
    // are not compared.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 56, record.begin()));
}

// Lines no request can come from are refused whole, and a flood of requests is bounded.
TEST_F(DevhostInteractive, HostileInputIsRefusedAndTheJournalStaysUtf8)
{
    auto child = start();
    const char withNul[] = "control 12 310 {\"a\":1}\0 and more\n";
    // The length is passed because a string built from the pointer alone would end at the embedded
    // NUL. The 1 taken off is the literal's own terminator.
    child->writeStdin(std::string(withNul, sizeof withNul - 1));
    // 15 characters of command and 71680 of text, well over the limit of 65536.
    child->writeStdin("control 12 310 " + std::string(70 * 1024, 'y') + "\n");
    // The first two escaped bytes can't occur in UTF-8, while the last three form one valid
    // character, so one line tests both treatments.
    child->writeStdin("control 12 310 {\"name\":\"\xff\xfe ok \xe6\x95\xb0\"}\n");
    std::string flood;
    for (int i = 0; i < 2000; ++i) {
        flood += "cache 12 abcd\n";
    }
    // All 2000 lines go out in one write, so that they arrive faster than the device can work them
    // off and its queue of 256 fills up.
    child->writeStdin(flood);
    child->writeStdin("quit\n");
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();

    const std::string err = child->err();
    // Positions count from 1: "control 12 310 " is 15 characters and {"a":1} is 7, so the NUL is
    // the 23rd byte.
    EXPECT_NE(err.find("stdin: line refused: it holds a NUL byte at position 23"), std::string::npos) << err;
    const auto tooLong = LinesWith(err, "stdin: line refused: longer than 65536 bytes: ");
    ASSERT_EQ(tooLong.size(), 1u) << err.substr(0, 2000);
    // The message quotes the first 80 characters of the line: the 15 of the command and 65 of the
    // y's.
    EXPECT_EQ(tooLong[0], "stdin: line refused: longer than 65536 bytes: \"control 12 310 " + std::string(65, 'y') +
                              "\"...");
    EXPECT_NE(err.find("device 12: request refused, 256 requests already wait for the device"), std::string::npos);
    // A flood is told in a few lines, not one per refused request.
    EXPECT_LT(LinesWith(err, "device 12: request refused").size(), 20u);

    // The summary counts every refusal of the run, not the last burst's: with those that ran, all 2000.
    const auto refusedLine = LinesWith(child->out(), "requests refused while its queue was full");
    ASSERT_EQ(refusedLine.size(), 1u) << child->out();
    // The count follows the first colon of the summary line; stoll skips the space before it.
    const long long refused = std::stoll(refusedLine[0].substr(refusedLine[0].find(':') + 1));
    EXPECT_EQ(refused + static_cast<long long>(Select(ReadJournal(journal), kDevice, "cache").size()), 2000)
        << refusedLine[0];

    const auto controls = Select(ReadJournal(journal), kDevice, "control");
    ASSERT_EQ(controls.size(), 1u) << "only the well-formed control line reached the device";
    // Bytes that are not UTF-8 are written as \xHH; well-formed characters stay as they are.
    EXPECT_EQ(controls[0]["text"].asString(), "{\"name\":\"\\xff\\xfe ok \xe6\x95\xb0\"}");
    // The file is read raw here, since the check is about the bytes on disk and not about the
    // parsed text.
    std::ifstream in(journal, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find('\xff'), std::string::npos);
}

TEST_F(DevhostInteractive, ScheduledControlIsSentDuringAnUnattendedRun)
{
    const std::string text = R"({"signal_id":"x"})";
    // Replaces the config from SetUp. The text is escaped once more inside the JSON and has to
    // decode to the same string as `text` above, which the journal is compared with.
    config = ws.write("devices.json",
                      ConfigText({{kDevice, sim->port()}}, ws.path(""), 0.05,
                                 R"("controls": [{"at": 0.2, "device": 12, "code": 310, "text": "{\"signal_id\":\"x\"}"}])"));
    // Twenty rounds at 0.05 s take at least 0.95 s, so the request at 0.2 s falls inside the run.
    const Finished run = RunDevhost({"run", config, "--rounds", "20", "--journal", journal});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = ReadJournal(journal);
    const auto control = Select(lines, kDevice, "control");
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0]["code"].asInt(), 310);
    EXPECT_EQ(control[0]["text"].asString(), text);
    EXPECT_EQ(control[0]["result"].asInt(), 0);
    const auto forwarded = Select(lines, kDevice, "DeviceIoControl");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0]["inLen"].asUInt(), text.size());
    // All twenty rounds published, so code 310 does not hold off polling the way 320 does.
    EXPECT_EQ(Select(lines, kDevice, "SendSP").size(), 20u);
}

// Returns -1 when the query can't be prepared or gives no row, a value that can't equal a number
// of journal lines, so a missing or unreadable database fails the comparison.
long long HistoryRows(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    long long rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM records", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        rows = sqlite3_column_int64(stmt, 0);
    }
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one. Both calls accept null.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The parameter is the signal number to send; the fixture's setup and start() are used unchanged.
class DevhostStopSignal : public DevhostInteractive, public ::testing::WithParamInterface<int> {};

TEST_P(DevhostStopSignal, StopsCleanlyWithJournalAndDatabaseComplete)
{
    const std::string db = ws.path("history.db");
    auto child = start({"--history", db});
    // start() has already seen two records, so the signal reaches a devhost in the middle of its
    // work and there is history to lose.
    child->signal(GetParam());
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();
    const std::string name = GetParam() == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(child->out().find("summary: stopped by " + name), std::string::npos) << child->out();
    // Every journal line is whole, and every saved record reached the database.
    const auto saved = Select(ReadJournal(journal), kDevice, "SaveDeviceHistory");
    EXPECT_GE(saved.size(), 2u);
    // Counted after the exit, one row for each SaveDeviceHistory line, so a record still unwritten
    // at the stop would show as a difference.
    EXPECT_EQ(HistoryRows(db), static_cast<long long>(saved.size()));
}

// The last argument names the cases after their signals instead of by index; gtest needs these
// names to be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Signals, DevhostStopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& p) { return std::string(p.param == SIGINT ? "SIGINT" : "SIGTERM"); });

}  // namespace
}  // namespace devhost_test
