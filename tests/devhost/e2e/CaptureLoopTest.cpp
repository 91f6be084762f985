// A field problem that reaches the desk as a packet capture: tcpdump records, on loopback, devhost
// polling a fieldsim site with scripted faults; fieldsim replays the capture and writes the devhost
// config that polls the replay; `devhost run --expect CAPTURE` finds the run the same, or names the
// poll, the packet and the register where the replay of an edited capture differs.

#include "testkit/ChildProcess.h"
#include "testkit/FaultySite.h"
#include "testkit/SiteCapture.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testkit::ChildProcess;

const std::string kDevhost = DEVHOST_PROGRAM;
const std::string kFieldsim = FIELDSIM_PROGRAM;
const std::string kPlugin = DEVHOST_PLUGIN;
const std::string kTcpdump = testkit::kTcpdump;

const char* const kSite = testkit::kFaultySite;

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

// One Modbus reply to a read of one holding register, found in a capture of Ethernet frames.
struct CapturedReply {
    std::size_t valueOffset = 0;   // of its register word in the file
    std::uint16_t value = 0;
    std::size_t connectionPacket = 0;  // the packet number (from 1) of its connection's SYN
    int connection = 0;                // its connection's order among the server's, from 1
    int reply = 0;                     // its order among the connection's replies, from 1
};

// The replies the server on `port` sent, walking the pcap's packet headers (tcpdump on lo writes
// Ethernet frames with IPv4 inside).
std::vector<CapturedReply> RepliesOf(const std::string& bytes, int port)
{
    std::vector<CapturedReply> replies;
    std::map<int, std::pair<std::size_t, int>> connections;  // client port -> SYN packet, order
    std::map<int, int> repliesSoFar;
    const auto u8 = [&bytes](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
    const auto be16 = [&u8](std::size_t at) { return (u8(at) << 8) | u8(at + 1); };
    const auto le32 = [&u8](std::size_t at) { return u8(at) | (u8(at + 1) << 8) | (u8(at + 2) << 16) | (u8(at + 3) << 24); };
    std::size_t offset = 24;
    for (std::size_t packet = 1; offset + 16 <= bytes.size(); ++packet) {
        const std::size_t length = le32(offset + 8);
        const std::size_t frame = offset + 16;
        offset = frame + length;
        if (offset > bytes.size() || length < 54 || be16(frame + 12) != 0x0800) {
            continue;
        }
        const std::size_t ip = frame + 14;
        const std::size_t tcp = ip + (u8(ip) & 0x0f) * 4;
        const std::size_t payload = tcp + (u8(tcp + 12) >> 4) * 4;
        const int source = static_cast<int>(be16(tcp));
        const int destination = static_cast<int>(be16(tcp + 2));
        const bool syn = (u8(tcp + 13) & 0x12) == 0x02;
        if (destination == port && syn && connections.count(source) == 0) {
            const int order = static_cast<int>(connections.size()) + 1;
            connections[source] = {packet, order};
        }
        // A reply of function 3 with one word: MBAP header (7), function, byte count 2, the word.
        if (source == port && offset - payload == 11 && u8(payload + 7) == 3 && u8(payload + 8) == 2 &&
            connections.count(destination) != 0) {
            const auto& [synPacket, order] = connections.at(destination);
            replies.push_back(CapturedReply{payload + 9, static_cast<std::uint16_t>(be16(payload + 9)), synPacket,
                                            order, ++repliesSoFar[destination]});
        }
    }
    return replies;
}

const std::string kDropped = "tcpdump dropped packets: ";

class CaptureLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0) {
            skip_ = "capturing on loopback needs root (tcpdump); run as root, as CI does";
            return;
        }
        if (::access(kTcpdump.c_str(), X_OK) != 0) {
            skip_ = kTcpdump + " is not installed (scripts/setup.sh installs it)";
            return;
        }
        dir_ = new testkit::TempDir("devhost-capture-loop");
        // A loaded machine can make tcpdump drop packets, and the reader leaves out the polls that
        // lost some: record again, a bounded number of times, rather than test a partial capture.
        for (int attempt = 0; attempt < 3; ++attempt) {
            failure_.clear();
            Record();
            if (failure_.rfind(kDropped, 0) != 0) {
                break;
            }
        }
    }

    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override
    {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        ASSERT_TRUE(failure_.empty()) << "the run was not captured: " << failure_;
    }

    // fieldsim serves the site, tcpdump captures it, devhost polls it until each device published
    // 5 rounds.
    static void Record()
    {
        ChildProcess sim({kFieldsim, "--site", dir_->write("site.json", kSite)});
        ports_ = testkit::ListeningPorts(sim, 2);
        if (ports_.size() != 2) {
            failure_ = "fieldsim did not listen: " + sim.err();
            return;
        }
        // A capture numbers its servers in the order of their addresses, here of their ports.
        std::sort(ports_.begin(), ports_.end());
        const std::string filter = "tcp port " + std::to_string(ports_[0]) + " or tcp port " + std::to_string(ports_[1]);
        ChildProcess tcpdump(testkit::TcpdumpOnLoopback(capture(), filter));
        if (!testkit::WaitForCapturing(tcpdump, "listening on")) {
            failure_ = "tcpdump did not start: " + tcpdump.err();
            return;
        }
        const std::string config = testkit::SiteConfig(kPlugin, dir_->path(""), ports_);
        const Finished run = Devhost({dir_->write("devices.json", config), "--rounds", "5"});
        std::this_thread::sleep_for(milliseconds(300));  // the last close reaches the capture
        tcpdump.signal(SIGINT);
        const auto end = tcpdump.waitExit(seconds(10));
        if (run.status != 0 || end != 0) {
            failure_ = "devhost " + std::to_string(run.status) + ": " + run.out + " tcpdump: " + tcpdump.err();
        } else if (!testkit::TcpdumpDroppedNothing(tcpdump.err())) {
            failure_ = kDropped + tcpdump.err();
        }
    }

    // Replays `replayed` with fieldsim, lets it write the devhost config (and pick `devices`), and
    // runs devhost with that config against the replay and --expect the capture.
    Finished expectAgainstReplay(const std::string& replayed, const std::vector<std::string>& devices,
                                 std::string* head = nullptr)
    {
        const std::string config = dir_->path("replay-config.json");
        std::vector<std::string> args{kFieldsim, "--replay", replayed, "--port", "0", "--write-config", config};
        for (const std::string& device : devices) {
            args.insert(args.end(), {"--device", device});
        }
        ChildProcess replay(args);
        if (testkit::ListeningPorts(replay, devices.empty() ? 2 : devices.size(), head).empty()) {
            return Finished{};
        }
        return Devhost({config, "--expect", capture()});
    }

    static std::string capture() { return dir_->path("site.pcap"); }

    static std::string skip_;
    static std::string failure_;
    static std::vector<int> ports_;  // the site's ports, ascending: capture device i + 1 is on ports_[i]
    static testkit::TempDir* dir_;
};

std::string CaptureLoop::skip_;
std::string CaptureLoop::failure_;
std::vector<int> CaptureLoop::ports_;
testkit::TempDir* CaptureLoop::dir_ = nullptr;

TEST_F(CaptureLoop, TheReplayOfTheCaptureRunWithItsWrittenConfigMatchesTheCapture)
{
    std::string head;
    const Finished run = expectAgainstReplay(capture(), {}, &head);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("expect: the run matches " + capture()), std::string::npos) << run.out;
    // The first lines name each captured server and where the replay serves it.
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const std::regex line("fieldsim replay: 127\\.0\\.0\\.1:" + std::to_string(ports_[i]) +
                              " -> 127\\.0\\.0\\.1:\\d+: device " + std::to_string(i + 1) + ", \\d+ poll\\(s\\) from ");
        EXPECT_TRUE(std::regex_search(head, line)) << head;
    }

    // The config polls the replay's devices in order, each naming the capture's device it stands for.
    Json::Value config;
    std::ifstream file(dir_->path("replay-config.json"));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), file, &config, nullptr));
    ASSERT_EQ(config["devices"].size(), 2u);
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        EXPECT_EQ(config["devices"][i]["dataId"].asUInt(), i + 1);
        EXPECT_EQ(config["devices"][i]["captured"].asString(), "127.0.0.1:" + std::to_string(ports_[i]));
    }
}

TEST_F(CaptureLoop, OnePickedDeviceIsComparedWithTheCaptureDeviceItNames)
{
    const std::string second = "127.0.0.1:" + std::to_string(ports_[1]);
    const Finished run = expectAgainstReplay(capture(), {second});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("expect: the run matches " + capture() + ": device 1 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("expect: device 1 is compared with " + second), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("capture device 1 127.0.0.1:" + std::to_string(ports_[0]) +
                           " is matched with no device of the config; not compared"),
              std::string::npos)
        << run.out;
}

TEST_F(CaptureLoop, AReplayOfAnEditedCaptureNamesThePollThePacketAndTheRegister)
{
    std::ifstream in(capture(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Capture device 2's first poll publishes 50..75 (both scripts start so); its fifth reply,
    // register 54, goes one up.
    const std::vector<CapturedReply> replies = RepliesOf(bytes, ports_[1]);
    ASSERT_GE(replies.size(), 26u);
    const CapturedReply& edited = replies[4];
    ASSERT_EQ(edited.connection, 1);
    ASSERT_EQ(edited.reply, 5);
    const auto changed = static_cast<std::uint16_t>(edited.value + 1);
    bytes[edited.valueOffset] = static_cast<char>(changed >> 8);
    bytes[edited.valueOffset + 1] = static_cast<char>(changed & 0xff);
    const std::string path = dir_->path("edited.pcap");
    std::ofstream(path, std::ios::binary) << bytes;

    const Finished run = expectAgainstReplay(path, {});
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string difference = "expect: device 2, poll 1 (packet " + std::to_string(edited.connectionPacket) +
                                   "): register 54: expected " + std::to_string(edited.value) + ", got " +
                                   std::to_string(changed);
    EXPECT_NE(run.out.find(difference), std::string::npos) << difference << "\n" << run.out;
    EXPECT_NE(run.out.find("expect: the run differs from " + capture() + " (1 of 2 device(s))"), std::string::npos)
        << run.out;
}

}  // namespace
