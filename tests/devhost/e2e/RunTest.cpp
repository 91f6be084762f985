// End-to-end runs of devhost against simulated field devices: what it publishes, records and keeps.
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

// The output searches in this file spell the same ids as text, such as "device 12", so a change
// here has to be made there as well.
constexpr unsigned int kFirst = 12;
constexpr unsigned int kSecond = 13;

TEST(DevhostRun, JournalRecordsAreTheServedRegistersOfEachDevice)
{
    Workspace ws;
    // The two devices serve different values, so a record journaled under the wrong device would
    // not match.
    const auto valuesA = Ramp(1000, 1);
    const auto valuesB = Ramp(40000, 3);
    auto simA = StartSimulator(valuesA);
    auto simB = StartSimulator(valuesB);
    const std::string config =
        ws.write("devices.json", ConfigText({{kFirst, simA->port()}, {kSecond, simB->port()}}, ws.path(""), 0.05));

    // With --rounds the run ends by itself once both devices have published three times, so no
    // stdin command is needed.
    const Finished run = RunDevhost({"run", config, "--rounds", "3", "--journal", ws.path("j.jsonl")});
    ASSERT_EQ(run.status, 0) << run.err;

    const auto journal = ReadJournal(ws.path("j.jsonl"));
    for (const auto& [device, values] : {std::pair{kFirst, valuesA}, std::pair{kSecond, valuesB}}) {
        SCOPED_TRACE("device " + std::to_string(device));
        const auto sent = Select(journal, device, "SendSP");
        const auto saved = Select(journal, device, "SaveDeviceHistory");
        ASSERT_EQ(sent.size(), 3u);
        ASSERT_EQ(saved.size(), 3u);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["id"].asInt(), 5156);
            // A record is 4 bytes of data id, 26 register words of 2 bytes and 7 bytes of time: 4
            // + 52 + 7 = 63.
            EXPECT_EQ(sent[i]["len"].asInt(), 63);
            EXPECT_EQ(Regs(sent[i]), Words(values));
            const auto bytes = Bytes(sent[i]);
            ASSERT_EQ(bytes.size(), 63u);
            // The hex is the record itself: data id, then the words little-endian.
            EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, static_cast<int>(device));
            EXPECT_EQ(bytes[4] | bytes[5] << 8, values[0]);
            // Word n starts at byte 4 + 2n, so the last one, word 25, is at 54. Checking both ends
            // catches a shifted or shortened register block.
            EXPECT_EQ(bytes[54] | bytes[55] << 8, values[25]);
            // Record i that was saved must equal record i that was sent byte for byte, time
            // included, so both calls receive the same record in the same order.
            EXPECT_EQ(saved[i]["hex"], sent[i]["hex"]);
        }
        const auto polls = Select(journal, device, "poll");
        EXPECT_EQ(std::count_if(polls.begin(), polls.end(), [](const auto& p) { return p["published"].asBool(); }),
                  3);
        // The human view shows the same words, one line per record.
        const auto printed = LinesWith(run.out, "device " + std::to_string(device) + "  record 5156");
        ASSERT_EQ(printed.size(), 3u);
        EXPECT_EQ(PrintedRegisters(printed.front()), Words(values));
    }
    // The summary line pins the total number of polls as well: three polls for three rounds, with
    // none failed or left over.
    EXPECT_NE(run.out.find("device 12: 3 round(s) published, 0 failed poll(s) of 3"), std::string::npos) << run.out;
}


// GoogleTest builds a new fixture for each test, so each one starts with its own workspace and
// without a history database, and calls runThreeRounds itself to fill it.
class DevhostHistory : public ::testing::Test {
protected:
    // Three rounds of moving values into the history database; returns the journal.
    std::vector<Json::Value> runThreeRounds()
    {
        auto sim = StartSimulator(Ramp(100, 10), true);
        const std::string config = ws.write("devices.json", ConfigText({{kFirst, sim->port()}}, ws.path(""), 0.05));
        const Finished run =
            RunDevhost({"run", config, "--rounds", "3", "--history", db, "--journal", ws.path("first.jsonl")});
        // An EXPECT, because ASSERT macros need a function returning void. After a failed run the
        // tests stop at their own check for three records.
        EXPECT_EQ(run.status, 0) << run.err;
        return ReadJournal(ws.path("first.jsonl"));
    }

    Workspace ws;
    // Must stay declared after ws: members are initialised in order of declaration, and this one
    // calls ws.path.
    std::string db = ws.path("history.db");
};

TEST_F(DevhostHistory, DatabaseHoldsEverySavedRecordAndHistoryListsThem)
{
    const auto saved = Select(runThreeRounds(), kFirst, "SaveDeviceHistory");
    ASSERT_EQ(saved.size(), 3u);
    // The database is read here by the harness and not through devhost, so the stored rows are
    // checked against the journal before devhost's own listing of them is.
    const auto rows = ReadHistory(db);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].device, kFirst);
        // The stored time must be that of the journal's save line, and rows must come back in the
        // order they were saved.
        EXPECT_EQ(rows[i].t, saved[i]["t"].asInt64());
        EXPECT_EQ(rows[i].data, Bytes(saved[i]));
    }

    const Finished all = RunDevhost({"history", db});
    ASSERT_EQ(all.status, 0) << all.err;
    const auto listed = LinesWith(all.out, "  device 12  dataId 12");
    ASSERT_EQ(listed.size(), 3u) << all.out;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(PrintedRegisters(listed[i]), Regs(saved[i]));
    }

    const Finished newest = RunDevhost({"history", db, "--device", "12", "--last", "1"});
    ASSERT_EQ(newest.status, 0) << newest.err;
    const auto one = LinesWith(newest.out, "  device 12  dataId 12");
    ASSERT_EQ(one.size(), 1u) << newest.out;
    // With --last 1 the one record listed must be the last one saved, not the first row of the
    // table.
    EXPECT_EQ(PrintedRegisters(one[0]), Regs(saved.back()));

    // A device without records is a valid question with an empty answer, so the status stays 0.
    const Finished other = RunDevhost({"history", db, "--device", "99"});
    EXPECT_EQ(other.status, 0);
    EXPECT_NE(other.out.find("0 record(s) of device 99"), std::string::npos) << other.out;
}

TEST_F(DevhostHistory, ResumeFeedsTheNewestStoredRecordBackBeforeTheFirstPoll)
{
    const auto first = Select(runThreeRounds(), kFirst, "SendSP");
    ASSERT_EQ(first.size(), 3u);
    // Moving values make every stored record different, so only the newest can match below.
    ASSERT_EQ(std::set<std::string>({first[0]["hex"].asString(), first[1]["hex"].asString(),
                                     first[2]["hex"].asString()}).size(), 3u);

    // These values differ from those of the first run, so a record holding them can only come from
    // the new poll and not from the store.
    const auto fresh = Ramp(7, 7);
    auto sim = StartSimulator(fresh);
    const std::string config = ws.write("devices.json", ConfigText({{kFirst, sim->port()}}, ws.path(""), 0.05));
    const Finished run = RunDevhost(
        {"run", config, "--rounds", "1", "--history", db, "--resume", "--journal", ws.path("second.jsonl")});
    ASSERT_EQ(run.status, 0) << run.err;

    const auto journal = ReadJournal(ws.path("second.jsonl"));
    const auto firstSend = std::find_if(journal.begin(), journal.end(),
                                        [](const auto& l) { return l["call"].asString() == "SendSP"; });
    const auto firstPoll = std::find_if(journal.begin(), journal.end(),
                                        [](const auto& l) { return l["call"].asString() == "poll"; });
    ASSERT_NE(firstSend, journal.end());
    ASSERT_NE(firstPoll, journal.end());
    // Journal lines are in call order, so a smaller position means an earlier call. This is what
    // shows that the stored record goes out before the device is first polled.
    EXPECT_LT(firstSend - journal.begin(), firstPoll - journal.begin());
    // Data id and registers come from the store; the device restamps the time.
    const auto resumed = Bytes(*firstSend);
    const auto newest = Bytes(first.back());
    ASSERT_EQ(resumed.size(), 63u);
    // The first 56 bytes are the data id and the 26 words (4 + 52). The remaining 7 hold the time
    // and are left out of the comparison.
    EXPECT_TRUE(std::equal(resumed.begin(), resumed.begin() + 56, newest.begin()));
    const auto cache = Select(journal, kFirst, "cache");
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[0]["result"].asInt(), 1);

    const auto sent = Select(journal, kFirst, "SendSP");
    // One round was asked for but two records were sent: the resumed one does not count as a
    // round, and the second comes from the poll.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Regs(sent[1]), Words(fresh));
}

struct DeadDevice {
    const char* name;
    fieldsim::Fault fault;
};

// Lets GoogleTest print the case by name; it has to be in the same namespace as DeadDevice to be
// found.
void PrintTo(const DeadDevice& d, std::ostream* out) { *out << d.name; }

class DevhostDeadDevice : public ::testing::TestWithParam<DeadDevice> {};

TEST_P(DevhostDeadDevice, DoesNotStopTheOtherDeviceFromPublishing)
{
    Workspace ws;
    auto good = StartSimulator(Ramp(500, 1));
    auto dead = StartSimulator(Ramp(0, 0), false, GetParam().fault);
    const std::string config =
        ws.write("devices.json", ConfigText({{kFirst, good->port()}, {kSecond, dead->port()}}, ws.path(""), 0.05));
    const std::string journalPath = ws.path("j.jsonl");
    // Started in the background and without --rounds, because the dead device would never complete
    // any. The run lasts until "quit" is written to its stdin.
    auto child = StartDevhost({"run", config, "--journal", journalPath});

    ASSERT_TRUE(child->waitForOutput("device 12  record 5156", 5, kRunTimeout)) << child->out() << child->err();
    // A poll is journaled with its duration, so this line appears once the dead device's first
    // poll is over. Quitting earlier could leave no poll to examine.
    ASSERT_TRUE(WaitForJournal(journalPath, kSecond, "poll", 1));
    // One more record after the dead device's first poll ended, so that poll's span is checked below.
    const int seen = CountOf(child->out(), "device 12  record 5156");
    ASSERT_TRUE(child->waitForOutput("device 12  record 5156", seen + 1, kRunTimeout));
    child->writeStdin("quit\n");
    // The status is 0 although device 13 published nothing, since no number of rounds was
    // demanded.
    ASSERT_EQ(child->waitExit(kRunTimeout), 0) << child->err();

    const auto journal = ReadJournal(journalPath);
    const auto deadPolls = Select(journal, kSecond, "poll");
    ASSERT_FALSE(deadPolls.empty());
    for (const auto& poll : deadPolls) {
        EXPECT_FALSE(poll["published"].asBool());
    }
    EXPECT_TRUE(Select(journal, kSecond, "SendSP").empty());
    // While a poll of the dead device hangs, the other device keeps its own rhythm. Polls that
    // outlast the other device's last record (cut short by quit) prove nothing and are skipped.
    const auto sent = Select(journal, kFirst, "SendSP");
    ASSERT_FALSE(sent.empty());
    const long long lastSent = sent.back()["t"].asInt64();
    int hangingPolls = 0;
    for (const auto& poll : deadPolls) {
        const long long begin = poll["t"].asInt64();
        const long long end = begin + poll["ms"].asInt64();
        // A poll is checked if it took at least 200 ms and ended no later than the last record.
        // With t 1000 and ms 500 it spans 1000 to 1500: with the last record at 1400 it is
        // skipped, with the last at 1600 some record must lie strictly between 1000 and 1500.
        if (poll["ms"].asInt64() < 200 || end > lastSent) {
            continue;
        }
        ++hangingPolls;
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& s) {
            return s["t"].asInt64() > begin && s["t"].asInt64() < end;
        })) << "device 12 published nothing during a " << poll["ms"].asInt64() << " ms poll of device 13";
    }
    // A refused connection can fail at once, so that case may have no poll long enough and the
    // loop may check nothing. For the silent device at least one is required, or the test would
    // pass without testing anything.
    if (GetParam().fault == fieldsim::Fault::Silent) {
        EXPECT_GE(hangingPolls, 1) << "no poll of the silent device hung long enough to check";
    }
    EXPECT_NE(child->out().find("device 13: 0 round(s) published"), std::string::npos) << child->out();
}

INSTANTIATE_TEST_SUITE_P(Faults, DevhostDeadDevice,
                         ::testing::Values(DeadDevice{"ClosedPort", fieldsim::Fault::Refuse},
                                           DeadDevice{"NeverAnswers", fieldsim::Fault::Silent}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DevhostRun, DeviceWhoseInitSettingThrowsIsDroppedAndTheOthersRun)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    ws.write("ini/rizodar7.ini", "[AI]\nreg50=0011001001,Supply voltage\n[ALARM]\ncomm=0012001001\n");
    // The section header is not closed, so reading this file fails. It is named after device 13,
    // and device 12 is expected to start without being affected by it.
    ws.write("ini/13.ini", "[AI\nreg50=broken\n");
    // "." is the config file's directory, not the directory devhost is started in.
    const std::string config =
        ws.write("devices.json", ConfigText({{kFirst, sim->port()}, {kSecond, sim->port()}}, ".", 0.05));

    const Finished run = RunDevhost({"run", config, "--rounds", "3", "--journal", ws.path("j.jsonl")});
    EXPECT_EQ(run.status, 1) << "a dropped device makes the run fail";
    EXPECT_NE(run.err.find("device 13: InitSetting failed: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("13.ini"), std::string::npos) << "the INI reader's message names the file: " << run.err;

    const auto journal = ReadJournal(ws.path("j.jsonl"));
    // The device that is left still completes all its rounds, so exit status 1 reports the dropped
    // device and not a run that was cut short.
    EXPECT_EQ(Select(journal, kFirst, "SendSP").size(), 3u);
    // Initialisation failed, so the device must not be polled at all. Its one journal error names
    // InitSetting as the operation.
    EXPECT_TRUE(Select(journal, kSecond, "poll").empty());
    const auto errors = Select(journal, kSecond, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["op"].asString(), "InitSetting");
    // A dropped device keeps its summary line, with zero counts and the reason after them, so it
    // does not vanish from the output.
    EXPECT_NE(run.out.find("device 13: 0 round(s) published, 0 failed poll(s) of 0; dropped: InitSetting failed"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace devhost_test
