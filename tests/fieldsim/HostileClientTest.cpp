// fieldsim against clients that idle, crowd out its descriptors or wander into a replay.

#include "ModbusClient.h"
#include "ProgramRun.h"

#include "fieldsim/Server.h"
#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fieldsim::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testkit::ChildProcess;

// A connected loopback socket that never sends; -1 when the connect failed.
int idleConnection(uint16_t port) {
    // The caller owns the returned descriptor and has to close it. SOCK_CLOEXEC keeps it out of
    // programs started later, where an inherited copy would hold the connection open after the
    // test closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed fd within timeout (recv sees the end).
bool closedByServer(int fd, milliseconds timeout) {
    // Splits the timeout into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    // recv returns 0 only when the peer has ended the stream. A timeout gives -1 and a received
    // byte gives 1, and both count as not closed.
    return ::recv(fd, &byte, 1, 0) == 0;
}

// User plus system time of child processes. RUSAGE_CHILDREN covers only children that have ended
// and been waited for, and it adds up over the whole test process, so callers take the difference
// of two readings.
double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(FieldsimIdleClients, AnIdleConnectionIsDroppedWhileAPendingDelayedReplyIsNot) {
    Config config;
    config.values[0] = 7;
    // The idle socket is due to be dropped after 300 ms. The client's reply comes after 600 ms,
    // past that limit but well within its own 2 s timeout, so a server that measured only silence
    // on the wire would drop both.
    config.idleLimitMs = 300;
    config.fault = Fault::Delay;
    config.delayMs = 600;  // longer than the idle bound: the client waits for us, it does not idle
    Server server(config);
    server.start();
    const int idle = idleConnection(server.port());
    ASSERT_GE(idle, 0);
    ModbusClient client(server.port(), seconds(2));
    ASSERT_EQ(client.connect(), 0);
    const ModbusClient::Reply reply = client.read(kFirstRegister, 1);
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.words, std::vector<uint16_t>{7});
    EXPECT_TRUE(closedByServer(idle, seconds(3)));
    // Exactly one drop: the silent socket was counted and the client waiting for its reply was
    // not.
    EXPECT_EQ(server.idleConnectionsDropped(), 1u);
    ::close(idle);
}

// With 64 descriptors and 80 idle clients, fieldsim used to spin on accept() and serve nobody.
TEST(FieldsimIdleClients, OutOfDescriptorsAGoodClientIsServedAndAcceptDoesNotSpin) {
    // Read before the block. The second reading comes after it, when the child has been waited
    // for, because a running child adds nothing to the sum.
    const double cpuBefore = childCpuSeconds();
    {
        // prlimit sets the soft and the hard limit to 64 and then becomes the program, so the
        // program cannot raise its limit back. Port 0 lets the system pick a free port.
        ChildProcess child({"/usr/bin/prlimit", "--nofile=64:64", kProgram, "--port", "0", "--duration", "4"});
        const std::vector<Endpoint> devices = listeningLines(child, 1);
        ASSERT_EQ(devices.size(), 1u);
        std::vector<int> idle;
        // 80 clients are more than 64 descriptors can hold, even before the program's own are
        // counted. A failed connect leaves -1 in the list, which the closing loop skips.
        for (int i = 0; i < 80; ++i) idle.push_back(idleConnection(devices[0].port));
        // Gives the program time to run into its limit before the good client starts; the polls
        // then run in what is left of the 4 s.
        std::this_thread::sleep_for(milliseconds(1500));
        int failed = 0;
        for (int i = 0; i < 12; ++i) {
            const Poll poll = pollDevice(devices[0].port, milliseconds(500));
            // Both fields are needed: a reply with the wrong number of words sets failedRegister
            // but leaves error at 0.
            failed += poll.error != 0 || poll.failedRegister != 0;
        }
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(child.waitExit(seconds(10)), 0) << child.err();
        for (const int fd : idle) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Four seconds of serving; the busy loop took a core throughout.
    EXPECT_LT(childCpuSeconds() - cpuBefore, 1.5);
}

std::string pollLine(int64_t t, const std::string& outcome) {
    return "{\"t\":" + std::to_string(t) + ",\"device\":1,\"call\":\"poll\",\"ms\":3,\"outcome\":\"" + outcome +
           "\",\"published\":false,\"result\":0,\"register\":60}\n";
}

TEST(FieldsimReplayClients, StrayConnectionsAreCountedOneLinePerSpell) {
    std::string journal;
    // Eight recorded polls, one second apart. The two spells below use up 2 * 3 = 6 of them, which
    // leaves two for the real client.
    for (int k = 0; k < 8; ++k) journal += pollLine(1000 + 1000 * k, "closed");
    const TempFile file("stray.jsonl", journal);
    ChildProcess child({kProgram, "--replay", file.path(), "--port", "0"});
    std::vector<std::string> notes;
    const std::vector<Endpoint> devices = listeningLines(child, 1, &notes);
    ASSERT_EQ(devices.size(), 1u);
    for (int spell = 0; spell < 2; ++spell) {
        // Connects and closes at once without a request, which is what makes the connection a
        // stray.
        for (int i = 0; i < 3; ++i) ::close(idleConnection(devices[0].port));
        // Waiting for the report also separates the spells: the second round starts only after the
        // first has been written out, so its count begins at 3 again instead of growing to 6.
        const auto line = child.readLine(seconds(5));
        ASSERT_TRUE(line.has_value()) << child.err();
        EXPECT_EQ(*line, "fieldsim: 127.0.0.1:" + std::to_string(devices[0].port) +
                             " (device 1): 3 stray connections sent no request, each taking a recorded poll; a "
                             "replay must have its client alone");
    }
    // A poll of the client itself is no stray.
    pollDevice(devices[0].port, milliseconds(300));
    child.signal(SIGTERM);
    EXPECT_EQ(child.waitExit(seconds(10)), 0);
    // The two reports were already read, so a further "stray" here could come only from the real
    // poll.
    EXPECT_EQ(child.out().find("stray"), std::string::npos) << child.out();
}

TEST(FieldsimReplayClients, NotesShowTerminalEscapesAsTheJournalHoldsThem) {
    // The doubled backslashes put the JSON escapes themselves into the file. A JSON reader turns
    // them into the real ESC and U+009B characters, which the program has to escape again before
    // printing.
    const TempFile file("escape.jsonl", pollLine(1000, "\\u001b[2J\\u009b31mnew") + pollLine(2000, "closed"));
    ChildProcess child({kProgram, "--replay", file.path(), "--port", "0"});
    std::vector<std::string> notes;
    listeningLines(child, 1, &notes);
    std::string all;
    for (const std::string& note : notes) all += note + "\n";
    EXPECT_NE(all.find("\\u001b[2J\\u009b31mnew"), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    // C2 9B is the UTF-8 form of U+009B, the single-character form of ESC [ that some terminals
    // obey.
    EXPECT_EQ(all.find("\xc2\x9b"), std::string::npos) << all;
}

}  // namespace
}  // namespace fieldsim::test
