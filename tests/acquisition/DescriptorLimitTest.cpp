// A host process holding more than a thousand descriptors: libmodbus waits with select(), whose
// fortified form aborts the process for a descriptor of FD_SETSIZE or more. The poll must refuse to
// go there, however many threads of the host poll at once. Built as a binary of its own, since it
// fills this process's descriptor table.
#include "device/rizodar7.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testkit/ChildProcess.h"
#include "testkit/FullBacklog.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"

namespace ev = hostemu::ev;
using testsupport::Rizodar7Probe;

// Descriptor probes made on this thread, and a switch that refuses local (AF_UNIX) sockets as a
// seccomp filter or a kernel built without them would.
namespace {
thread_local int tProbes = 0;
std::atomic<bool> localSocketsRefused{false};
}  // namespace

extern "C" int socket(int domain, int type, int protocol)
{
    using SocketFn = int (*)(int, int, int);
    static const auto real = reinterpret_cast<SocketFn>(::dlsym(RTLD_NEXT, "socket"));
    if (domain == AF_UNIX) {
        ++tProbes;
        if (localSocketsRefused) {
            errno = EACCES;
            return -1;
        }
    }
    return real(domain, type, protocol);
}

extern "C" int fcntl(int fd, int cmd, ...)
{
    using FcntlFn = int (*)(int, int, ...);
    static const auto real = reinterpret_cast<FcntlFn>(::dlsym(RTLD_NEXT, "fcntl"));
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);
    va_end(args);
    ++tProbes;
    return real(fd, cmd, argument);
}

namespace {

// Takes every free descriptor number below `end`, and gives them back when it ends.
class DescriptorFill {
public:
    explicit DescriptorFill(int end)
    {
        for (int attempt = 0; attempt < end; ++attempt) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            if (fd >= end) {
                ::close(fd);
                break;
            }
            held_.push_back(fd);
            if (fd == end - 1) {
                break;
            }
        }
    }
    ~DescriptorFill() { release(); }
    DescriptorFill(const DescriptorFill&) = delete;
    DescriptorFill& operator=(const DescriptorFill&) = delete;

    // The lowest free descriptor number now, without keeping it.
    static int LowestFree()
    {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(fd);
        return fd;
    }

    void giveBack(int fd)
    {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (*it == fd) {
                ::close(fd);
                held_.erase(it);
                return;
            }
        }
    }

    void release()
    {
        for (const int fd : held_) {
            ::close(fd);
        }
        held_.clear();
    }

private:
    std::vector<int> held_;
};

// Sets the soft open-file limit for one test and puts the old one back after it.
class DescriptorLimitTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        localSocketsRefused = false;
    }

    void TearDown() override
    {
        localSocketsRefused = false;
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        HostFixture::TearDown();
    }

    // False (and the test skipped) when the hard limit does not allow it.
    bool SetSoftLimit(rlim_t soft)
    {
        if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < soft) {
            return false;
        }
        rlimit limit = saved_;
        limit.rlim_cur = soft;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

    static std::size_t Rounds(const Rizodar7Probe& device) { return events<ev::SendSP>(&device).size(); }

    rlimit saved_{};
};

constexpr rlim_t kRaisedLimit = 4096;

// With an in-process simulator, whose side of each connection takes a descriptor of this process too.
class InProcessServerTest : public DescriptorLimitTest {
protected:
    void SetUp() override
    {
        DescriptorLimitTest::SetUp();
        if (!SetSoftLimit(kRaisedLimit)) {
            GTEST_SKIP() << "the hard descriptor limit " << saved_.rlim_max << " is below " << kRaisedLimit;
        }
        server_ = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        server_->start();
        device_.deviceIp_ = "127.0.0.1";
        device_.devicePort_ = server_->port();
    }

    std::unique_ptr<fieldsim::Server> server_;
    Rizodar7Probe device_;
    testsupport::StdoutCapture quiet_;
};

TEST_F(InProcessServerTest, NoLowDescriptorLeftFailsThePollCleanlyUntilTheyAreClosed)
{
    DescriptorFill fill(1100);
    ASSERT_GE(DescriptorFill::LowestFree(), FD_SETSIZE);

    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(device_.RefreshStatus(), 0);
    }
    EXPECT_EQ(Rounds(device_), 0u) << "no round while the socket could not be waited on";
    EXPECT_EQ(server_->connectionsAccepted(), 0u) << "refused before connecting";
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(device_.modbusCtx_, nullptr);

    fill.release();
    device_.RefreshStatus();
    EXPECT_EQ(Rounds(device_), 1u) << "publishes again once the descriptors are closed";
    EXPECT_EQ(device_.pollState_, 0);
}

TEST_F(InProcessServerTest, FreeLowSlotAmongHeldDescriptorsIsUsed)
{
    DescriptorFill fill(1100);
    ASSERT_GE(DescriptorFill::LowestFree(), FD_SETSIZE);
    // The poll's socket takes the lowest free slot. The in-process simulator serves with libmodbus
    // too, so its side of the connection needs the next free slot below the limit as well.
    constexpr int kFreeSlot = 500;
    fill.giveBack(kFreeSlot);
    fill.giveBack(kFreeSlot + 1);
    ASSERT_EQ(DescriptorFill::LowestFree(), kFreeSlot);

    device_.RefreshStatus();
    EXPECT_EQ(Rounds(device_), 1u);
    EXPECT_EQ(server_->connectionsAccepted(), 1u);
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(DescriptorFill::LowestFree(), kFreeSlot) << "the poll closed its socket again";
}

struct LimitCase {
    const char* name;
    rlim_t softLimit;
    bool probes;  // whether a poll may look at the descriptor table at all
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class LocalSocketsRefused : public InProcessServerTest, public ::testing::WithParamInterface<LimitCase> {};

// Under a filter that refuses local sockets the check still works, and under a limit that keeps every
// descriptor below FD_SETSIZE there is nothing to check.
TEST_P(LocalSocketsRefused, PollsPublishAndProbeOnlyWhereDescriptorsCanReachTheLimit)
{
    ASSERT_TRUE(SetSoftLimit(GetParam().softLimit));
    localSocketsRefused = true;
    for (int poll = 0; poll < 3; ++poll) {
        tProbes = 0;
        device_.RefreshStatus();
        if (!GetParam().probes) {
            EXPECT_EQ(tProbes, 0) << "poll " << poll;
        }
    }
    EXPECT_EQ(Rounds(device_), 3u);
    EXPECT_EQ(device_.pollState_, 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, LocalSocketsRefused,
                         ::testing::Values(LimitCase{"DefaultLimit", FD_SETSIZE, false},
                                           LimitCase{"LimitBelowTheDefault", 512, false},
                                           LimitCase{"RaisedLimit", kRaisedLimit, true}),
                         [](const ::testing::TestParamInfo<LimitCase>& row) { return std::string(row.param.name); });

// A device whose connect waits out its timeout does not hold up another device's polls while
// descriptors are plentiful.
TEST_F(InProcessServerTest, SlowConnectDoesNotDelayOtherDevices)
{
    testkit::FullBacklog unanswered;
    Rizodar7Probe slow;
    slow.deviceIp_ = "127.0.0.1";
    slow.devicePort_ = unanswered.port();
    std::atomic<bool> slowDone{false};
    std::chrono::steady_clock::duration slowTook{};
    std::thread slowPoll([&] {
        const auto begin = std::chrono::steady_clock::now();
        slow.RefreshStatus();
        slowTook = std::chrono::steady_clock::now() - begin;
        slowDone = true;
    });
    std::size_t roundsDuringSlowConnect = 0;
    for (int poll = 0; poll < 500 && !slowDone; ++poll) {
        device_.RefreshStatus();
        if (!slowDone) {
            roundsDuringSlowConnect = Rounds(device_);
        }
    }
    slowPoll.join();
    ASSERT_GE(slowTook, std::chrono::milliseconds(400)) << "the connect did not wait for its timeout";
    EXPECT_EQ(Rounds(slow), 0u);
    EXPECT_GE(roundsDuringSlowConnect, 2u) << "the other device polled only around the slow connect";
}

// Devices polled from several threads at once, each on its own device, with every descriptor number
// below a given one taken. The simulator runs as a child process, so only the polls take descriptors
// here.
using ThreadsCase = std::tuple<int, int>;  // polling threads, the first number left free

class PollingThreads : public DescriptorLimitTest, public ::testing::WithParamInterface<ThreadsCase> {
protected:
    void SetUp() override
    {
        DescriptorLimitTest::SetUp();
        if (!SetSoftLimit(kRaisedLimit)) {
            GTEST_SKIP() << "the hard descriptor limit " << saved_.rlim_max << " is below " << kRaisedLimit;
        }
        fieldsim_ = std::make_unique<testkit::ChildProcess>(std::vector<std::string>{FIELDSIM_PROGRAM, "--port", "0"});
        const std::optional<std::string> line = fieldsim_->readLine(std::chrono::seconds(20));
        ASSERT_TRUE(line && line->find("listening on 127.0.0.1:") != std::string::npos) << fieldsim_->err();
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }

    // The connections the simulator served, from its summary when it stops.
    std::optional<long> StopSimulator()
    {
        fieldsim_->signal(SIGTERM);
        if (fieldsim_->waitExit(std::chrono::seconds(20)) != 0) {
            return std::nullopt;
        }
        const std::string out = fieldsim_->out();
        const std::size_t at = out.find("fieldsim served ");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return std::stol(out.substr(at + 16));
    }

    std::unique_ptr<testkit::ChildProcess> fieldsim_;
    std::uint16_t port_ = 0;
    testsupport::StdoutCapture quiet_;
};

TEST_P(PollingThreads, NoSocketReachesTheSelectLimit)
{
    constexpr int kPolls = 200;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto [threadCount, filledBelow] = GetParam();
    std::vector<std::unique_ptr<Rizodar7Probe>> devices;
    for (int i = 0; i < threadCount; ++i) {
        devices.push_back(std::make_unique<Rizodar7Probe>());
        devices.back()->dataId_ = 100u + static_cast<unsigned>(i);
        devices.back()->deviceIp_ = "127.0.0.1";
        devices.back()->devicePort_ = port_;
    }
    {
        DescriptorFill fill(filledBelow);
        ASSERT_GE(DescriptorFill::LowestFree(), filledBelow);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (auto& device : devices) {
            threads.emplace_back([&ready, &device, threadCount = threadCount, deadline] {
                // A host's refresh threads are long-lived: the C library opened what it opens on a
                // thread's first allocation (the processor count) long before. These are new, so that
                // happens here, before the polls, where it cannot take a descriptor a connect counts on.
                void* volatile first = std::malloc(64);
                std::free(first);
                // Start together, so that the first polls race for the last descriptors.
                ++ready;
                while (ready < threadCount && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                for (int poll = 0; poll < kPolls && std::chrono::steady_clock::now() < deadline; ++poll) {
                    device->RefreshStatus();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }

    std::size_t rounds = 0;
    for (const auto& device : devices) {
        EXPECT_EQ(device->pollState_, 0) << "device " << device->dataId_;
        EXPECT_EQ(device->modbusCtx_, nullptr) << "device " << device->dataId_;
        if (filledBelow + threadCount <= FD_SETSIZE) {
            EXPECT_GE(Rounds(*device), 1u) << "device " << device->dataId_ << " always had a descriptor";
        }
        rounds += Rounds(*device);
    }
    const std::optional<long> connections = StopSimulator();
    ASSERT_TRUE(connections) << fieldsim_->err();
    if (filledBelow >= FD_SETSIZE) {
        EXPECT_EQ(rounds, 0u);
        EXPECT_EQ(*connections, 0) << "refused before connecting";
    } else {
        EXPECT_GE(rounds, 1u) << "a descriptor below the limit was free";
        EXPECT_GE(*connections, static_cast<long>(rounds));
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, PollingThreads,
                         ::testing::Combine(::testing::Values(1, 2, 8, 16), ::testing::Values(1000, 1023, 1100)),
                         [](const ::testing::TestParamInfo<ThreadsCase>& row) {
                             return std::to_string(std::get<0>(row.param)) + "ThreadsBelow" +
                                    std::to_string(std::get<1>(row.param));
                         });

}  // namespace
