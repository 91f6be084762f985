// The poll against an independent Modbus TCP implementation, so the plugin and our simulator cannot
// share a misreading of the protocol.
#include "device/rizodar7.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/ChildProcess.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

namespace ev = hostemu::ev;
using namespace std::chrono_literals;

namespace {

class PymodbusPeerTest : public testsupport::HostFixture {};

// Starts the peer with 26 register values, polls it once through the device and compares the
// record sent to the host with what was served.
TEST_F(PymodbusPeerTest, RecordHoldsThePeersRegisters)
{
    std::vector<std::uint16_t> served;
    std::string argument;
    for (int i = 0; i < 26; ++i) {
        // Values run from 40000 to 42328, then 0xFFFF, so the top bit is set in all of them.
        served.push_back(static_cast<std::uint16_t>(i == 25 ? 0xFFFF : 40000 + 97 * i));
        argument += (i ? "," : "") + std::to_string(served.back());
    }
    testkit::ChildProcess peer({USR_BIN_PYTHON3, PYMODBUS_SERVER, argument});
    const auto line = peer.readLine(20s);
    ASSERT_TRUE(line && line->rfind("listening ", 0) == 0) << "pymodbus did not start: " << peer.err();

    testsupport::Rizodar7Probe device;
    device.deviceIp_ = "127.0.0.1";
    // The port comes from the peer's first line; 10 is the length of "listening ".
    device.devicePort_ = static_cast<std::uint16_t>(std::stoi(line->substr(10)));
    device.RefreshStatus();
    peer.signal(SIGTERM);
    peer.waitExit(5s);

    const auto sent = events<ev::SendSP>(&device);
    ASSERT_EQ(sent.size(), 1u) << "the poll against pymodbus did not complete";
    for (std::size_t i = 0; i < 26; ++i) {
        // The record holds each register low byte first, from byte 4 on: 40000 (0x9C40) is 0x40 at
        // 4 and 0x9C at 5, and the last register ends at byte 55.
        const std::uint16_t word = static_cast<std::uint16_t>(sent[0].bytes[4 + 2 * i] | (sent[0].bytes[5 + 2 * i] << 8));
        EXPECT_EQ(word, served[i]) << "register " << 50 + i;
    }
}

}  // namespace
