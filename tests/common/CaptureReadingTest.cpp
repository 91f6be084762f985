// The capture reader on real captures: tcpdump and dumpcap record, on loopback, devhost polling a
// fieldsim site with scripted faults; the polls read from the capture are those devhost's own
// journal holds, device by device, and tshark decodes the same replies and connections. The same
// capture rewritten as other link layers, with its segments split, reordered and retransmitted,
// or cut and spoiled, reads the same or is refused naming the file and the packet.
#include "common/journal/capture/CapturedPolls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/journal/JournalFile.h"
#include "common/journal/Outcome.h"
#include "common/journal/RecordedPolls.h"
#include "testkit/ChildProcess.h"
#include "testkit/FaultySite.h"
#include "testkit/SiteCapture.h"
#include "testkit/TempDir.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testkit::ChildProcess;

const std::string kDevhost = DEVHOST_PROGRAM;
const std::string kFieldsim = FIELDSIM_PROGRAM;
const std::string kPlugin = DEVHOST_PLUGIN;
const std::string kRewrite = REWRITE_CAPTURE_SCRIPT;

const char* const kSite = testkit::kFaultySite;

bool Installed(const std::string& program)
{
    return ::access(program.c_str(), X_OK) == 0;
}

// A UDP port of this test's own, in the capture filter: datagrams to it show when a capturer has
// begun writing, and when it has written everything before them. The reader ignores them.
class Probe {
public:
    Probe()
    {
        receiver_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(receiver_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address_;
        ::getsockname(receiver_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~Probe()
    {
        ::close(receiver_);
        ::close(sender_);
    }
    int port() const { return ntohs(address_.sin_port); }
    void send() const
    {
        ::sendto(sender_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }

private:
    int receiver_ = -1;
    int sender_ = -1;
    sockaddr_in address_{};
};

// Whether the capture written so far ends with a UDP datagram (an Ethernet frame, as on loopback).
bool EndsWithProbe(const std::string& path)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        return false;
    }
    bool udp = false;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(pcap, &header, &data) == 1) {
        udp = header->caplen > 23 && data[23] == IPPROTO_UDP;
    }
    pcap_close(pcap);
    return udp;
}

// Sends probes until every capture ends with one: what came before is written (bounded).
bool WaitForProbe(const Probe& probe, const std::vector<std::string>& captures)
{
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        probe.send();
        std::this_thread::sleep_for(milliseconds(100));
        bool all = true;
        for (const std::string& capture : captures) {
            all = all && EndsWithProbe(capture);
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::string Output(const std::string& commandLine)
{
    std::string out;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << commandLine;
    return out;
}

// One poll as a comparison of a run with a recording takes it.
std::string Compared(const journal::RecordedPoll& poll)
{
    std::ostringstream text;
    text << poll.poll.outcome;
    if (poll.poll.failedRegister) {
        text << " at " << *poll.poll.failedRegister;
    }
    if (poll.poll.exceptionCode) {
        text << " code " << *poll.poll.exceptionCode;
    }
    if (poll.regs) {
        text << " regs";
        for (std::uint16_t value : *poll.regs) {
            text << " " << value;
        }
    }
    return text.str();
}

using PollsByPort = std::map<int, std::vector<std::string>>;

PollsByPort OfCapture(const journal::CapturedPolls& captured)
{
    PollsByPort polls;
    for (const journal::CapturedDevice& device : captured.devices) {
        const int port = std::stoi(device.address.substr(device.address.find(':') + 1));
        EXPECT_EQ(device.address.rfind("127.0.0.1:", 0), 0u) << device.address;
        for (const journal::RecordedPoll& poll : captured.polls.devices.at(device.index).polls) {
            polls[port].push_back(Compared(poll));
        }
    }
    return polls;
}

// What a capture is expected to show of the run, from the run's journal.
struct RecordedRun {
    PollsByPort polls;
    std::map<int, int> replies;     // Modbus replies per port, exceptions included
    std::map<int, int> exceptions;  // exception replies per port
};

class CaptureReading : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0) {
            skip_ = "capturing on loopback needs root (tcpdump, dumpcap); run as root, as CI does";
            return;
        }
        for (const char* program : {testkit::kTcpdump, "/usr/bin/dumpcap", "/usr/bin/tshark"}) {
            if (!Installed(program)) {
                skip_ = std::string(program) + " is not installed (scripts/setup.sh installs it)";
                return;
            }
        }
        dir_ = new testkit::TempDir("capture-reading");
        // A capturer that drops packets (a loaded machine) makes a capture with holes, which the
        // reader rightly leaves out: record again, a bounded number of times.
        for (int attempt = 0; attempt < 3 && !recorded_; ++attempt) {
            Record();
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
        ASSERT_TRUE(recorded_) << "the run was not recorded: " << failure_;
    }

    // fieldsim serves the site, tcpdump (pcap) and dumpcap (pcapng) capture it, devhost polls it
    // with --journal until each device published 5 rounds.
    static void Record()
    {
        ports_.clear();
        failure_.clear();
        ChildProcess sim({kFieldsim, "--site", dir_->write("site.json", kSite)});
        ports_ = testkit::ListeningPorts(sim, 2);
        if (ports_.size() != 2) {
            failure_ = "fieldsim did not listen: " + sim.err();
            return;
        }
        const Probe probe;
        const std::string filter = "tcp port " + std::to_string(ports_[0]) + " or tcp port " +
                                   std::to_string(ports_[1]) + " or udp port " + std::to_string(probe.port());
        ChildProcess tcpdump(testkit::TcpdumpOnLoopback(pcap(), filter));
        ChildProcess dumpcap({"/usr/bin/dumpcap", "-i", "lo", "-B", "32", "-w", pcapng(), "-f", filter});
        // dumpcap says it captures a little before it does: the run starts once both wrote a probe.
        if (!testkit::WaitForCapturing(tcpdump, "listening on") || !testkit::WaitForCapturing(dumpcap, "Capturing on") ||
            !WaitForProbe(probe, {pcap(), pcapng()})) {
            failure_ = "a capturer did not start: " + tcpdump.err() + dumpcap.err();
            return;
        }
        ChildProcess devhost({kDevhost, "run", dir_->write("devices.json", testkit::SiteConfig(kPlugin, dir_->path(""), ports_)), "--journal", journal(),
                              "--rounds", "5", "--duration", "30", "--no-stdin"});
        const auto status = devhost.waitExit(seconds(60));
        // dumpcap hands packets over in blocks: stop once both wrote a probe sent after the run.
        const bool written = WaitForProbe(probe, {pcap(), pcapng()});
        tcpdump.signal(SIGINT);
        dumpcap.signal(SIGINT);
        const auto tcpdumpEnd = tcpdump.waitExit(seconds(10));
        const auto dumpcapEnd = dumpcap.waitExit(seconds(10));
        if (status != 0 || tcpdumpEnd != 0 || dumpcapEnd != 0 || !written) {
            failure_ = "devhost " + std::to_string(status.value_or(-1)) + ": " + devhost.out() + devhost.err() +
                       " tcpdump: " + tcpdump.err() + " dumpcap: " + dumpcap.err();
            return;
        }
        const std::regex dumpcapNoDrop(R"(: \d+/0 \(pcap:0/dumpcap:0/flushed:0)");
        if (!testkit::TcpdumpDroppedNothing(tcpdump.err()) ||
            !std::regex_search(dumpcap.err(), dumpcapNoDrop)) {
            failure_ = "a capturer dropped packets: " + tcpdump.err() + dumpcap.err();
            return;
        }
        // The journal holds each fault, so the captures have them to show.
        std::string all;
        for (const auto& [port, polls] : FromJournal().polls) {
            for (const std::string& poll : polls) {
                all += poll + ";";
            }
        }
        for (const char* fault :
             {"exception at 60 code 4", "refused", "closed at 55", "no-reply at 70", "exception at 52 code 6"}) {
            if (all.find(fault) == std::string::npos) {
                failure_ = std::string(fault) + " is not in the journal: " + all;
                return;
            }
        }
        recorded_ = true;
    }

    static std::string pcap() { return dir_->path("run.pcap"); }
    static std::string pcapng() { return dir_->path("run.pcapng"); }
    static std::string journal() { return dir_->path("run.jsonl"); }
    std::string rewritten(const std::string& name, const std::string& how)
    {
        const std::string out = dir_->path(name);
        Output(kRewrite + " " + pcap() + " " + out + " " + how);
        return out;
    }

    // The journal's compared polls by the port of their device, with what tshark should count.
    static RecordedRun FromJournal()
    {
        std::ifstream in(journal());
        const journal::RecordedPolls recorded = journal::ReadRecordedPolls(in, journal());
        RecordedRun run;
        for (const auto& [dataId, device] : recorded.devices) {
            const int port = ports_.at(dataId - 1);
            for (const journal::RecordedPoll& poll : device.polls) {
                const journal::Outcome outcome = journal::OutcomeNamed(poll.poll.outcome);
                if (!journal::IsCompared(outcome)) {
                    continue;
                }
                run.polls[port].push_back(Compared(poll));
                const bool unanswered = outcome == journal::Outcome::NoReply || outcome == journal::Outcome::Closed;
                run.replies[port] += poll.poll.requests - (unanswered ? 1 : 0);
                run.exceptions[port] += outcome == journal::Outcome::Exception ? 1 : 0;
            }
        }
        return run;
    }

    static std::string skip_;
    static bool recorded_;
    static std::string failure_;
    static std::vector<int> ports_;
    static testkit::TempDir* dir_;
};

std::string CaptureReading::skip_;
bool CaptureReading::recorded_ = false;
std::string CaptureReading::failure_;
std::vector<int> CaptureReading::ports_;
testkit::TempDir* CaptureReading::dir_ = nullptr;

TEST_F(CaptureReading, PcapAndPcapngGiveTheJournalsPolls)
{
    const PollsByPort expected = FromJournal().polls;
    for (const std::string& file : {pcap(), pcapng()}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(journal::IsPacketCapture(file));
        const journal::CapturedPolls captured = journal::ReadCapturedPolls(file);
        ASSERT_EQ(captured.devices.size(), 2u);
        EXPECT_EQ(OfCapture(captured), expected);
        for (const journal::CaptureNote& note : captured.notes) {
            ADD_FAILURE() << "unexpected note: packet " << note.packet << ": " << note.text;
        }
    }
    EXPECT_FALSE(journal::IsPacketCapture(journal()));
}

TEST_F(CaptureReading, TsharkCountsTheSameRepliesExceptionsAndConnections)
{
    const RecordedRun run = FromJournal();
    const journal::CapturedPolls captured = journal::ReadCapturedPolls(pcap());
    const PollsByPort read = OfCapture(captured);
    for (int port : ports_) {
        SCOPED_TRACE(port);
        const std::string p = std::to_string(port);
        const std::string tshark = "/usr/bin/tshark -r " + pcap() + " -d tcp.port==" + p + ",mbtcp 2>/dev/null";
        // Each Modbus PDU the server sent, with its exception code where it is an exception.
        const std::string pdus =
            Output(tshark + " -Y 'tcp.srcport==" + p +
                   " && modbus' -T fields -E occurrence=a -e modbus.func_code -e modbus.exception_code");
        int replies = 0;
        int exceptions = 0;
        std::istringstream lines(pdus);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            std::istringstream codes(line.substr(0, tab));
            for (std::string code; std::getline(codes, code, ',');) {
                replies += code == "3" ? 1 : 0;
            }
            std::istringstream exceptionCodes(tab == std::string::npos ? "" : line.substr(tab + 1));
            for (std::string code; std::getline(exceptionCodes, code, ',');) {
                exceptions += code.empty() ? 0 : 1;
            }
        }
        const std::string syns = Output(tshark + " -Y 'tcp.dstport==" + p +
                                        " && tcp.flags.syn==1 && tcp.flags.ack==0' -T fields -e tcp.stream");
        std::set<std::string> connections;
        std::istringstream streams(syns);
        for (std::string stream; std::getline(streams, stream);) {
            connections.insert(stream);
        }
        EXPECT_EQ(replies, run.replies.at(port));
        EXPECT_EQ(exceptions, run.exceptions.at(port));
        EXPECT_EQ(connections.size(), read.at(port).size()) << "tshark's connections and the polls read";
        EXPECT_EQ(connections.size(), run.polls.at(port).size());
    }
}

TEST_F(CaptureReading, EveryLinkLayerAndMangledSegmentsGiveTheSamePolls)
{
    const PollsByPort expected = FromJournal().polls;
    const char* const hows[] = {"--link vlan", "--link qinq", "--link cooked", "--link cooked2",         "--link null",
                                "--link loop", "--link raw",  "--mangle",      "--mangle --link cooked2"};
    int n = 0;
    for (const char* how : hows) {
        SCOPED_TRACE(how);
        const std::string file = rewritten("rewritten" + std::to_string(++n) + ".pcap", how);
        const journal::CapturedPolls captured = journal::ReadCapturedPolls(file);
        EXPECT_EQ(OfCapture(captured), expected);
        EXPECT_TRUE(captured.notes.empty()) << captured.notes.front().text;
    }
}

// The polls a capture shows must be some of the journal's, in order, none misread.
bool AllAmong(const std::vector<std::string>& some, const std::vector<std::string>& all)
{
    std::size_t at = 0;
    for (const std::string& poll : some) {
        while (at < all.size() && all[at] != poll) {
            ++at;
        }
        if (at++ >= all.size()) {
            return false;
        }
    }
    return true;
}

TEST_F(CaptureReading, CutPacketsAreNamedAndTheirPollsLeftOut)
{
    const PollsByPort expected = FromJournal().polls;
    std::size_t total = 0;
    for (const auto& [port, polls] : expected) {
        total += polls.size();
    }
    // Packet 100 lies inside the second poll; the last packet is the run's last close.
    const std::uintmax_t size = std::filesystem::file_size(pcap());
    const std::string tail = dir_->path("tail.pcap");
    std::filesystem::copy_file(pcap(), tail);
    std::filesystem::resize_file(tail, size - 10);
    struct Case {
        std::string file;
        std::string note;
    };
    const Case cases[] = {
        {rewritten("cut100.pcap", "--cut 100"), "packet 100: cut at the snap length of 60 bytes"},
        {tail, ": the file ends inside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const journal::CapturedPolls captured = journal::ReadCapturedPolls(c.file);
        std::string notes;
        for (const journal::CaptureNote& note : captured.notes) {
            notes += note.text + "\n";
        }
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        const PollsByPort read = OfCapture(captured);
        std::size_t got = 0;
        for (const auto& [port, polls] : read) {
            got += polls.size();
            EXPECT_TRUE(AllAmong(polls, expected.at(port))) << port;
        }
        EXPECT_GE(got + 1, total);  // one poll at most is left out
    }
}

TEST_F(CaptureReading, FilesNoCaptureCanBeReadFromAreRefusedWithTheReason)
{
    const std::string header = dir_->path("header.pcap");
    std::filesystem::copy_file(pcap(), header);
    std::filesystem::resize_file(header, 10);
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {dir_->write("empty.pcap", ""), "empty.pcap: is empty, no packet capture"},
        {dir_->write("text.pcap", "{\"t\": 1}\n"), "text.pcap: is no packet capture (unknown file format)"},
        {header, "header.pcap: a packet capture whose header cannot be read"},
        {rewritten("wifi.pcap", "--linktype 105"),
         "wifi.pcap: link type 105 (IEEE802_11) is not one the reader strips"},
        {rewritten("garbled.pcap", "--garble"), "garbled.pcap: holds no Modbus TCP poll"},
        {rewritten("ipv6.pcap", "--ipv6"), "ipv6.pcap: holds no IPv4 TCP packet ("},
        {dir_->path("missing.pcap"), "missing.pcap: cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            journal::ReadCapturedPolls(c.file);
            ADD_FAILURE() << "read without an error";
        } catch (const journal::JournalError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// A committed capture of the same kind of run (tcpdump, loopback), read without root: each fault as
// the poll it was (the first reply values as tshark shows the payloads: 1, 7, 0x567, ...), and the
// two polls the capture cuts named and left out.
// Each device's polls of the committed capture, by device index: packet, outcome and the start of
// what a comparison takes.
std::map<int, std::vector<std::string>> PollsOf(const journal::CapturedPolls& captured)
{
    std::map<int, std::vector<std::string>> outcomes;
    for (const auto& [index, device] : captured.polls.devices) {
        for (const journal::RecordedPoll& poll : device.polls) {
            outcomes[static_cast<int>(index)].push_back(std::to_string(poll.line) + " " + Compared(poll).substr(0, 30));
        }
    }
    return outcomes;
}

TEST(CaptureFixture, ACommittedCaptureGivesItsPollsAndNamesTheCutOnes)
{
    const journal::CapturedPolls captured = journal::ReadCapturedPolls(FAULTS_CAPTURE);
    ASSERT_EQ(captured.devices.size(), 2u);
    EXPECT_EQ(captured.devices[0].address, "127.0.0.1:37225");
    EXPECT_EQ(captured.devices[1].address, "127.0.0.1:40655");
    const std::map<int, std::vector<std::string>> expected = {
        {1, {"1 published regs 1 7 1383 1 7 13", "61 exception at 60 code 4", "138 refused", "175 closed at 55"}},
        {2, {"91 no-reply at 70", "161 exception at 52 code 6"}},
    };
    EXPECT_EQ(PollsOf(captured), expected);
    ASSERT_EQ(captured.notes.size(), 2u);
    EXPECT_EQ(captured.notes[0].packet, 141u);
    EXPECT_EQ(
        captured.notes[0].text,
        "127.0.0.1:40655: the connection from packet 141 is left out: the capture ends before the host closed it");
}

// A data segment the capturer lost (packet 20, a request of the first poll): that poll is left out
// with the reason, not read as a poll that stopped early; the others read as before.
TEST(CaptureFixture, APacketLostByTheCapturerLeavesItsPollOut)
{
    const testkit::TempDir dir("capture-drop");
    const std::string dropped = dir.path("dropped.pcap");
    Output(kRewrite + " " + FAULTS_CAPTURE + " " + dropped + " --drop 20");
    const journal::CapturedPolls captured = journal::ReadCapturedPolls(dropped);
    const std::map<int, std::vector<std::string>> expected = {
        {1, {"60 exception at 60 code 4", "137 refused", "174 closed at 55"}},
        {2, {"90 no-reply at 70", "160 exception at 52 code 6"}},
    };
    EXPECT_EQ(PollsOf(captured), expected);
    ASSERT_FALSE(captured.notes.empty());
    EXPECT_EQ(captured.notes[0].text,
              "127.0.0.1:37225: the connection from packet 1 is left out: packets of it are missing from the capture "
              "(data waits behind a gap)");
}

// A flood of connects never answered, to more servers than the reader keeps open, a minute before
// the same capture: the reader drops what is over its bounds (connections open at once, servers
// without Modbus TCP), says so, and reads the polls after it.
TEST(CaptureFixture, AFloodOfConnectsIsBoundedAndNamed)
{
    const testkit::TempDir dir("capture-flood");
    const std::string flood = dir.path("flood.pcap");
    Output(kRewrite + " " + FAULTS_CAPTURE + " " + flood + " --flood 20050");
    const journal::CapturedPolls captured = journal::ReadCapturedPolls(flood);
    ASSERT_EQ(captured.devices.size(), 2u);  // the flooded servers saw no Modbus TCP: no devices
    const std::size_t shift = 20050;         // the packets before the capture's own
    const std::map<int, std::vector<std::string>> expected = {
        {1,
         {std::to_string(1 + shift) + " published regs 1 7 1383 1 7 13",
          std::to_string(61 + shift) + " exception at 60 code 4", std::to_string(138 + shift) + " refused",
          std::to_string(175 + shift) + " closed at 55"}},
        {2, {std::to_string(91 + shift) + " no-reply at 70", std::to_string(161 + shift) + " exception at 52 code 6"}},
    };
    EXPECT_EQ(PollsOf(captured), expected);
    // 20000 open at once; of those, the servers past the first 4096 without Modbus TCP are not kept.
    ASSERT_GE(captured.notes.size(), 2u);
    EXPECT_EQ(captured.notes[0].text, "50 connection(s) left out: more than 20000 were open at once");
    EXPECT_EQ(captured.notes[1].text,
              "15904 connection(s) without Modbus TCP left out: more than 4096 servers showed none");
}

}  // namespace
