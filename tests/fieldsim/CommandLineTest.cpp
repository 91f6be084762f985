// The fieldsim program as the bench host runs it: argument errors, the listening line, the summary.

#include "testkit/ChildProcess.h"
#include "ModbusClient.h"
#include "ProgramRun.h"

#include "fieldsim/Faults.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fieldsim::test {
namespace {

using testkit::ChildProcess;

using std::chrono::seconds;

// Builds a comma-separated list of count values: the indexes 0 to count - 2, then last.
// valueList(3) gives "0,1,7". With 26 values, register 50 + i holds i and register 75 holds last,
// so a test can tell registers apart by value.
std::string valueList(std::size_t count, const std::string& last = "7") {
    std::string list;
    // Written as i + 1 < count because count - 1 would wrap to a huge number for a count of 0.
    for (std::size_t i = 0; i + 1 < count; ++i) list += std::to_string(i) + ",";
    return count == 0 ? list : list + last;
}

// The shortest command line that turns on one fault. Register 60 lies inside the window 50..75 and
// 10 ms is a valid delay, so when two of these are joined the combination is what gets refused,
// not a bad number.
std::vector<std::string> faultArguments(const FaultMode& mode) {
    std::vector<std::string> args{std::string("--") + mode.name};
    if (mode.argument == FaultArgument::Register) args.push_back("60");
    if (mode.argument == FaultArgument::Milliseconds) args.push_back("10");
    return args;
}

// Each case starts the real program and must end in the same way, so a new check in the argument
// parser needs just one more table row. The fault pairs are generated from kFaultModes instead of
// being listed by hand.
TEST(FieldsimProgram, BadArgumentsGiveOneErrorLineAndExitCode2) {
    // The JSON files break one rule each: broken syntax, wrong top-level type, register 76 just
    // past the window, word 65536 just past 16 bits, a negative word, a word as a string, and a
    // key that is no number.
    const TempFile malformed("malformed.json", "{\"50\": 1,");
    const TempFile array("array.json", "[1, 2, 3]");
    const TempFile outside("outside.json", "{\"76\": 1}");
    const TempFile tooLarge("large.json", "{\"50\": 65536}");
    const TempFile negative("negative.json", "{\"50\": -1}");
    const TempFile notNumber("word.json", "{\"50\": \"12\"}");
    const TempFile badKey("key.json", "{\"fifty\": 1}");
    // Valid as a --json file, so "values and JSON together" can fail only because both sources are
    // given.
    const TempFile good("good.json", "{\"50\": 1}");

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Limits are probed one step outside: 25 and 27 values around the required 26, registers 49
    // and 76 around 50..75, port 65536. Two devices from port 65535 would need 65536 for the
    // second.
    std::vector<Case> cases = {
        {"value above 65535", {"--values", valueList(26, "65536")}},
        {"25 values", {"--values", valueList(25)}},
        {"27 values", {"--values", valueList(27)}},
        {"value not a number", {"--values", valueList(26, "x")}},
        {"negative value", {"--values", valueList(26, "-1")}},
        {"empty value list", {"--values", ""}},
        {"exception-from below the window", {"--exception-from", "49"}},
        {"close-at above the window", {"--close-at", "76"}},
        {"negative delay", {"--delay", "-5"}},
        {"port above 65535", {"--port", "65536"}},
        {"zero duration", {"--duration", "0"}},
        {"address not IPv4", {"--address", "localhost"}},
        {"unknown option", {"--bogus"}},
        {"missing JSON file", {"--json", ::testing::TempDir() + "fieldsim_no_such_file.json"}},
        {"malformed JSON", {"--json", malformed.path()}},
        {"JSON array", {"--json", array.path()}},
        {"JSON register outside the window", {"--json", outside.path()}},
        {"JSON word above 65535", {"--json", tooLarge.path()}},
        {"JSON negative word", {"--json", negative.path()}},
        {"JSON word as string", {"--json", notNumber.path()}},
        {"JSON key not a register", {"--json", badKey.path()}},
        {"values and JSON together", {"--values", valueList(26), "--json", good.path()}},
        {"address not loopback", {"--address", "0.0.0.0"}},
        {"address of another machine", {"--address", "192.0.2.1"}},
        {"no devices", {"--devices", "0"}},
        {"devices past the last port", {"--devices", "2", "--port", "65535"}},
        {"site and devices", {"--site", good.path(), "--devices", "2"}},
        {"site and a fault", {"--site", good.path(), "--close-at", "60"}},
        {"site and a port", {"--site", good.path(), "--port", "1502"}},
        {"replay and values", {"--replay", good.path(), "--values", valueList(26)}},
        {"replay and a fault", {"--replay", good.path(), "--silent"}},
        {"device without replay", {"--device", "12"}},
        {"loop without replay", {"--loop"}},
        {"timed without replay", {"--timed"}},
        {"zero speed", {"--replay", good.path(), "--speed", "0"}},
        {"to before from", {"--replay", good.path(), "--from", "5", "--to", "1"}},
    };
    for (const FaultMode& first : kFaultModes) {
        for (const FaultMode& second : kFaultModes) {
            // Both references point into the same table, so comparing addresses compares
            // positions. Skipping first >= second leaves out a fault paired with itself and takes
            // each pair once: faults A, B, C give AB, AC and BC. Fault::None has no option to
            // pass.
            if (first.fault == Fault::None || second.fault == Fault::None || &first >= &second) continue;
            std::vector<std::string> args = faultArguments(first);
            const std::vector<std::string> more = faultArguments(second);
            args.insert(args.end(), more.begin(), more.end());
            cases.push_back({"two faults", args});
        }
    }

    for (const Case& c : cases) {
        // The generated cases all share the name "two faults", so the trace adds the arguments.
        // The quotes make an empty argument visible, as in '--values' ''.
        std::string shown = c.name;
        for (const std::string& arg : c.args) shown += " '" + arg + "'";
        SCOPED_TRACE(shown);
        const Outcome result = run(c.args);
        EXPECT_EQ(result.exitCode, 2);
        // Counting line ends checks two things at once: the message is finished with a newline,
        // and no second line such as a usage text follows it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // rfind with position 0 can match only at the start, so this is a starts-with test that
        // does not search the rest of the text.
        EXPECT_EQ(result.err.rfind("fieldsim: ", 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// regex_match must cover the whole output, final newline included, so an extra line or a missing
// part fails. The commit is at least seven lower-case hex digits, or the word unknown.
TEST(FieldsimProgram, VersionNamesVersionCommitAndBuildType) {
    const Outcome result = run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(fieldsim \d+\.\d+\.\d+ \(commit ([0-9a-f]{7,}|unknown), \w+ build\)\n)")))
        << result.out;
}

TEST(FieldsimProgram, AllowRemoteLetsAnotherAddressThroughToTheBind) {
    // A documentation address no interface holds: the bind fails, so nothing is exposed.
    const Outcome result = run({"--address", "192.0.2.1", "--allow-remote", "--duration", "0.1"});
    // Exit code 1 is the failed bind; a refused argument gives 2. The same address without
    // --allow-remote is in the table of bad arguments above, so the two tests together show that
    // the option lifts the check and nothing else reports the failure.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot listen on 192.0.2.1"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(FieldsimProgram, HelpListsEveryFaultOption) {
    const Outcome result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    // Walks the table of faults itself, so a fault added there without a line in the help text
    // fails here under its name.
    for (const FaultMode& mode : kFaultModes) {
        if (mode.fault == Fault::None) continue;
        EXPECT_NE(result.out.find(std::string("--") + mode.name), std::string::npos) << mode.name;
    }
}

// Reads the port from the one line the program prints on start.
uint16_t listeningPort(ChildProcess& child) {
    // Takes one line from the child's output, waiting up to 10 s. An empty result means no line
    // came.
    const auto line = child.readLine(seconds(10));
    std::smatch match;
    if (!line || !std::regex_match(*line, match, std::regex(R"(fieldsim listening on 127\.0\.0\.1:(\d+))"))) {
        // ASSERT macros need a void function, so the failure is recorded here and 0 is returned.
        // Callers must check for 0 before they use the port.
        ADD_FAILURE() << "no listening line; stdout '" << child.out() << "' stderr '" << child.err() << "'";
        return 0;
    }
    return static_cast<uint16_t>(std::stoul(match[1]));
}

TEST(FieldsimProgram, ServesJsonWordsUntilSigintAndSummarises) {
    // Names three of the 26 registers, one of them with an explicit 0. The registers left out must
    // read as 0 as well.
    const TempFile json("serve.json", "{\"50\": 1234, \"63\": 0, \"75\": 4321}");
    ChildProcess child({kProgram, "--json", json.path()});
    const uint16_t port = listeningPort(child);
    ASSERT_NE(port, 0);

    const Poll poll = pollDevice(port);
    ASSERT_EQ(poll.failedRegister, 0) << "errno " << poll.error;
    // The braces set all 26 words to 0; front is register 50 and back is register 75.
    RegisterValues expected{};
    expected.front() = 1234;
    expected.back() = 4321;
    EXPECT_EQ(poll.values, expected);

    // The poll is complete by now, so the summary counts are fixed: one connection and one request
    // for each register of 50..75, which makes 26.
    child.signal(SIGINT);
    EXPECT_EQ(child.waitExit(seconds(10)), 0);
    // readLine has already taken the listening line, so the summary is what remains to compare.
    EXPECT_EQ(child.out(), "fieldsim served 1 connections, 26 requests (26 answered)\n");
    EXPECT_EQ(child.err(), "");
}

TEST(FieldsimProgram, FaultOptionReachesTheServer) {
    // Registers 50 and 51 are still answered and 52 is the first to fail.
    ChildProcess child({kProgram, "--values", valueList(26), "--exception-from", "52"});
    const uint16_t port = listeningPort(child);
    ASSERT_NE(port, 0);
    const Poll poll = pollDevice(port);
    EXPECT_EQ(poll.failedRegister, 52);
    EXPECT_EQ(poll.error, EMBXSFAIL);
    // Index 1 is register 51, which valueList filled with 1. It shows that reads before the fault
    // carry real data.
    EXPECT_EQ(poll.values[1], 1);
    // SIGTERM must lead to the same orderly exit with code 0 as SIGINT does in the test above.
    child.signal(SIGTERM);
    EXPECT_EQ(child.waitExit(seconds(10)), 0);
}

TEST(FieldsimProgram, RefuseSaysSoInsteadOfListeningAndEndsByItselfAfterTheDuration) {
    // No signal is sent in this test; the duration of 0.2 s alone has to end the program.
    ChildProcess child({kProgram, "--duration", "0.2", "--refuse"});
    const auto line = child.readLine(seconds(10));
    std::smatch match;
    ASSERT_TRUE(line && std::regex_match(*line, match, std::regex(R"(fieldsim refusing connections on 127\.0\.0\.1:(\d+) .*)")))
        << child.out();
    // connect returns the errno, so this tells an active refusal from a timeout or another network
    // error.
    EXPECT_EQ(ModbusClient(static_cast<uint16_t>(std::stoul(match[1]))).connect(), ECONNREFUSED);
    EXPECT_EQ(child.waitExit(seconds(10)), 0);
    // The refused attempt never became a connection, so it must not be counted.
    EXPECT_EQ(child.out(), "fieldsim served 0 connections, 0 requests (0 answered)\n");
}

}  // namespace
}  // namespace fieldsim::test
