// One fieldsim process playing a site: --devices, site files and many clients at once.

#include "ModbusClient.h"
#include "ProgramRun.h"

#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fieldsim::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testkit::ChildProcess;

// A socket bound to a loopback port, to learn which ports are free; 0 when the bind failed.
// SO_REUSEADDR as fieldsim's own listener has it, so a port it could bind counts as free.
class BoundPort {
public:
    // A wanted port of 0 lets the system choose one. The socket never listens; it only holds the
    // port until the object is destroyed.
    explicit BoundPort(uint16_t wanted) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(wanted);
        socklen_t size = sizeof address;
        // The port is read back from the socket because with a wanted port of 0 only the system
        // knows the number. If either call fails, port_ keeps its 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~BoundPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

// The first of count consecutive loopback ports that were free a moment ago. They are taken below
// the range the system hands out to connecting clients, where a test run's many polls leave their
// client ports in TIME_WAIT and a run of consecutive free ports can be hard to find.
uint16_t freeConsecutivePorts(int count) {
    std::mt19937 pick(std::random_device{}());
    // Subtracting count keeps the whole run below 32000: for 3 ports the highest start is 31997
    // and the last port 31999. A random start makes it unlikely that test processes running side
    // by side try the same ports.
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto first = static_cast<uint16_t>(base(pick));
        bool free = true;
        // Each BoundPort is a temporary, gone before the next port is tried, so no port is still
        // held when the function returns. The loop ends at the first port that is taken.
        for (int i = 0; i < count && free; ++i) free = BoundPort(static_cast<uint16_t>(first + i)).port() != 0;
        if (free) return first;
    }
    // Zero tells the caller that 50 random starts found no free run; callers have to check for it.
    return 0;
}

TEST(FieldsimSite, DevicesWithPortZeroGetPortsOfTheirOwnAndAllServe) {
    ChildProcess child({kProgram, "--devices", "4", "--port", "0", "--values", "7,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25"});
    const std::vector<Endpoint> endpoints = listeningLines(child, 4);
    std::set<uint16_t> ports;
    for (const Endpoint& endpoint : endpoints) {
        // The set drops duplicates, so its size of 4 further down means that no two devices share
        // a port.
        ports.insert(endpoint.port);
        EXPECT_EQ(endpoint.suffix, "");
        const Poll poll = pollDevice(endpoint.port);
        ASSERT_EQ(poll.failedRegister, 0) << modbus_strerror(poll.error);
        // The list on the command line has 26 words, starting with 7 and ending with 25, so the
        // first and last registers show that it was applied in order and to each device.
        EXPECT_EQ(poll.values[0], 7);
        EXPECT_EQ(poll.values[25], 25);
    }
    EXPECT_EQ(ports.size(), 4u);
    child.signal(SIGTERM);
    EXPECT_EQ(child.waitExit(seconds(10)), 0);
    // The totals are summed over the devices: 4 polls with one connection and 26 requests each
    // give 4 connections and 104 requests.
    EXPECT_EQ(child.out(), "fieldsim served 4 connections, 104 requests (104 answered)\n");
}

TEST(FieldsimSite, DevicesFromAPortTakeConsecutivePortsInDeviceOrder) {
    // Another process may take one of the free ports before fieldsim binds it: then try other ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t first = freeConsecutivePorts(3);
        ASSERT_NE(first, 0);
        // The fault sits on the last register, so each poll reads 50 to 74 before it fails.
        ChildProcess child({kProgram, "--devices", "3", "--port", std::to_string(first), "--exception-from", "75"});
        // Three lines mean that all three devices are listening. Without them the program must
        // have ended with exit code 1 for the attempt to be repeated; any other outcome fails the
        // test at once.
        if (!child.waitForOutput("\n", 3, seconds(10))) {
            ASSERT_EQ(child.waitExit(seconds(10)), 1) << child.err();
            continue;
        }
        const std::vector<Endpoint> endpoints = listeningLines(child, 3);
        ASSERT_EQ(endpoints.size(), 3u);
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            EXPECT_EQ(endpoints[i].port, first + i);
            EXPECT_EQ(pollDevice(endpoints[i].port).failedRegister, 75);  // every device has the fault
        }
        // One attempt that got its ports is enough; the failure below is reached only after five
        // without.
        return;
    }
    FAIL() << "no three consecutive free ports held still long enough";
}

TEST(FieldsimSite, HundredClientsPollingOneDeviceInLockstepAllSucceed) {
    ChildProcess child({kProgram, "--moving"});
    const std::vector<Endpoint> endpoints = listeningLines(child, 1);
    ASSERT_EQ(endpoints.size(), 1u);
    constexpr int kClients = 100;
    std::promise<void> go;
    // Every thread holds its own copy of the shared future, so a single set_value() releases them
    // all together.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<Poll>> polls;
    for (int i = 0; i < kClients; ++i) {
        // The async policy gives each poll its own thread. A deferred one would run only when its
        // result is fetched, one client after another.
        polls.push_back(std::async(std::launch::async, [&, start] {
            start.wait();
            return pollDevice(endpoints[0].port, seconds(5));
        }));
    }
    go.set_value();
    int failed = 0;
    // get() waits for each poll in turn, so all of them have finished before the count is checked.
    for (auto& poll : polls) failed += poll.get().failedRegister != 0 ? 1 : 0;
    EXPECT_EQ(failed, 0);
}

TEST(FieldsimSite, SiteFileGivesEachDeviceItsValuesFaultAndScript) {
    const uint16_t fixed = freeConsecutivePorts(1);
    ASSERT_NE(fixed, 0);
    // Values are given in both accepted forms, an object keyed by register and an array of all 26
    // words. The four devices cover a fixed port, a fault with its own exception code, a refused
    // port and a script.
    const TempFile site("site.json", R"({"devices": [
        {"port": )" + std::to_string(fixed) + R"(, "values": {"50": 11, "75": 12}},
        {"values": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26],
         "exception-from": 60, "exception-code": 2},
        {"refuse": true},
        {"script": [{"values": {"50": 100}, "repeat": 2}, {"close-at": 55}, {"silent-from": 70}], "then": "cycle"}
    ]})");
    ChildProcess child({kProgram, "--site", site.path()});
    const std::vector<Endpoint> endpoints = listeningLines(child, 4);
    ASSERT_EQ(endpoints.size(), 4u);
    EXPECT_EQ(endpoints[0].port, fixed);
    const bool refusing[] = {false, false, true, false};
    // A refusing device still has a listening line with its port, so the endpoints keep the order
    // of the file.
    for (std::size_t i = 0; i < endpoints.size(); ++i) EXPECT_EQ(endpoints[i].refusing, refusing[i]) << i;

    const Poll first = pollDevice(endpoints[0].port);
    EXPECT_EQ(first.values[0], 11);
    EXPECT_EQ(first.values[25], 12);
    const Poll second = pollDevice(endpoints[1].port);
    EXPECT_EQ(second.failedRegister, 60);
    EXPECT_EQ(second.error, EMBXILADD);  // exception code 2
    // Register 59 is the last one before the fault; its word was read before the poll failed and
    // is kept.
    EXPECT_EQ(second.values[9], 10);
    EXPECT_EQ(ModbusClient(endpoints[2].port).connect(), ECONNREFUSED);

    const uint16_t scripted = endpoints[3].port;
    // Each poll uses up one step of the script: two good rounds from the repeat, then the close at
    // 55, then silence from 70. Then it starts over, giving 0, 0, 55 again. An extra poll of this
    // device anywhere before or between would shift all the later results.
    const int expected[] = {0, 0, 55, 70, 0, 0, 55};
    for (int failedAt : expected) {
        SCOPED_TRACE(failedAt);
        // The silent step ends only by timeout, so a short one keeps the test quick.
        const Poll poll = pollDevice(scripted, milliseconds(300));
        EXPECT_EQ(poll.failedRegister, failedAt) << modbus_strerror(poll.error);
        // The value of 100 belongs to the first step, so it is checked only in the rounds where
        // that step is active.
        if (failedAt == 0) {
            EXPECT_EQ(poll.values[0], 100);
        }
    }
}

TEST(FieldsimSite, BadSiteFilesGiveOneErrorLineNamingTheMember) {
    struct Case {
        const char* name;
        const char* content;
        const char* member;  // what the error line names
    };
    const Case cases[] = {
        {"not JSON", "{\"devices\": [", "not valid JSON"},
        {"no devices", "{\"devices\": []}", "devices"},
        {"unknown top member", "{\"devices\": [{}], \"device\": 1}", ".device"},
        {"unknown device member", "{\"devices\": [{\"prot\": 1502}]}", "devices[0].prot"},
        {"port out of range", "{\"devices\": [{\"port\": 70000}]}", "devices[0].port"},
        {"25 words", "{\"devices\": [{\"values\": [1,2,3]}]}", "devices[0].values"},
        {"word too large", "{\"devices\": [{\"values\": {\"50\": 65536}}]}", "devices[0].values"},
        {"two faults", "{\"devices\": [{\"silent\": true, \"close-at\": 60}]}", "at most one fault"},
        {"register outside", "{\"devices\": [{\"close-at\": 49}]}", "devices[0].close-at"},
        {"code without exception", "{\"devices\": [{\"exception-code\": 2}]}", "exception-code"},
        {"code out of range", "{\"devices\": [{\"exception-from\": 60, \"exception-code\": 0}]}", "exception-code"},
        {"script not an array", "{\"devices\": [{\"script\": {}}]}", "devices[0].script"},
        {"step unknown member", "{\"devices\": [{\"script\": [{\"vals\": 1}]}]}", "script[0].vals"},
        {"step refuse without time", "{\"devices\": [{\"script\": [{\"refuse\": true}]}]}", "script[0].refuse"},
        {"repeat zero", "{\"devices\": [{\"script\": [{\"repeat\": 0}]}]}", "script[0].repeat"},
        {"then without script", "{\"devices\": [{\"then\": \"cycle\"}]}", "devices[0].then"},
        {"then unknown", "{\"devices\": [{\"script\": [{}], \"then\": \"again\"}]}", "devices[0].then"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile site("bad_site.json", c.content);
        const Outcome result = run({"--site", site.path()});
        // Exit code 2 stands for bad input, apart from the 1 that the program gives when it cannot
        // get its ports.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.member), std::string::npos) << result.err;
        // Empty output means that no device was announced before the whole file had been checked.
        EXPECT_EQ(result.out, "");
    }
    // A file that does not exist ends with the same exit code, but the message speaks of reading
    // and not of a member.
    const Outcome missing = run({"--site", ::testing::TempDir() + "fieldsim_no_such_site.json"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace fieldsim::test
