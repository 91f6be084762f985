// A field problem as a regression test: devhost records two devices whose faults come and go,
// fieldsim replays the journal, and `devhost run --expect` finds the run the same, or names the
// poll and the register where a changed replay differs.

#include "testkit/ChildProcess.h"
#include "testkit/FaultySite.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;
using testkit::ChildProcess;

const std::string kDevhost = DEVHOST_PROGRAM;
const std::string kFieldsim = FIELDSIM_PROGRAM;
const std::string kPlugin = DEVHOST_PLUGIN;

const char* const kSite = testkit::kFaultySite;

// Reads fieldsim's start lines up to the two device lines; returns their ports.
std::vector<int> Ports(ChildProcess& sim)
{
    std::vector<int> ports;
    const std::regex listening(R"(fieldsim listening on 127\.0\.0\.1:(\d+).*)");
    for (int lines = 0; ports.size() < 2 && lines < 50; ++lines) {
        const auto line = sim.readLine(seconds(10));
        if (!line) {
            break;
        }
        std::smatch match;
        if (std::regex_match(*line, match, listening)) {
            ports.push_back(std::stoi(match[1]));
        }
    }
    EXPECT_EQ(ports.size(), 2u) << sim.out() << sim.err();
    return ports;
}

std::string Config(const testkit::TempDir& dir, const std::vector<int>& ports)
{
    // The replay refuses for a stretch of time (a refused connect is invisible to the server), so
    // the period leaves polls that run late on a loaded or emulated machine room to land right.
    std::ostringstream text;
    text << R"({"plugin": ")" << kPlugin << R"(", "period": 0.5, "workdir": ")" << dir.path("") << R"(", "devices": [)";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        text << (i ? ", " : "") << R"({"dataId": )" << i + 1 << R"(, "ip": "127.0.0.1", "port": )" << ports[i]
             << R"(, "settings": {"appSetting": {"b_mode": 1}}})";
    }
    text << "]}";
    return dir.write("devices.json", text.str());
}

struct Finished {
    int status = -1;
    std::string out;
};

Finished Devhost(std::vector<std::string> args)
{
    args.insert(args.begin(), {kDevhost, "run"});
    args.insert(args.end(), {"--duration", "30", "--no-stdin"});
    ChildProcess devhost(args);
    const auto status = devhost.waitExit(seconds(60));
    EXPECT_TRUE(status.has_value()) << "devhost did not end";
    return Finished{status.value_or(-1), devhost.out() + devhost.err()};
}

std::vector<Json::Value> JournalLines(const std::string& path)
{
    std::vector<Json::Value> lines;
    std::ifstream file(path);
    std::string text;
    Json::CharReaderBuilder builder;
    while (std::getline(file, text)) {
        Json::Value entry;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &entry, nullptr)) << text;
        lines.push_back(entry);
    }
    return lines;
}

// Per device: the registers of each SendSP, and each poll's outcome with its register, in order.
struct Journal {
    std::map<int, std::vector<std::string>> published;
    std::map<int, std::vector<std::string>> outcomes;
};

Journal Read(const std::string& path)
{
    Journal journal;
    for (const Json::Value& entry : JournalLines(path)) {
        const int device = entry["device"].asInt();
        if (entry["call"] == "SendSP") {
            journal.published[device].push_back(Json::FastWriter().write(entry["regs"]));
        } else if (entry["call"] == "poll") {
            journal.outcomes[device].push_back(entry["outcome"].asString() + " " + entry["register"].toStyledString() +
                                               entry["exceptionCode"].toStyledString());
        }
    }
    return journal;
}

class ExpectReplay : public ::testing::Test {
protected:
    // Records device 1 and 2 against the scripted site until each published 8 records.
    void SetUp() override
    {
        const std::string site = dir_.write("site.json", kSite);
        ChildProcess sim({kFieldsim, "--site", site});
        const std::vector<int> ports = Ports(sim);
        ASSERT_EQ(ports.size(), 2u);
        const Finished record = Devhost({Config(dir_, ports), "--journal", recording_, "--rounds", "8"});
        ASSERT_EQ(record.status, 0) << record.out;
        const Journal recorded = Read(recording_);
        // The recording holds each fault, so the replay has them to give back.
        std::string all;
        for (const auto& [device, outcomes] : recorded.outcomes) {
            for (const std::string& outcome : outcomes) {
                all += outcome + ";";
            }
        }
        for (const char* fault : {"exception 60\n4", "refused", "closed 55", "no-reply 70", "exception 52\n6"}) {
            ASSERT_NE(all.find(fault), std::string::npos) << fault << " not recorded: " << all;
        }
    }

    // Replays `journal` with fieldsim and runs devhost against it with --expect and the recording.
    Finished expectAgainstReplay(const std::string& journal, const std::string& runJournal)
    {
        ChildProcess replay({kFieldsim, "--replay", journal});
        const std::vector<int> ports = Ports(replay);
        if (ports.size() != 2) {
            return Finished{};
        }
        return Devhost({Config(dir_, ports), "--expect", recording_, "--journal", runJournal});
    }

    testkit::TempDir dir_{"devhost-expect"};
    const std::string recording_ = dir_.path("recorded.jsonl");
};

TEST_F(ExpectReplay, TheReplayedRunMatchesTheRecording)
{
    const Finished run = expectAgainstReplay(recording_, dir_.path("replayed.jsonl"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("summary: every device made its recorded polls"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("expect: the run matches " + recording_), std::string::npos) << run.out;

    // The run's own journal holds the same registers, byte for byte, and the same outcomes in order.
    Journal recorded = Read(recording_);
    Journal replayed = Read(dir_.path("replayed.jsonl"));
    for (int device : {1, 2}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(replayed.published[device], recorded.published[device]);
        EXPECT_EQ(replayed.outcomes[device], recorded.outcomes[device]);
    }
}

TEST_F(ExpectReplay, OneRegisterOffInTheReplayNamesThePollAndTheRegister)
{
    // Register 54 of device 2's third record goes one up in the journal fieldsim replays.
    std::ofstream changed(dir_.path("changed.jsonl"));
    int records = 0;
    int publishedPolls = 0;
    int compared = 0;
    int poll = 0;
    std::size_t pollLine = 0;
    std::uint16_t value = 0;
    const std::vector<Json::Value> lines = JournalLines(recording_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Json::Value entry = lines[i];
        if (entry["device"] == 2 && entry["call"] == "poll" && entry["outcome"] != "held-off") {
            ++compared;
            // The i-th published poll of a device goes with its i-th record.
            if (entry["outcome"] == "published" && ++publishedPolls == 3) {
                poll = compared;
                pollLine = i + 1;
            }
        }
        if (entry["device"] == 2 && entry["call"] == "SendSP" && ++records == 3) {
            value = static_cast<std::uint16_t>(entry["regs"][4].asUInt());
            entry["regs"][4] = (value + 1) % 65536;
        }
        changed << Json::FastWriter().write(entry);
    }
    changed.close();
    ASSERT_GT(poll, 0);

    const Finished run = expectAgainstReplay(dir_.path("changed.jsonl"), dir_.path("replayed.jsonl"));
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string want = "expect: device 2, poll " + std::to_string(poll) + " (line " + std::to_string(pollLine) +
                             "): register 54: expected " + std::to_string(value) + ", got " +
                             std::to_string((value + 1) % 65536);
    EXPECT_NE(run.out.find(want), std::string::npos) << "want '" << want << "' in:\n" << run.out;
    EXPECT_NE(run.out.find("expect: the run differs from " + recording_ + " (1 of 2 device(s))"), std::string::npos)
        << run.out;
}

// Mistakes found before anything runs: the recording is left as it was.
TEST(ExpectBeforeTheRun, RefusesAJournalOverTheRecordingAndDevicesOfAnotherRun)
{
    testkit::TempDir dir("devhost-expect");
    const std::string recording =
        dir.write("recorded.jsonl",
                  "{\"t\":1,\"device\":1,\"call\":\"poll\",\"ms\":0,\"outcome\":\"refused\",\"published\":false}\n"
                  "{\"t\":2,\"device\":2,\"call\":\"poll\",\"ms\":0,\"outcome\":\"refused\",\"published\":false}\n");
    const struct {
        std::vector<int> ports;
        std::vector<std::string> options;
        int status;
        std::string says;
    } cases[] = {
        {{1, 2}, {"--journal", recording}, 2, "--journal and --expect name the same file"},
        {{1}, {}, 1, "expect: device 2: expected 1 poll(s), got no such device in this run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {Config(dir, c.ports), "--expect", recording};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Finished run = Devhost(args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(JournalLines(recording).size(), 2u);
    }
}

// Held-off polls are left out on both sides, so a device recorded with them alone has nothing to be
// compared by, while its replay serves polls that publish: refused as not comparable before anything runs.
TEST(ExpectBeforeTheRun, RefusesARecordingOfOnlyHeldOffPolls)
{
    testkit::TempDir dir("devhost-expect");
    const std::string recording =
        dir.write("held.jsonl",
                  "{\"t\":1,\"device\":1,\"call\":\"poll\",\"ms\":0,\"outcome\":\"held-off\",\"published\":false}\n"
                  "{\"t\":2,\"device\":1,\"call\":\"poll\",\"ms\":0,\"outcome\":\"held-off\",\"published\":false}\n"
                  "{\"t\":3,\"device\":2,\"call\":\"poll\",\"ms\":0,\"outcome\":\"refused\",\"published\":false}\n");
    const Finished run = Devhost({Config(dir, {1, 2}), "--expect", recording});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("--expect " + recording +
                           ": device 1 has only held-off or no-descriptor polls, which are not compared"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("devhost: plugin"), std::string::npos) << "nothing ran: " << run.out;
}

}  // namespace
