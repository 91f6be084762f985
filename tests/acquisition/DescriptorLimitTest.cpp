// A host process holding more than a thousand descriptors: libmodbus waits with select(), whose
// fortified form aborts the process for a descriptor of FD_SETSIZE or more. The poll must refuse to
// go there. Built as a binary of its own, since it fills this process's descriptor table.
#include "device/rizodar7.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

namespace ev = hostemu::ev;

namespace {

constexpr int kHeldDescriptors = 1100;

// Takes every free descriptor number up to kHeldDescriptors, and gives them back when it ends.
class DescriptorFill {
public:
    DescriptorFill()
    {
        for (int attempt = 0; attempt <= kHeldDescriptors; ++attempt) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            held_.push_back(fd);
            if (fd >= kHeldDescriptors) {
                break;
            }
        }
    }
    ~DescriptorFill() { release(); }
    DescriptorFill(const DescriptorFill&) = delete;
    DescriptorFill& operator=(const DescriptorFill&) = delete;

    bool reachedTheTarget() const { return !held_.empty() && held_.back() >= kHeldDescriptors; }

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

class DescriptorLimitTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t wanted = kHeldDescriptors + 100;
        if (limit.rlim_cur < wanted) {
            if (limit.rlim_max < wanted) {
                GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is below " << wanted;
            }
            limit.rlim_cur = wanted;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        server_ = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        server_->start();
        device_.deviceIp_ = "127.0.0.1";
        device_.devicePort_ = server_->port();
    }

    std::size_t Rounds() const { return events<ev::SendSP>(&device_).size(); }

    std::unique_ptr<fieldsim::Server> server_;
    testsupport::Rizodar7Probe device_;
};

TEST_F(DescriptorLimitTest, NoLowDescriptorLeftFailsThePollCleanlyUntilTheyAreClosed)
{
    static_assert(kHeldDescriptors > FD_SETSIZE, "the fill must reach past select()'s limit");
    DescriptorFill fill;
    ASSERT_TRUE(fill.reachedTheTarget());
    ASSERT_GE(DescriptorFill::LowestFree(), FD_SETSIZE);

    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(device_.RefreshStatus(), 0);
    }
    EXPECT_EQ(Rounds(), 0u) << "no round while the socket could not be waited on";
    EXPECT_EQ(server_->connectionsAccepted(), 0u) << "refused before connecting";
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(device_.modbusCtx_, nullptr);

    fill.release();
    device_.RefreshStatus();
    EXPECT_EQ(Rounds(), 1u) << "publishes again once the descriptors are closed";
    EXPECT_EQ(device_.pollState_, 0);
}

TEST_F(DescriptorLimitTest, FreeLowSlotAmongHeldDescriptorsIsUsed)
{
    DescriptorFill fill;
    ASSERT_TRUE(fill.reachedTheTarget());
    // The poll's socket takes the lowest free slot. The in-process simulator serves with libmodbus
    // too, so its side of the connection needs the next free slot below the limit as well.
    constexpr int kFreeSlot = 500;
    fill.giveBack(kFreeSlot);
    fill.giveBack(kFreeSlot + 1);
    ASSERT_EQ(DescriptorFill::LowestFree(), kFreeSlot);

    device_.RefreshStatus();
    EXPECT_EQ(Rounds(), 1u);
    EXPECT_EQ(server_->connectionsAccepted(), 1u);
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(DescriptorFill::LowestFree(), kFreeSlot) << "the poll closed its socket again";
}

}  // namespace
