/*
 * Checks the device and its provider without a field server: initial state, value queries,
 * forwarding to the host and independence between instances. State is set through the probe or the
 * public calls, then read back from fields, return values and the host journal. Value queries are
 * judged by the text of the exception they raise, which depends on whether a round has run and how
 * old it is.
 */
#include "device/rizodar7.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "device/rizodar7Provider.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

using testsupport::Rizodar7Probe;

namespace {

class DeviceStateTest : public testsupport::HostFixture {};

// Turns the refusal into a string that can be compared. The marker returned when nothing is thrown
// matches none of the expected messages, and an exception of another type escapes and fails the
// test.
std::string ValueQueryRefusal(const SMDVDevice& device)
{
    try {
        device.Get_Value(0, "anything");
    } catch (const std::out_of_range& refusal) {
        return refusal.what();
    }
    return "<returned a value>";
}

TEST_F(DeviceStateTest, NewDeviceHasItsInitialState)
{
    Rizodar7Probe device;
    EXPECT_EQ(device.b_mode_, 1);
    EXPECT_EQ(device.slaveId_, 1);
    EXPECT_EQ(device.DeviceType(), "rizodar7");
    EXPECT_EQ(device.modbusCtx_, nullptr);
    EXPECT_EQ(device.controlResult_, -1);
    EXPECT_EQ(device.pollState_, 0);
    EXPECT_FALSE(device.dataReady_);
    EXPECT_TRUE(device.jsonData_.isNull());
    EXPECT_TRUE(device.aiSignalIdMap_.empty());
    EXPECT_TRUE(device.upThresholdMap_.empty());
    const unsigned char zeros[sizeof(rizodar7_Data_t)] = {};
    // Compares the record as raw bytes, so any padding has to be zero as well.
    EXPECT_EQ(std::memcmp(&device.data_, zeros, sizeof zeros), 0);
    EXPECT_TRUE(journal().entries().empty()) << "construction calls nothing in the host";
}

// When roundRan is false the age is not used, and the device is queried as constructed.
struct ValueQueryCase {
    const char* name;
    bool roundRan;
    long secondsSinceRound;
    const char* refusal;
};

void PrintTo(const ValueQueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValueQueryTest : public DeviceStateTest, public ::testing::WithParamInterface<ValueQueryCase> {};

TEST_P(ValueQueryTest, RefusesWithTheMessageForTheDataAge)
{
    const ValueQueryCase& c = GetParam();
    Rizodar7Probe device;
    if (c.roundRan) {
        // Takes the device past "not ready" without a poll; the age is then applied to that round.
        device.RoundDone();
        device.ageLastRound(c.secondsSinceRound);
    }
    EXPECT_EQ(ValueQueryRefusal(device), c.refusal);
}

// The messages say that data is not ready, that the variable is not supported, and that data has
// timed out. Even fresh data is refused, as this device supports no variable by name. The limit
// lies between 60 and 61 seconds, and a round 30 seconds ahead of the clock counts as fresh.
INSTANTIATE_TEST_SUITE_P(Ages, ValueQueryTest,
                         ::testing::Values(ValueQueryCase{"BeforeAnyRound", false, 0, "数据未就绪"},
                                           ValueQueryCase{"Fresh", true, 0, "不支持变量"},
                                           ValueQueryCase{"SixtySeconds", true, 60, "不支持变量"},
                                           ValueQueryCase{"SixtyOneSeconds", true, 61, "数据已超时"},
                                           ValueQueryCase{"AnHour", true, 3600, "数据已超时"},
                                           ValueQueryCase{"AheadOfTheClock", true, -30, "不支持变量"}),
                         [](const ::testing::TestParamInfo<ValueQueryCase>& row) { return std::string(row.param.name); });

TEST_F(DeviceStateTest, HeaderValueQueryIsNeverReady)
{
    // A device class that keeps the header's value query: always "not ready".
    class PlainDevice : public Rizodar7Probe {
    public:
        double Get_Value(unsigned int index, const std::string& name) const override
        {
            // The qualified name bypasses virtual dispatch; an unqualified call would come
            // straight back to this override.
            return VDeviceInterface::Get_Value(index, name);
        }
    } device;
    // With a round done, the device's own query would answer "not supported", so "not ready" below
    // shows that the header's version ignores rounds.
    device.RoundDone();
    EXPECT_EQ(ValueQueryRefusal(device), "数据未就绪");
}

TEST_F(DeviceStateTest, HeaderOperationsOfTheDevice)
{
    Rizodar7Probe device;
    device.dataId_ = 4711;
    device.useControllerDb_ = true;
    EXPECT_EQ(device.DataId(), 4711u);
    EXPECT_TRUE(device.UseControllerDb());
    // Child lookup gives null for index 0 as well as for a large one, in line with the empty list
    // below.
    EXPECT_EQ(device.GetChildVDevice(0), nullptr);
    EXPECT_EQ(device.GetChildVDevice(12345), nullptr);
    EXPECT_TRUE(device.GetAllChildVDevices().empty());
    unsigned char byte = 0;
    EXPECT_EQ(device.process_data(3, &byte, 1), 1);
}

TEST_F(DeviceStateTest, InitForwardsToTheHostAndAlwaysReportsSuccess)
{
    Rizodar7Probe device;
    // Makes the host's own Init report 0, so the 1 expected below cannot simply be the host's
    // result passed on.
    hostemu::host().initResult = 0;
    auto controller = std::make_shared<SMDController>();
    Json::Value settings;
    settings["x"] = 1;
    EXPECT_EQ(device.Init(controller, 7, settings), 1);
    const auto inits = events<hostemu::ev::Init>(&device);
    // Stops here if the call was not journaled exactly once, because the next checks index the
    // first entry.
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].index, 7u);
    EXPECT_EQ(inits[0].settings, settings);
}

TEST_F(DeviceStateTest, ProvidersAndDevicesAreIndependent)
{
    ProviderList first = get_providers();
    ProviderList second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());

    // The list holds providers by a more general type, while create() is called through the socket
    // provider; a null result ends the test before it is used.
    auto* provider = dynamic_cast<SMDSocketDeviceProvider*>(first[0].get());
    ASSERT_NE(provider, nullptr);
    // create() hands back a raw pointer, and the test takes ownership of it.
    std::unique_ptr<SMDSocketDevice> a(provider->create());
    std::unique_ptr<SMDSocketDevice> b(provider->create());
    ASSERT_NE(a.get(), b.get());

    first.clear();
    second.clear();  // devices outlive the provider list
    a->dataId_ = 1;
    b->dataId_ = 2;
    int written = 0;
    // Only the first device receives the control code and the cached record, so any change in the
    // second would reveal shared state.
    a->DeviceIoControl(320, "{}", 2, nullptr, 0, written);
    EXPECT_EQ(a->pollState_, 320);
    EXPECT_EQ(b->pollState_, 0);
    // Sized exactly as the record structure; loading it marks the data ready without any poll.
    std::string record(sizeof(rizodar7_Data_t), '\x11');
    EXPECT_EQ(a->LoadFromCache(record), 1);
    EXPECT_TRUE(a->dataReady_);
    EXPECT_FALSE(b->dataReady_);
}

}  // namespace
