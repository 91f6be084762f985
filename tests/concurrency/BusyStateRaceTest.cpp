// A hold-off (control code 320) that lands on another thread while a refresh decides whether to
// poll. With the last round stale, either order polls: a 320 before the refresh is over at once,
// and one after it comes too late to hold this poll off.
#include "device/rizodar7.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

// Counts the connects made on this thread, on their way to the real library.
namespace {
thread_local int tConnects = 0;
}

extern "C" int modbus_connect(modbus_t* ctx)
{
    using ConnectFn = int (*)(modbus_t*);
    static const auto real = reinterpret_cast<ConnectFn>(::dlsym(RTLD_NEXT, "modbus_connect"));
    ++tConnects;
    return real(ctx);
}

namespace {

TEST(BusyStateRaceTest, HoldOffWhileTheRefreshDecidesNeverSkipsAStalePoll)
{
    hostemu::host().reset();
    // Refused connects are quick, so many refreshes meet many hold-offs; no round ever runs, so the
    // data stay stale throughout.
    fieldsim::Config refusing;
    refusing.fault = fieldsim::Fault::Refuse;
    fieldsim::Server server(refusing);
    server.start();
    testsupport::Rizodar7Probe device;
    device.deviceIp_ = "127.0.0.1";
    device.devicePort_ = server.port();

    constexpr int kRefreshes = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<bool> done{false};
    std::thread holdOffs([&] {
        for (int request = 0; request < 10'000'000 && !done; ++request) {
            int written = 0;
            device.DeviceIoControl(320, "{}", 2, nullptr, 0, written);
        }
    });
    int skipped = 0;
    int refreshes = 0;
    for (; refreshes < kRefreshes && std::chrono::steady_clock::now() < deadline; ++refreshes) {
        device.pollState_ = 0;  // idle, as a refused poll leaves it
        const int connects = tConnects;
        device.RefreshStatus();
        skipped += tConnects == connects ? 1 : 0;
    }
    done = true;
    holdOffs.join();
    EXPECT_EQ(skipped, 0) << "of " << refreshes << " refreshes";
    hostemu::host().reset();
}

}  // namespace
