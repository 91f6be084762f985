// The in-process field device seen through a plain libmodbus client on loopback.

#include "ModbusClient.h"

#include "fieldsim/Server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace fieldsim::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Distinct words, including both extremes, so a shifted or swapped register shows.
RegisterValues distinctValues() {
    // The inner words follow 1000 + 37 * i, so index 1 holds 1037 and index 24 holds 1888; the two
    // ends are then overwritten with 0 and 65535. The tests recompute this table for their
    // comparisons, so the formula can change as long as the words stay distinct and the last one
    // stays 65535, which two tests write out as a literal.
    RegisterValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(1000 + 37 * i);
    values.front() = 0;
    values.back() = 65535;
    return values;
}

uint16_t valueOf(const RegisterValues& values, int reg) {
    // The index is the distance from the first register: register 54 gives index 4 and so 1148
    // from distinctValues(). A register below the window would turn negative and wrap to a huge
    // index.
    return values[static_cast<std::size_t>(reg - kFirstRegister)];
}

class ServerTest : public ::testing::Test {
protected:
    Server& start(Config config = {}) {
        // Words that are all zero count as not given, so a test that wants a device full of zeros
        // has to build its own Server. The config is a copy, and the caller's object does not
        // receive the filled-in words.
        if (config.values == RegisterValues{}) config.values = distinctValues();
        // A further start() in the same test destroys the previous server, so references returned
        // earlier must not be used after it.
        server_ = std::make_unique<Server>(config);
        server_->start();
        return *server_;
    }
    // The words stay unset here so that start() supplies the distinct ones. Parameters the chosen
    // fault does not need can stay 0.
    static Config withFault(Fault fault, int faultRegister = 0, int delayMs = 0) {
        Config config;
        config.fault = fault;
        config.faultRegister = faultRegister;
        config.delayMs = delayMs;
        return config;
    }

    std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, PollsReadBackTheConfiguredWordsAndCountTheirRequests) {
    Server& server = start();
    for (int round = 1; round <= 2; ++round) {
        const Poll poll = pollDevice(server.port());
        ASSERT_EQ(poll.failedRegister, 0) << "errno " << poll.error;
        EXPECT_EQ(poll.values, distinctValues());
    }
    ModbusClient client(server.port());
    ASSERT_EQ(client.connect(), 0);
    // One request for the whole window must give the same words as the 26 single reads of a poll.
    const ModbusClient::Reply whole = client.read(kFirstRegister, static_cast<int>(kRegisterCount));
    ASSERT_EQ(whole.error, 0);
    const RegisterValues expected = distinctValues();
    EXPECT_EQ(whole.words, std::vector<uint16_t>(expected.begin(), expected.end()));

    // Each poll opens one connection and asks for one register at a time. Two polls and this
    // client make 3 connections, and 2 * 26 single reads plus the whole-window read make 53
    // requests.
    EXPECT_EQ(server.connectionsAccepted(), 3u);
    EXPECT_EQ(server.requestsReceived(), 53u);
    EXPECT_EQ(server.requestsAnswered(), 53u);
}

TEST_F(ServerTest, NewValuesShowFromTheNextRequest) {
    Server& server = start();
    RegisterValues changed = distinctValues();
    // Index 3 is register 53, which held 1111 until now. The server is already running, so the
    // swap has to reach clients without a restart.
    changed[3] = 4242;
    server.setValues(changed);
    const Poll poll = pollDevice(server.port());
    ASSERT_EQ(poll.failedRegister, 0);
    EXPECT_EQ(poll.values, changed);
}

TEST_F(ServerTest, MovingWordsChangeEveryPollAndRepeatFromServerToServer) {
    Config config;
    config.moving = true;
    Server& first = start(config);
    const Poll one = pollDevice(first.port());
    const Poll two = pollDevice(first.port());
    ASSERT_EQ(one.failedRegister, 0);
    ASSERT_EQ(two.failedRegister, 0);
    // Every single word has to differ between the two polls; a change in only some of them would
    // let a stuck register go unnoticed.
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        EXPECT_NE(one.values[i], two.values[i]) << "register " << kFirstRegister + static_cast<int>(i);
    }

    // start() filled in the words on its own copy, so this config still has none. The second
    // server needs the same base words, or its moving ones could not match.
    config.values = distinctValues();
    Server second(config);
    second.start();
    // The order of these two polls matters: the first poll of the new server must equal the first
    // poll of the old one, and the second the second. Movement that followed the clock or a random
    // seed would break this.
    EXPECT_EQ(pollDevice(second.port()).values, one.values);
    EXPECT_EQ(pollDevice(second.port()).values, two.values);
}

TEST_F(ServerTest, RequestsOutsideTheWindowOrOtherFunctionsGetExceptionsAndServingGoesOn) {
    struct Case {
        const char* name;
        std::function<int(modbus_t*)> request;  // returns the libmodbus result
        int expectedErrno;
    };
    // Large enough for the longest read below, 27 words, should the server wrongly answer it with
    // data.
    uint16_t word[30] = {};
    const Case cases[] = {
        {"below the window", [&](modbus_t* c) { return modbus_read_registers(c, 49, 1, word); }, EMBXILADD},
        {"above the window", [&](modbus_t* c) { return modbus_read_registers(c, 76, 1, word); }, EMBXILADD},
        {"running past the end", [&](modbus_t* c) { return modbus_read_registers(c, 75, 2, word); }, EMBXILADD},
        {"starting before", [&](modbus_t* c) { return modbus_read_registers(c, 49, 2, word); }, EMBXILADD},
        {"one more than the window", [&](modbus_t* c) { return modbus_read_registers(c, 50, 27, word); }, EMBXILADD},
        {"far address", [&](modbus_t* c) { return modbus_read_registers(c, 65535, 1, word); }, EMBXILADD},
        {"quantity zero", [&](modbus_t* c) { return modbus_read_registers(c, 50, 0, word); }, EMBXILVAL},
        {"write single register", [&](modbus_t* c) { return modbus_write_register(c, 50, 1); }, EMBXILFUN},
        {"write multiple registers", [&](modbus_t* c) { return modbus_write_registers(c, 50, 2, word); }, EMBXILFUN},
        {"read input registers", [&](modbus_t* c) { return modbus_read_input_registers(c, 50, 1, word); }, EMBXILFUN},
        {"user-defined function 0x41",
         [&](modbus_t* c) {
             // A raw request holds the unit and the function code; libmodbus puts the TCP header
             // in front. This one carries no data after the function.
             const uint8_t raw[] = {1, 0x41};
             uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
             // Results other than -1 mark a failure of the exchange itself, so the check for -1
             // below cannot mistake it for an exception reply.
             if (modbus_send_raw_request(c, raw, sizeof raw) < 0) return -2;
             // The shortest exception reply is 9 bytes: 7 of header including the unit, then the
             // function and the exception code.
             if (modbus_receive_confirmation(c, reply) < 9) return -2;
             // An exception reply repeats the function with its top bit set, here 0xC1.
             if (reply[7] != (0x41 | 0x80)) return -3;
             // The raw calls do not turn the exception into errno, so it is done by hand: code 1
             // becomes EMBXILFUN, and this case can be compared like the others.
             errno = MODBUS_ENOBASE + reply[8];
             return -1;
         },
         EMBXILFUN},
    };

    Server& server = start();
    ModbusClient client(server.port());
    ASSERT_EQ(client.connect(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that an error left by the previous case cannot satisfy the comparison.
        errno = 0;
        EXPECT_EQ(c.request(client.raw()), -1);
        EXPECT_EQ(errno, c.expectedErrno) << modbus_strerror(errno);
        // A good read on the same connection after each bad request shows that the stream is still
        // in step and the server still serves. Register 75 holds the last word, 65535.
        const ModbusClient::Reply after = client.read(75, 1);
        ASSERT_EQ(after.error, 0) << modbus_strerror(after.error);
        EXPECT_EQ(after.words, std::vector<uint16_t>{65535});
    }
    // Each of the 11 cases sends one bad request and one good read, 22 in all. Exception replies
    // count as answered, and everything runs over a single connection.
    const auto requests = 2 * std::size(cases);
    EXPECT_EQ(server.requestsAnswered(), requests);
    EXPECT_EQ(server.requestsReceived(), requests);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST_F(ServerTest, ExceptionFromFailsEveryRequestReachingTheRegister) {
    Server& server = start(withFault(Fault::ExceptionFrom, 60));
    {
        ModbusClient client(server.port());
        ASSERT_EQ(client.connect(), 0);
        for (int reg = kFirstRegister; reg <= kLastRegister; ++reg) {
            SCOPED_TRACE(reg);
            const ModbusClient::Reply reply = client.read(reg, 1);
            if (reg < 60) {
                ASSERT_EQ(reply.error, 0);
                EXPECT_EQ(reply.words, std::vector<uint16_t>{valueOf(distinctValues(), reg)});
            } else {
                EXPECT_EQ(reply.error, EMBXSFAIL);
            }
        }
        // A request fails when its range touches register 60, wherever it starts: 57 to 59 stays
        // below it, while 58 to 60 reaches it.
        EXPECT_EQ(client.read(57, 3).error, 0);
        EXPECT_EQ(client.read(58, 3).error, EMBXSFAIL);
    }

    // The poll reads upwards one register at a time, so it stops at the first failing register,
    // 60.
    const Poll poll = pollDevice(server.port());
    EXPECT_EQ(poll.failedRegister, 60);
    EXPECT_EQ(poll.error, EMBXSFAIL);
}

TEST_F(ServerTest, CloseAtDropsTheConnectionAtThatRegisterOnly) {
    Server& server = start(withFault(Fault::CloseAt, 55));
    const Poll first = pollDevice(server.port());
    EXPECT_EQ(first.failedRegister, 55);
    // libmodbus reports ECONNRESET for an orderly close as well as for a reset, so this does not
    // tell which of the two the server used.
    EXPECT_EQ(first.error, ECONNRESET) << modbus_strerror(first.error);

    ModbusClient client(server.port());
    ASSERT_EQ(client.connect(), 0);
    const ModbusClient::Reply before = client.read(50, 5);
    ASSERT_EQ(before.error, 0);
    EXPECT_EQ(before.words[4], valueOf(distinctValues(), 54));
    // Registers 53 to 55 include the faulty one although the request starts below it.
    EXPECT_EQ(client.read(53, 3).error, ECONNRESET);

    // The poll sends 6 requests, for 50 to 55, and gets 5 answers; the client sends 2 and gets 1.
    // That makes 8 received and 6 answered, so a request met by a close counts as received only.
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    EXPECT_EQ(server.requestsReceived(), 8u);
    EXPECT_EQ(server.requestsAnswered(), 6u);
}

TEST_F(ServerTest, DelayHoldsEveryReplyBack) {
    // Must stay below the client's response timeout, or the late read would fail instead of
    // returning its word.
    constexpr int kDelayMs = 150;
    Server& server = start();
    ModbusClient client(server.port());
    ASSERT_EQ(client.connect(), 0);

    auto timedRead = [&](std::vector<uint16_t>& words) {
        const auto begin = Clock::now();
        const ModbusClient::Reply reply = client.read(52, 1);
        words = reply.words;
        return Clock::now() - begin;
    };
    std::vector<uint16_t> prompt;
    std::vector<uint16_t> late;
    const auto promptTime = timedRead(prompt);
    // The fault is set while the client is connected, so it has to apply to connections that are
    // already open.
    server.setFault(Fault::Delay, 0, kDelayMs);
    const auto lateTime = timedRead(late);

    EXPECT_EQ(prompt, std::vector<uint16_t>{valueOf(distinctValues(), 52)});
    EXPECT_EQ(late, prompt);
    // A wait cannot end early, so the delayed read lasts at least the delay and longer than the prompt one.
    EXPECT_GE(lateTime, milliseconds(kDelayMs));
    EXPECT_GT(lateTime, promptTime);
}

TEST_F(ServerTest, SilentAcceptsAndReadsButNeverAnswersUntilCleared) {
    Server& server = start(withFault(Fault::Silent));
    // The short timeout bounds the two reads that have to run into it.
    ModbusClient client(server.port(), milliseconds(200));
    ASSERT_EQ(client.connect(), 0);
    EXPECT_EQ(client.read(50, 1).error, ETIMEDOUT);
    EXPECT_EQ(client.read(49, 1).error, ETIMEDOUT);  // not even an exception
    // The server counts on its own side of the connection, so the test waits for both requests to
    // show up before it looks at the answers.
    EXPECT_TRUE(eventually(2, &Server::requestsReceived, server));
    EXPECT_EQ(server.requestsAnswered(), 0u);
    EXPECT_EQ(server.connectionsAccepted(), 1u);

    server.setFault(Fault::None);
    // The same connection works again. A belated answer to one of the earlier requests would carry
    // the wrong transaction id and fail this read.
    const ModbusClient::Reply reply = client.read(75, 1);
    ASSERT_EQ(reply.error, 0);
    EXPECT_EQ(reply.words, std::vector<uint16_t>{65535});
}

TEST_F(ServerTest, RefuseClosesThePortUntilClearedAndKeepsItsNumber) {
    Server& server = start(withFault(Fault::Refuse));
    const uint16_t port = server.port();
    // The port number is known even while nothing listens on it, so a client can be pointed at it
    // before the fault is cleared.
    ASSERT_NE(port, 0);
    EXPECT_EQ(ModbusClient(port).connect(), ECONNREFUSED);

    server.setFault(Fault::None);
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(pollDevice(port).failedRegister, 0);

    // Going through the cycle twice checks that a port which has already served can be closed and
    // opened again under the same number.
    server.setFault(Fault::Refuse);
    EXPECT_EQ(ModbusClient(port).connect(), ECONNREFUSED);
    server.setFault(Fault::None);
    const Poll poll = pollDevice(port);
    EXPECT_EQ(poll.failedRegister, 0);
    EXPECT_EQ(poll.values, distinctValues());
    // Only the two polls were accepted; the refused attempts never reach the server's count.
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST_F(ServerTest, RefuseDropsAConnectedClient) {
    Server& server = start();
    ModbusClient client(server.port());
    ASSERT_EQ(client.connect(), 0);
    ASSERT_EQ(client.read(50, 1).error, 0);
    server.setFault(Fault::Refuse);
    const int error = client.read(50, 1).error;
    // The exact error depends on when the close reaches the client, so any failure will do except
    // a timeout, which would mean the connection was left open and silent.
    EXPECT_NE(error, 0);
    EXPECT_NE(error, ETIMEDOUT);
}

// A client waits for an answer that stop() must not wait for.
TEST_F(ServerTest, StopReturnsWhileAClientWaitsForAnAnswer) {
    const Config cases[] = {withFault(Fault::Silent), withFault(Fault::Delay, 0, 20'000)};
    for (const Config& config : cases) {
        SCOPED_TRACE(FaultName(config.fault));
        Server& server = start(config);
        ModbusClient client(server.port());
        ASSERT_EQ(client.connect(), 0);
        // Unit 1, function 3, start address 50 and quantity 1, each of the last two as a high and
        // a low byte.
        const uint8_t read50[] = {1, 3, 0, 50, 0, 1};
        // Sending raw returns without waiting for the reply, which leaves this thread free to stop
        // the server.
        ASSERT_GT(modbus_send_raw_request(client.raw(), read50, sizeof read50), 0);
        // Without this wait stop() could run before the request arrives and would then have no
        // pending answer to deal with.
        ASSERT_TRUE(eventually(1, &Server::requestsReceived, server));

        auto stopped = std::async(std::launch::async, [&] { server.stop(); });
        // Far shorter than the 20 s delay: only a stop that waits for the reply misses it.
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // The count is read only after stop() has returned, and the next round replaces the
        // server, so it must be finished here even when the limit above was missed.
        stopped.wait();
        EXPECT_EQ(server.requestsAnswered(), 0u);
    }
}

TEST_F(ServerTest, StartFailsWhenThePortIsTaken) {
    Server& server = start();
    Config config;
    config.port = server.port();
    // Construction does not bind the port; the conflict appears in start().
    Server second(config);
    try {
        second.start();
        FAIL() << "second server started on a taken port";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot listen"), std::string::npos) << error.what();
    }
    // The failed attempt must leave the server that owns the port working.
    EXPECT_EQ(pollDevice(server.port()).failedRegister, 0);
}

TEST(ServerConfig, RejectsBadAddressesAndFaultParameters) {
    struct Case {
        const char* name;
        std::string address;
        Fault fault;
        int faultRegister;
        int delayMs;
    };
    const Case cases[] = {
        {"host name", "localhost", Fault::None, 0, 0},
        {"IPv6", "::1", Fault::None, 0, 0},
        {"exception-from below", "127.0.0.1", Fault::ExceptionFrom, 49, 0},
        {"exception-from above", "127.0.0.1", Fault::ExceptionFrom, 76, 0},
        {"close-at unset", "127.0.0.1", Fault::CloseAt, 0, 0},
        {"negative delay", "127.0.0.1", Fault::Delay, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.address = c.address;
        config.fault = c.fault;
        config.faultRegister = c.faultRegister;
        config.delayMs = c.delayMs;
        EXPECT_THROW(Server{config}, std::invalid_argument);
        // setFault() takes no address, so only the rows with a valid one can test it. The server
        // is not started, so the parameters have to be rejected without a listener.
        if (c.address == "127.0.0.1") {
            Server server{Config{}};
            EXPECT_THROW(server.setFault(c.fault, c.faultRegister, c.delayMs), std::invalid_argument);
        }
    }
}

TEST(ServerConfig, SetFaultRejectionKeepsThePreviousFault) {
    Config config;
    config.fault = Fault::ExceptionFrom;
    config.faultRegister = 51;
    Server server(config);
    server.start();
    // Register 90 is outside the window. If setFault() stored its arguments before checking them,
    // the poll would no longer stop at 51.
    EXPECT_THROW(server.setFault(Fault::ExceptionFrom, 90), std::invalid_argument);
    const Poll poll = pollDevice(server.port());
    EXPECT_EQ(poll.failedRegister, 51);
    EXPECT_EQ(poll.error, EMBXSFAIL);
}

}  // namespace
}  // namespace fieldsim::test
