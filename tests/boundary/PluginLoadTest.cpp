// Loads the built plugin as the host does: dlopen with immediate binding, then get_providers.
#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "host/HostFramework.h"
#include "hostemu/EmulatedHost.h"

namespace {

class PluginLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The round test reads the first entry of the shared host's whole journal, so the reset
        // must come before any device runs.
        hostemu::host().reset();
        // RTLD_NOW makes an unresolved symbol fail here rather than at the first call to it. The
        // fatal assertions below keep a test body from calling through a null pointer.
        handle_ = dlopen(RIZODAR7_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        getProviders_ = reinterpret_cast<GetProvidersFn>(dlsym(handle_, kGetProvidersSymbol));
        ASSERT_NE(getProviders_, nullptr) << dlerror();
    }
    // The library stays loaded: devices made by it may still be alive in other tests' statics.

    void* handle_ = nullptr;
    GetProvidersFn getProviders_ = nullptr;
};

TEST_F(PluginLoadTest, ProvidesOneFactoryPerCall)
{
    // Both lists stay alive for the comparison: had the first factory been freed, the second could
    // reuse its address.
    ProviderList first = getProviders_();
    ProviderList second = getProviders_();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_NE(dynamic_cast<SMDSocketDeviceProvider*>(first[0].get()), nullptr);
}

TEST_F(PluginLoadTest, DeviceMadeByThePluginRunsARoundThroughTheHost)
{
    // Declared outside the block so that the device is used after the list holding its factory is
    // gone.
    std::unique_ptr<SMDSocketDevice> device;
    {
        ProviderList providers = getProviders_();
        auto& factory = dynamic_cast<SMDSocketDeviceProvider&>(*providers[0]);
        device.reset(factory.create());
    }
    ASSERT_NE(device, nullptr);
    device->dataId_ = 12;
    EXPECT_EQ(device->DeviceType(), "rizodar7");
    EXPECT_EQ(device->slaveId_, 1);

    try {
        device->Get_Value(0, "x");
        ADD_FAILURE() << "the value query must refuse";
    } catch (const std::out_of_range& refusal) {
        EXPECT_STREQ(refusal.what(), "数据未就绪");
    }

    // A full record is 63 bytes: 4 for the id, 26 registers of 2 and 7 of time. One byte fewer
    // returns 0.
    std::string record(63, '\0');
    record[4] = '\x34';
    record[5] = '\x12';
    EXPECT_EQ(device->LoadFromCache(record), 1);
    EXPECT_EQ(device->LoadFromCache(std::string(62, '\0')), 0);

    // The list holds exactly one round, so the 62-byte record left no call behind.
    const auto calls = hostemu::host().journal.calls(device.get());
    const std::vector<std::string> round{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"};
    EXPECT_EQ(calls, round);
    const auto records = hostemu::host().journal.entries();
    const auto& sent = std::get<hostemu::ev::SendSP>(records.front().event);
    EXPECT_EQ(sent.id, 5156);
    ASSERT_EQ(sent.bytes.size(), 63u);
    EXPECT_EQ(sent.bytes[4], 0x34);
    EXPECT_EQ(sent.bytes[5], 0x12);

    // A start value unlike a byte count or the returned -1 shows that the refused call leaves this
    // argument untouched.
    int written = -5;
    unsigned char out[4] = {};
    EXPECT_EQ(device->DeviceIoControl(310, "abc", 3, out, 4, written), -1);
    EXPECT_EQ(written, -5);
}

}  // namespace
