#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/rizodar7.h"
#include "run/scheduling/Scheduler.h"
#include "run/scheduling/WorkerStack.h"
#include "testsupport/HostFixture.h"

// The plugin's control path, compiled in, on a worker of devhost's scheduler as a run gives it: every
// text the plugin's reader takes, and the deeper ones it refuses, must come back without overflowing
// the worker's stack.
namespace {

using namespace std::chrono_literals;
using devhost::scheduling::Scheduler;
using devhost::scheduling::SchedulerOptions;

std::string Nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

class ControlDepth : public testsupport::HostFixture {};

TEST_F(ControlDepth, EveryDepthTheReaderTakesFitsAWorkersStack)
{
    struct Case {
        std::size_t depth;
        int code;
        bool refused;  // by the plugin itself, as unparsable
    };
    const std::vector<Case> cases{{devhost::scheduling::kDeepestControlText, 310, false},
                                  {devhost::scheduling::kDeepestControlText, 320, false},
                                  {devhost::scheduling::kDeepestControlText + 1, 310, true},
                                  {20000, 310, true}};
    SchedulerOptions options;  // the stack a run gives its workers
    options.maxInFlight = 1;
    options.period = 1h;
    Scheduler scheduler(options);
    rizodar7 device;
    std::vector<int> results(cases.size(), 99);
    std::atomic<bool> done{false};
    scheduler.addDevice(
        [&] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const std::string text = Nested(cases[i].depth);
                int written = 0;
                results[i] = device.DeviceIoControl(cases[i].code, text.data(), static_cast<int>(text.size()),
                                                    nullptr, 0, written);
            }
            done = true;
        },
        0ms);
    scheduler.start();
    for (int i = 0; i < 2000 && !done; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    scheduler.stop();
    ASSERT_TRUE(done);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].refused) {
            EXPECT_EQ(results[i], -1) << "depth " << cases[i].depth;
        } else {
            EXPECT_NE(results[i], -1) << "depth " << cases[i].depth << " code " << cases[i].code;
        }
    }
}

}  // namespace
