// Record once, replay at the desk: devhost records a run against a scripted site, fieldsim replays
// the journal, and devhost polling the replay publishes the same registers in the same order.

#include "ProgramRun.h"

#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fieldsim::test {
namespace {

using std::chrono::seconds;
using testkit::ChildProcess;

const std::string kDevhost = DEVHOST_PROGRAM;
const std::string kPlugin = DEVHOST_PLUGIN;

// One directory per test, removed with what it holds.
class Directory {
public:
    // The process id keeps test programs running side by side apart. Clearing first removes what
    // an aborted run with the same id may have left.
    Directory() : path_(::testing::TempDir() + "fieldsim_record_" + std::to_string(::getpid())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~Directory() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::string& content) const {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned to someone who starts a program on it.
        std::ofstream(path(name)) << content;
        return path(name);
    }
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Numbers the devices from 1 in the order of the endpoints, so devices[0] becomes dataId 1. The
// journal maps and the "(device 1)" suffix rely on the same numbering. Paths are pasted in as they
// are and must not contain quotes or backslashes.
std::string devhostConfig(const std::vector<Endpoint>& devices, const std::string& workdir) {
    std::ostringstream text;
    text << R"({"plugin": ")" << kPlugin << R"(", "period": 0.1, "workdir": ")" << workdir << R"(", "devices": [)";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        text << (i ? ", " : "") << R"({"dataId": )" << i + 1 << R"(, "ip": "127.0.0.1", "port": )" << devices[i].port
             << R"(, "settings": {"appSetting": {"b_mode": 1}}})";
    }
    text << "]}";
    return text.str();
}

struct Journal {
    std::map<int, std::vector<std::string>> published;  // device -> the regs of each SendSP, in order
    std::map<int, std::vector<std::string>> outcomes;   // device -> each poll's outcome, where recorded
};

// Reduces a journal to what two runs can be compared by. Times and durations are left out, since
// they differ from run to run.
Journal readJournal(const std::string& path) {
    Journal journal;
    std::ifstream file(path);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(file, line)) {
        Json::Value entry;
        std::istringstream in(line);
        // A line that does not parse is skipped, so it shows up as a missing record in the counts
        // checked later.
        if (!Json::parseFromStream(builder, in, &entry, nullptr)) continue;
        const int device = entry["device"].asInt();
        // Writing the registers back to text gives equal strings for equal content, whatever the
        // spacing in the journal, so plain string comparison is enough.
        if (entry["call"] == "SendSP") journal.published[device].push_back(Json::FastWriter().write(entry["regs"]));
        // Polls without an outcome member are passed over, which leaves the device out of the map
        // if none of its polls has one.
        if (entry["call"] == "poll" && entry.isMember("outcome")) {
            journal.outcomes[device].push_back(entry["outcome"].asString());
        }
    }
    return journal;
}

// Runs devhost against devices until each has published `rounds` records (or 30 s passed).
void runDevhost(const Directory& dir, const std::vector<Endpoint>& devices, const std::string& journal, int rounds) {
    // The second run overwrites this file, which is needed because the replay listens on other
    // ports than the recorded site.
    const std::string config = dir.write("devices.json", devhostConfig(devices, dir.path("")));
    ChildProcess devhost({kDevhost, "run", config, "--journal", journal, "--rounds", std::to_string(rounds),
                          "--duration", "30", "--no-stdin"});
    // Twice the 30 s that devhost is given, so running out of time here means that it hangs and
    // not that it was slow.
    const auto status = devhost.waitExit(seconds(60));
    ASSERT_TRUE(status.has_value()) << "devhost did not end";
    EXPECT_EQ(*status, 0) << devhost.err();
}

TEST(FieldsimRecordReplay, DevhostPollingTheReplayPublishesTheRecordedRegistersInOrder) {
    Directory dir;
    // Device 1 mixes answered polls, marked by 100, 200 and 300 in register 50, with three kinds
    // of failure: a closed connection, an exception and silence. A replay that lost or swapped a
    // step would show different markers. Device 2 has changing values without a script.
    const std::string site = dir.write("site.json", R"({"devices": [
        {"values": {"50": 999}, "script": [{"values": {"50": 100, "75": 1}, "repeat": 2}, {"close-at": 60},
                                           {"values": {"50": 200, "75": 2}}, {"exception-from": 55},
                                           {"values": {"50": 300, "75": 3}}, {"silent-from": 74}]},
        {"moving": true}
    ]})");
    std::vector<Endpoint> recorded;
    {
        ChildProcess sim({kProgram, "--site", site});
        recorded = listeningLines(sim, 2);
        ASSERT_EQ(recorded.size(), 2u);
        runDevhost(dir, recorded, dir.path("recorded.jsonl"), 6);
    }
    const Journal original = readJournal(dir.path("recorded.jsonl"));
    // at() throws if the device published nothing, which fails the test with no further check. Six
    // records are required because the comparison below takes six.
    ASSERT_GE(original.published.at(1).size(), 6u);
    ASSERT_GE(original.published.at(2).size(), 6u);

    ChildProcess replay({kProgram, "--replay", dir.path("recorded.jsonl")});
    // Lines printed before the first device line go in here; without it listeningLines would
    // report them as failures.
    std::vector<std::string> notes;
    const std::vector<Endpoint> replayed = listeningLines(replay, 2, &notes);
    ASSERT_EQ(replayed.size(), 2u);
    EXPECT_EQ(replayed[0].suffix, " (device 1)");
    EXPECT_EQ(replayed[1].suffix, " (device 2)");
    runDevhost(dir, replayed, dir.path("replayed.jsonl"), 6);
    // Written under its own name, so the recorded journal stays unchanged while the replay and the
    // comparison use it.
    const Journal again = readJournal(dir.path("replayed.jsonl"));

    for (int device : {1, 2}) {
        SCOPED_TRACE(device);
        const std::vector<std::string>& want = original.published.at(device);
        const std::vector<std::string>& got = again.published.at(device);
        // Must stop the test when it fails, since begin() + 6 would otherwise run past the end.
        ASSERT_GE(got.size(), 6u);
        // Compares the first six only: either run may publish more before it ends, and the surplus
        // need not match.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
                  std::vector<std::string>(want.begin(), want.begin() + 6));
        // Where the journal records outcomes, the failures come back in the same order too.
        if (original.outcomes.count(device) != 0 && again.outcomes.count(device) != 0) {
            const auto& first = original.outcomes.at(device);
            const auto& second = again.outcomes.at(device);
            // The runs may end after different numbers of polls, so the common beginning is
            // compared: with 9 and 11 outcomes, the first 9.
            const std::size_t n = std::min(first.size(), second.size());
            EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + static_cast<long>(n)),
                      std::vector<std::string>(first.begin(), first.begin() + static_cast<long>(n)));
        }
    }
}

}  // namespace
}  // namespace fieldsim::test
