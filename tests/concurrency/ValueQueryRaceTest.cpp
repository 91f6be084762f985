// Value queries on the host's query thread while rounds run on the refresh thread. Run under
// ThreadSanitizer (label concurrency), which reports any plain read of what a round writes.
#include "device/rizodar7.h"

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fieldsim/Server.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"

namespace ev = hostemu::ev;

namespace {

class ValueQueryRaceTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        server_ = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        server_->start();
        device_.deviceIp_ = "127.0.0.1";
        device_.devicePort_ = server_->port();
    }

    // Turns the outcome of a query into text, either the message of the out_of_range it throws or
    // "a value" if it returns, so that many answers can be collected and compared.
    static std::string Answer(const rizodar7& device)
    {
        try {
            device.Get_Value(0, "any");
        } catch (const std::out_of_range& e) {
            return e.what();
        }
        return "a value";
    }

    std::unique_ptr<fieldsim::Server> server_;
    testsupport::Rizodar7Probe device_;
    testsupport::StdoutCapture quiet_;
};

TEST_F(ValueQueryRaceTest, QueriesDuringPollsAndCachedRoundsSeeOnlyWholeStates)
{
    constexpr int kPolls = 20;
    const std::string cached(63, '\0');
    std::atomic<bool> done{false};
    std::thread refresh([&] {
        for (int poll = 0; poll < kPolls; ++poll) {
            // Each pass runs two rounds in turn on this thread, a poll and a cached load, hence
            // the 2 * 20 = 40 records expected below.
            device_.RefreshStatus();
            device_.LoadFromCache(cached);
        }
        done = true;
    });
    std::set<std::string> answers;
    int queries = 0;
    while (!done && queries < 1'000'000) {
        answers.insert(Answer(device_));
        ++queries;
    }
    refresh.join();

    EXPECT_EQ(events<ev::SendSP>(&device_).size(), 2u * kPolls);
    for (const auto& answer : answers) {
        // The first message says the data are not ready, the second that the variable is not
        // supported. Either may be seen while rounds run; a returned value or any other text may
        // not.
        EXPECT_TRUE(answer == "数据未就绪" || answer == "不支持变量") << answer;
    }
    // With the rounds over, timing no longer matters and only this answer is right.
    EXPECT_EQ(Answer(device_), "不支持变量");
}

}  // namespace
