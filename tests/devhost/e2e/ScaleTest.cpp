// devhost with many devices, and with descriptors past select()'s limit: it never aborts, every device
// is served, and the polls in flight stay within their bound.
#include <sys/resource.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"
#include "testkit/BuildSpeed.h"

namespace devhost_test {
namespace {

// More devices than select() could wait on were they all polled at once, in a plain build; a sanitized or
// emulated build, many times slower, drives fewer through the same assertions.
constexpr int kSiteDevices = testkit::SizedForBuild(1500, 300);

// `fieldsim --devices N --port 0` as a child; the ports it printed, in device order, or none when it
// did not print them all in time.
std::vector<std::uint16_t> StartSite(ChildProcess& fieldsim, int devices)
{
    std::vector<std::uint16_t> ports;
    while (static_cast<int>(ports.size()) < devices) {
        const std::optional<std::string> line = fieldsim.readLine(kRunTimeout);
        if (!line) {
            return {};
        }
        const std::size_t colon = line->rfind(':');
        if (line->find("listening on ") == std::string::npos || colon == std::string::npos) {
            continue;
        }
        ports.push_back(static_cast<std::uint16_t>(std::stoi(line->substr(colon + 1))));
    }
    return ports;
}

std::size_t HardDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    return limit.rlim_max == RLIM_INFINITY ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limit.rlim_max);
}

// Many devices of one simulator (kSiteDevices): every one publishes its rounds and the run succeeds.
TEST(DevhostScale, ManyDevicesOfOneSimulatorAllPublishAndTheRunSucceeds)
{
    // The simulator holds a listening socket per device and one per connection.
    if (HardDescriptorLimit() < kSiteDevices + 200) {
        GTEST_SKIP() << "the hard open-file limit " << HardDescriptorLimit() << " is too low for " << kSiteDevices
                     << " simulated devices";
    }
    ChildProcess fieldsim({FIELDSIM_TEST_PROGRAM, "--devices", std::to_string(kSiteDevices), "--port", "0",
                           "--moving"});
    const std::vector<std::uint16_t> ports = StartSite(fieldsim, kSiteDevices);
    ASSERT_EQ(ports.size(), static_cast<std::size_t>(kSiteDevices)) << fieldsim.err();

    Workspace ws;
    std::vector<DeviceEntry> devices;
    for (int i = 0; i < kSiteDevices; ++i) {
        devices.push_back({static_cast<unsigned int>(1000 + i), ports[static_cast<std::size_t>(i)]});
    }
    const std::string config = ws.write("devices.json", ConfigText(devices, ws.path(""), 1.0));
    // --rounds ends the run once every device published them, a few seconds in; --duration bounds it.
    const Finished run = RunDevhost({"run", config, "--rounds", "3", "--duration", "50", "--no-stdin"});

    EXPECT_EQ(run.status, 0) << run.err.substr(0, 4000);
    EXPECT_NE(run.out.find("summary: every device published its rounds"), std::string::npos)
        << run.out.substr(run.out.find("summary:") == std::string::npos ? 0 : run.out.find("summary:"), 4000);
    int summarised = 0;
    for (const std::string& line : LinesWith(run.out, " failed poll(s) of ")) {
        ++summarised;
        // A poll may still time out on a loaded machine; none may go without a descriptor.
        EXPECT_NE(line.find(": 3 round(s) published, "), std::string::npos) << line;
    }
    EXPECT_EQ(summarised, kSiteDevices);
    EXPECT_EQ(run.out.find("no-descriptor"), std::string::npos);
    fieldsim.signal(SIGTERM);
    EXPECT_EQ(fieldsim.waitExit(kRunTimeout), 0);
}

// Intervals [t, t + ms] of the polls in the journal, each shrunk by the rounding of its stamps.
int MostPollsAtOnce(const std::vector<Json::Value>& journal)
{
    std::vector<std::pair<long long, int>> edges;
    for (const auto& line : journal) {
        if (line["call"].asString() != "poll" || line["ms"].asInt64() < 20) {
            continue;
        }
        edges.emplace_back(line["t"].asInt64() + 2, +1);
        edges.emplace_back(line["t"].asInt64() + line["ms"].asInt64() - 2, -1);
    }
    std::sort(edges.begin(), edges.end());
    int now = 0;
    int most = 0;
    for (const auto& [at, change] : edges) {
        now += change;
        most = std::max(most, now);
    }
    return most;
}

// Four devices that never answer, so each poll waits out its timeout: two wait at once, never more.
TEST(DevhostScale, PollsInFlightNeverExceedTheBound)
{
    std::vector<std::unique_ptr<fieldsim::Server>> silent;
    std::vector<DeviceEntry> devices;
    for (unsigned int i = 0; i < 4; ++i) {
        silent.push_back(StartSimulator(Ramp(1, 1), false, fieldsim::Fault::Silent));
        devices.push_back({20 + i, silent.back()->port()});
    }
    Workspace ws;
    const std::string config = ws.write("devices.json", ConfigText(devices, ws.path(""), 0.1));
    const std::string journal = ws.path("j.jsonl");
    const Finished run =
        RunDevhost({"run", config, "--max-in-flight", "2", "--duration", "3", "--no-stdin", "--journal", journal});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("at most 2 poll(s) in flight"), std::string::npos) << run.out;
    const auto lines = ReadJournal(journal);
    EXPECT_EQ(MostPollsAtOnce(lines), 2);
    // Every device had its turn: the bound queues devices, it does not starve them.
    for (const DeviceEntry& device : devices) {
        EXPECT_GE(Select(lines, device.dataId, "poll").size(), 1u) << device.dataId;
    }
}

TEST(DevhostScale, MoreInFlightThanTheDescriptorsAllowIsRefusedUpFront)
{
    auto sim = StartSimulator(Ramp(1, 1));
    Workspace ws;
    const std::string config = ws.write("devices.json", ConfigText({{12, sim->port()}}, ws.path(""), 0.1));
    const Finished run = RunDevhost({"run", config, "--max-in-flight", "5000", "--no-stdin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("devhost: --max-in-flight 5000 is too many: 5000 polls in flight need a socket each"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("devhost: plugin "), std::string::npos) << "refused before anything was loaded";
}

// Every descriptor below FD_SETSIZE taken before devhost starts: the journal and the database work
// at descriptors above it, each poll is told as no-descriptor, and nothing aborts.
TEST(DevhostScale, DescriptorsPastTheSelectLimitFailPollsWithoutAnAbort)
{
    if (HardDescriptorLimit() < 2048) {
        GTEST_SKIP() << "the hard open-file limit " << HardDescriptorLimit() << " leaves no room past 1024";
    }
    auto sim = StartSimulator(Ramp(1, 1));
    Workspace ws;
    const std::string config = ws.write("devices.json", ConfigText({{12, sim->port()}}, ws.path(""), 0.1));
    const std::string journal = ws.path("j.jsonl");
    // The script fills descriptors up to 1030 and then becomes devhost, which inherits them.
    const std::string script =
        "import os, resource, sys\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (2048, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n"
        "while True:\n"
        "    fd = os.open('/dev/null', os.O_RDONLY)\n"
        "    os.set_inheritable(fd, True)\n"
        "    if fd >= 1030:\n"
        "        break\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    ChildProcess child({"/usr/bin/python3", "-c", script, DevhostProgram(), "run", config, "--duration", "1",
                        "--no-stdin", "--journal", journal, "--history", ws.path("h.db")});
    child.closeStdin();
    ASSERT_EQ(child.waitExit(kRunTimeout), 0) << child.err();
    EXPECT_NE(child.err().find("polls that find no free descriptor fail (no-descriptor)"), std::string::npos)
        << child.err();
    const auto polls = Select(ReadJournal(journal), 12, "poll");
    ASSERT_FALSE(polls.empty());
    for (const auto& poll : polls) {
        EXPECT_EQ(poll["outcome"].asString(), "no-descriptor") << poll.toStyledString();
    }
    EXPECT_NE(child.out().find("device 12: 0 round(s) published"), std::string::npos) << child.out();
}

}  // namespace
}  // namespace devhost_test
