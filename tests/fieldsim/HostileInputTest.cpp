// fieldsim against hostile files and arguments: every reader and number option refuses with one
// line naming the source, the line or member and the reason, and nothing reaches the terminal raw.

#include "ProgramRun.h"
#include "SiteFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fieldsim::test {
namespace {

// Balanced brackets, so nested(2) is "[[]]". The text is valid JSON at any depth and can be
// refused for its depth alone. depth must not be negative.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// What each refusal in this file has to look like: exit code 2, one line on stderr that starts
// with the program name and contains says, no raw ESC byte, and nothing on stdout.
void expectOneUsageLine(const Outcome& result, const std::string& says) {
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("fieldsim: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(FieldsimHostileFiles, EachReaderRefusesWithFileLineOrMemberAndReason) {
    const std::string deep = "{\"devices\": [{\"values\": " + nested(100000) + "}]}";
    // Spaces between JSON tokens are legal, so the 2 MiB of padding leaves the document valid and
    // only the length of its line is wrong.
    const std::string longLine = "{\"devices\": [{\"port\": 0" + std::string(2 * 1024 * 1024, ' ') + "}]}";
    struct Case {
        const char* name;
        const char* option;
        std::string content;
        const char* says;
    };
    const Case cases[] = {
        {"site nested 100000 deep", "--site", deep, "line 1: nested deeper than"},
        {"site nested on line 3", "--site", "{\n\"devices\":\n" + nested(40) + "}", "line 3: nested deeper than"},
        {"site line of 2 MiB", "--site", longLine, "line 1: longer than"},
        {"site member with an escape sequence", "--site", "{\"devices\": [{\"\\u001b[2Jx\": 1}]}",
         "devices[0].\\u001b[2Jx: unknown member"},
        {"json nested 100000 deep", "--json", nested(100000), "line 1: nested deeper than"},
        {"json nested on line 2", "--json", "{\"50\":\n" + nested(20) + "}", "line 2: nested deeper than"},
        {"json key with an escape sequence", "--json", "{\"\\u001b]0;owned\\u0007\": 1}",
         "key '\\u001b]0;owned\\u0007'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew in each round and removed at its end, so the rows can share one file name.
        const TempFile file("hostile.json", c.content);
        expectOneUsageLine(run({c.option, file.path()}), c.says);
    }
}

TEST(FieldsimHostileFiles, NumberOptionsRefuseNanAndInfinitiesNamingTheOption) {
    const TempFile journal("hostile_numbers.jsonl", "{\"t\":1,\"device\":1,\"call\":\"Init\"}\n");
    std::vector<std::vector<std::string>> cases;
    // 1e999 is written like an ordinary number but lies beyond the largest double, about 1.8e308,
    // so it belongs with the infinities.
    for (const char* number : {"nan", "inf", "-inf", "NaN", "1e999"}) {
        for (const char* option : {"--port", "--devices", "--duration", "--delay", "--exception-from", "--close-at",
                                   "--silent-from"}) {
            cases.push_back({option, number});
        }
        // --to and --device are refused without --replay, so they need a journal to get as far as
        // their own number check.
        cases.push_back({"--replay", journal.path(), "--to", number});
        cases.push_back({"--replay", journal.path(), "--device", number});
    }
    for (const auto& args : cases) {
        // In both shapes built above the number comes last and its option just before it, so this
        // finds "--port" as well as "--to".
        const std::string option = args[args.size() - 2];
        SCOPED_TRACE(option + " " + args.back());
        expectOneUsageLine(run(args), option);
    }
}

// A site line of 400 steps of 100000 polls each held 40 million copies of its steps.
TEST(FieldsimHostileFiles, RepeatedStepsAreCountedNotCopied) {
    // A Json::Value starts as null and becomes an object or an array on first use, so nothing has
    // to be declared before [] or append.
    Json::Value step;
    step["repeat"] = 100000;
    Json::Value device;
    for (int i = 0; i < 400; ++i) device["script"].append(step);
    Json::Value site;
    site["devices"].append(device);
    // Calls the reader directly instead of the program, because the stored steps can be inspected
    // only here.
    const std::vector<Config> configs = ReadSite(site, "site", Config{});
    ASSERT_EQ(configs.size(), 1u);
    // 400 stored steps, each with its repeat count, show that the 100000 repeats stay a number and
    // are not expanded.
    EXPECT_EQ(configs[0].script.steps.size(), 400u);
    EXPECT_EQ(configs[0].script.steps[0].repeat, 100000);
}

TEST(FieldsimHostileFiles, ReplayDevicesPastTheLastPortAreRefusedAsWithDevices) {
    // Starts with a comma because it continues a line after the device number. Two device numbers
    // in the journal mean two ports: 65535 for the first and 65536, which does not exist, for the
    // second.
    const std::string poll = R"(,"call":"poll","ms":3,"outcome":"refused","published":false,"result":0})";
    const TempFile journal("hostile_ports.jsonl",
                           "{\"t\":1000,\"device\":1" + poll + "\n{\"t\":1000,\"device\":2" + poll + "\n");
    expectOneUsageLine(run({"--replay", journal.path(), "--port", "65535"}), "run past port 65535");
    expectOneUsageLine(run({"--devices", "2", "--port", "65535"}), "run past port 65535");
}

}  // namespace
}  // namespace fieldsim::test
