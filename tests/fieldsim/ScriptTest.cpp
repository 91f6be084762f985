// Many clients at once, and scripted per-poll behaviours, seen through plain libmodbus clients.

#include "fieldsim/Script.h"
#include "fieldsim/Server.h"

#include "ModbusClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fieldsim::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Consecutive words let a test compute the expected value from the address alone: register r holds
// base + r - 50.
RegisterValues filled(uint16_t base) {
    RegisterValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(base + i);
    return values;
}

Step valuesStep(uint16_t base) {
    Step step;
    step.values = filled(base);
    return step;
}

Step faultStep(Fault fault, int faultRegister, uint16_t base = 500) {
    Step step = valuesStep(base);
    step.fault = fault;
    step.faultRegister = faultRegister;
    return step;
}

// The values stay at their default because no register can be read while the port refuses.
Step refuseStep(int ms) {
    Step step;
    step.fault = Fault::Refuse;
    step.refuseMs = ms;
    return step;
}

// What one poll saw, in a form a table can hold: "refused", "values N" or "fail R errno".
std::string seen(uint16_t port, milliseconds timeout = milliseconds(300)) {
    const Poll poll = pollDevice(port, timeout);
    if (poll.error == ECONNREFUSED) return "refused";
    if (poll.failedRegister != 0) {
        return "fail " + std::to_string(poll.failedRegister) + " " + modbus_strerror(poll.error);
    }
    return "values " + std::to_string(poll.values[0]);
}

TEST(ConcurrentClients, ManyClientsConnectedAtOnceAreAllServed) {
    Config config;
    config.values = filled(100);
    Server server(config);
    server.start();
    constexpr int kClients = 150;  // above the backlog the one-at-a-time server had
    std::vector<std::unique_ptr<ModbusClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ModbusClient>(server.port(), milliseconds(2000)));
        ASSERT_EQ(clients.back()->connect(), 0) << "client " << i;
    }
    // Every connection stays open while the others are served, in an order the server cannot expect.
    for (int round = 0; round < 2; ++round) {
        for (int i = kClients - 1; i >= 0; --i) {
            // Client 149 reads register 50 + 149 % 26 = 69 in the first round and expects 119,
            // then reads register 70 in the second. Neighbouring clients ask for different
            // registers, so a reply sent to the wrong connection shows in its word.
            const int reg = kFirstRegister + (i + round) % static_cast<int>(kRegisterCount);
            const ModbusClient::Reply reply = clients[static_cast<std::size_t>(i)]->read(reg, 1);
            ASSERT_EQ(reply.error, 0) << "client " << i << ": " << modbus_strerror(reply.error);
            EXPECT_EQ(reply.words, std::vector<uint16_t>{static_cast<uint16_t>(100 + reg - kFirstRegister)});
        }
    }
    EXPECT_EQ(server.connectionsAccepted(), static_cast<uint64_t>(kClients));
    EXPECT_EQ(server.requestsAnswered(), static_cast<uint64_t>(2 * kClients));
}

TEST(ConcurrentClients, ADelayedClientDoesNotHoldUpAnother) {
    Config config;
    config.values = filled(100);
    config.fault = Fault::Delay;
    // The delay far outlasts the other client's poll, and the stuck client's 30 s timeout is
    // longer still, so its request stays pending throughout.
    config.delayMs = 20'000;
    Server server(config);
    server.start();
    ModbusClient stuck(server.port(), milliseconds(30'000));
    ASSERT_EQ(stuck.connect(), 0);
    // Unit 1, function 3, address 50, quantity 1. The raw call only sends, whereas an ordinary
    // read would block this thread until the delayed reply came.
    const uint8_t read50[] = {1, 3, 0, 50, 0, 1};
    ASSERT_GT(modbus_send_raw_request(stuck.raw(), read50, sizeof read50), 0);
    // The request must have been received while Delay was still set. Without this wait it could
    // arrive after the change of fault and be answered at once.
    ASSERT_TRUE(eventually(1, &Server::requestsReceived, server));

    server.setFault(Fault::None);  // new requests only; the held one keeps its delay
    const Poll poll = pollDevice(server.port());
    EXPECT_EQ(poll.failedRegister, 0) << modbus_strerror(poll.error);
    EXPECT_EQ(poll.values, filled(100));
    // One answer for each register the second client read and none for the held request, which
    // shows that the first client was still waiting.
    EXPECT_EQ(server.requestsAnswered(), kRegisterCount);
}

TEST(ScriptInOrder, EachPollTakesTheNextStepThenTheConfiguredBehaviour) {
    Config config;
    config.values = filled(900);
    Step exception = faultStep(Fault::ExceptionFrom, 60, 200);
    // Replaces the default code so that the client's error proves the step's own code was sent:
    // illegal data value arrives as EMBXILVAL.
    exception.exceptionCode = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    Step delay = valuesStep(300);
    delay.fault = Fault::Delay;
    delay.delayMs = 1;
    config.script.steps = {valuesStep(100), exception, faultStep(Fault::CloseAt, 55),
                           faultStep(Fault::SilentFrom, 52), delay};
    Server server(config);
    server.start();

    const std::string expected[] = {
        "values 100",
        "fail 60 " + std::string(modbus_strerror(EMBXILVAL)),
        "fail 55 " + std::string(modbus_strerror(ECONNRESET)),
        "fail 52 " + std::string(modbus_strerror(ETIMEDOUT)),
        "values 300",
        "values 900",  // the script is over: the configured values
        "values 900",
    };
    for (const std::string& poll : expected) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(seen(server.port()), poll);
    }
    EXPECT_TRUE(server.scriptEnded());
    // Seven polls were made but only five took a step; those served after the end of the script
    // are not counted.
    EXPECT_EQ(server.scriptStepsTaken(), 5u);
}

TEST(ScriptInOrder, ExceptionStepKeepsEarlierRegistersAndItsOwnValues) {
    Config config;
    // The configured values are left alone, so words from 400 upwards can only come from the step
    // itself.
    config.script.steps = {faultStep(Fault::ExceptionFrom, 70, 400)};
    Server server(config);
    server.start();
    const Poll poll = pollDevice(server.port());
    EXPECT_EQ(poll.failedRegister, 70);
    EXPECT_EQ(poll.error, EMBXSFAIL);  // the default code
    for (int reg = kFirstRegister; reg < 70; ++reg) {
        EXPECT_EQ(poll.values[static_cast<std::size_t>(reg - kFirstRegister)], 400 + reg - kFirstRegister);
    }
}

TEST(ScriptInOrder, RefuseStepClosesThePortOnceThePreviousPollEndedThenCycles) {
    constexpr int kRefuseMs = 400;
    Config config;
    config.script.steps = {valuesStep(100), refuseStep(kRefuseMs), valuesStep(200)};
    config.script.cycle = true;
    Server server(config);
    server.start();

    const auto begin = Clock::now();
    EXPECT_EQ(seen(server.port()), "values 100");
    // The refuse step starts by itself once the first poll has ended, without a client asking for
    // it. Waiting for the count keeps the next poll from arriving before the port has closed.
    ASSERT_TRUE(eventually(2, &Server::scriptStepsTaken, server));  // the refuse step has begun
    EXPECT_EQ(seen(server.port()), "refused");
    std::string after = "refused";
    // Allows at least 2 s for a spell of 400 ms, and the first poll that gets through has already
    // taken the third step.
    for (int attempt = 0; attempt < 200 && after == "refused"; ++attempt) {
        std::this_thread::sleep_for(milliseconds(10));
        after = seen(server.port());
    }
    EXPECT_GE(Clock::now() - begin, milliseconds(kRefuseMs));  // the spell began after the first poll
    EXPECT_EQ(after, "values 200");
    EXPECT_EQ(seen(server.port()), "values 100");  // cycled
    EXPECT_FALSE(server.scriptEnded());
}

TEST(ScriptTimed, StepsFollowTheClockAtTheScriptSpeed) {
    constexpr double kSpeed = 4;
    Config config;
    config.fault = Fault::Refuse;  // after the script
    Step first = valuesStep(100);
    Step refused = refuseStep(0);
    // Start times are in script time, so speed 4 turns 4000 into 1 s, 8000 into 2 s and the
    // script's end at 12000 into 3 s. The refusal's own length is 0 because the next step's start
    // ends it.
    refused.startMs = 4000;
    Step second = valuesStep(200);
    second.startMs = 8000;
    config.script = Script{{first, refused, second}, false, true, 12000, kSpeed};
    Server server(config);
    server.start();

    // Polled every 50 ms for longer than the script: each span shows, in order, and nothing else.
    std::vector<std::string> spans;
    const auto begin = Clock::now();
    while (Clock::now() - begin < milliseconds(4500)) {
        const std::string now = seen(server.port());
        if (spans.empty() || spans.back() != now) spans.push_back(now);
        std::this_thread::sleep_for(milliseconds(50));
    }
    // The first refusal is the step's and the second comes from the configured fault after the
    // script, which is why polling lasts 4.5 s.
    EXPECT_EQ(spans, (std::vector<std::string>{"values 100", "refused", "values 200", "refused"}));
    EXPECT_TRUE(server.scriptEnded());
}

TEST(ScriptInOrder, ARepeatedStepStandsForThatManyPollsAndIsHeldOnce) {
    Config config;
    config.values = filled(900);
    Step twice = valuesStep(100);
    twice.repeat = 2;
    config.script.steps = {twice, faultStep(Fault::CloseAt, 55)};
    config.script.cycle = true;
    Server server(config);
    server.start();
    const std::string close = "fail 55 " + std::string(modbus_strerror(ECONNRESET));
    // Taking c_str() makes every element a const char*, so that the list has a single element
    // type; each is then turned into a string for the loop.
    for (const std::string& poll : {"values 100", "values 100", close.c_str(), "values 100", "values 100"}) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(seen(server.port()), poll);
    }
    // Counts polls served, not script entries: the list has two entries, yet 2 + 1 + 2 polls give
    // 5.
    EXPECT_EQ(server.scriptStepsTaken(), 5u);
}

TEST(ScriptConfig, RejectsBadSteps) {
    Step badRegister = faultStep(Fault::CloseAt, 49);
    Step badCode = faultStep(Fault::ExceptionFrom, 60);
    badCode.exceptionCode = 0;
    Step badRefuse = refuseStep(-1);
    Step noRepeat = valuesStep(1);
    noRepeat.repeat = 0;
    // Each step breaks a single rule: a register below 50, exception code 0, a negative duration,
    // a repeat of 0. Each gets a fresh config, so a throw can be put down to that step alone.
    for (const Step& step : {badRegister, badCode, badRefuse, noRepeat}) {
        Config config;
        config.script.steps = {step};
        // Only the constructor runs, so a bad script has to be rejected there and not when the
        // server starts.
        EXPECT_THROW(Server{config}, std::invalid_argument);
    }
    Config slow;
    // The step itself is valid, which leaves the zero speed as the one thing to reject.
    slow.script.steps = {valuesStep(1)};
    slow.script.speed = 0;
    EXPECT_THROW(Server{slow}, std::invalid_argument);
}

}  // namespace
}  // namespace fieldsim::test
