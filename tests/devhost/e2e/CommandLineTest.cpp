// What a user gets from mistakes, from the offline commands and from the demo.
#include <algorithm>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

struct BadConfig {
    // Becomes part of the test's name through the lambda at the end of the suite, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    const char* content;  // nullptr: no file at all
    const char* expected;  // part of the message naming the field and what was expected
};

// Test names in listings show the case, not the bytes of the parameter.
void PrintTo(const BadConfig& c, std::ostream* out) { *out << c.name; }

class DevhostBadConfig : public ::testing::TestWithParam<BadConfig> {};

// Runs once per BadConfig. The --plugin option overrides whatever the file says, so every case
// meets the same unusable plugin and only the config differs.
TEST_P(DevhostBadConfig, NamesFileFieldAndExpectationAndLoadsNothing)
{
    Workspace ws;
    // The path is made in every case, also when no file is written, because the message must name
    // the file the user asked for.
    const std::string path = ws.path("devices.json");
    if (GetParam().content != nullptr) {
        ws.write("devices.json", GetParam().content);
    }
    // A plugin that cannot load would say so; a config error must come first.
    const Finished run = RunDevhost({"run", path, "--plugin", ws.path("absent.so")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("devhost: " + path + ":"), std::string::npos) << run.err;
    // Exactly one newline means exactly one line, so neither a second error nor a usage text may
    // follow the message.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    EXPECT_NE(run.err.find(GetParam().expected), std::string::npos) << run.err;
    // Together with the absent plugin this proves the order: the config is rejected before a load
    // is tried.
    EXPECT_EQ(run.err.find("cannot load plugin"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

const char* const kGoodDevice = R"({"dataId": 12, "ip": "127.0.0.1", "port": 1502})";

// Each case breaks one thing, so the message can be tied to one field. Positions are line and
// column counted from 1: in NotJson the text has 13 characters, so the error is at 1:14, just past
// its end. In TrailingComma the opening takes 13 characters, the device 47 and the comma is the
// 61st, so 1:62 is the bracket found where a value was due. Rejected values are echoed as JSON,
// which is why the port given as text keeps its quotes and 1e10 comes back as 10000000000.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevhostBadConfig,
    ::testing::Values(
        BadConfig{"Missing", nullptr, ": cannot be read: No such file or directory (expected a JSON config file)"},
        BadConfig{"NotJson", R"({"devices": [)", ":1:14: not valid JSON: "},
        BadConfig{"TrailingComma", R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502},]})",
                  ":1:62: not valid JSON: Syntax error: value, object or array expected."},
        BadConfig{"DeepSettings",
                  R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502, "settings": {"x": )"
                  "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                  "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}]}",
                  ": nested deeper than 64 levels of arrays and objects"},
        BadConfig{"NotAnObject", "[1, 2]", "(top level): expected an object"},
        BadConfig{"NoDevices", "{}", "config.devices: expected a non-empty array of devices, got null"},
        BadConfig{"PortText", R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": "1502"}]})",
                  "config.devices[0].port: expected an integer 1..65535, got \"1502\""},
        BadConfig{"PortRange", R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 70000}]})",
                  "config.devices[0].port: expected an integer 1..65535, got 70000"},
        BadConfig{"NoIp", R"({"devices": [{"dataId": 12, "port": 1502}]})",
                  "config.devices[0].ip: expected the field device's address"},
        BadConfig{"Typo", R"({"peroid": 1, "devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502}]})",
                  "config.peroid: unknown field (expected one of controls, devices, period, plugin, workdir)"},
        BadConfig{"ZeroPeriod", R"({"period": 0, "devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502}]})",
                  "config.period: expected seconds between polls, from 0.001 (a millisecond) to 86400 (a day), got 0"},
        BadConfig{"PeriodOverADay",
                  R"({"period": 1e10, "devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502}]})",
                  "config.period: expected seconds between polls, from 0.001 (a millisecond) to 86400 (a day), got 10000000000.0"},
        BadConfig{"SettingsNotObject",
                  R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502, "settings": [1]}]})",
                  "config.devices[0].settings: expected an object"},
        BadConfig{"DuplicateId",
                  R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502},
                                  {"dataId": 12, "ip": "127.0.0.1", "port": 1503}]})",
                  "config.devices[1].dataId: expected a data id no other device has"},
        BadConfig{"ControlUnknownDevice",
                  R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502}],
                      "controls": [{"at": 1, "device": 13, "code": 320}]})",
                  "config.controls[0].device: expected the data id of a configured device, got 13"}),
    [](const auto& p) { return std::string(p.param.name); });

struct BadPlugin {
    const char* name;
    std::string path;      // relative paths are made inside the test's workspace
    bool writeGarbage;     // create the file with text that is no shared library
    const char* expected;  // text of the message, dlerror's included
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadPlugin.
void PrintTo(const BadPlugin& c, std::ostream* out) { *out << c.name; }

class DevhostBadPlugin : public ::testing::TestWithParam<BadPlugin> {};

TEST_P(DevhostBadPlugin, PrintsDlerrorAndFails)
{
    Workspace ws;
    // Only a path that starts with a slash is used as it stands. The library of the NoEntryPoint
    // case must therefore be given as an absolute path, or it would be looked for inside the
    // workspace.
    const std::string plugin = GetParam().path[0] == '/' ? GetParam().path : ws.path(GetParam().path);
    if (GetParam().writeGarbage) {
        // Writes under the name relative to the workspace, so writeGarbage belongs only with a
        // relative path.
        ws.write(GetParam().path, "this is not a shared library\n");
    }
    // The config is valid, so the status can only come from the plugin. Nothing needs to listen on
    // port 1502, because the run ends before any poll.
    const std::string config = ws.write("devices.json", ConfigText({{12, 1502}}, ws.path(""), 1.0));
    const Finished run = RunDevhost({"run", config, "--plugin", plugin});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(plugin), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().expected), std::string::npos) << run.err;
}

// The cases fail at different steps: no file to open, a file the loader rejects, and a real
// library that loads but does not export get_providers. The last one expects the library's path
// twice, once from devhost and once from the loader's own text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevhostBadPlugin,
    ::testing::Values(BadPlugin{"Missing", "absent.so", false, "cannot open shared object file: No such file"},
                      BadPlugin{"NotALibrary", "garbage.so", true, "cannot load plugin"},
                      BadPlugin{"NoEntryPoint", DEVHOST_TEST_HOSTEMU, false,
                                "has no entry point get_providers: " DEVHOST_TEST_HOSTEMU ": undefined symbol"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DevhostDecode, ShowsEveryFieldOfARecord)
{
    const auto regs = Ramp(7, 1000);
    // The time fields all differ, so two swapped fields would show in the output. The id is
    // 0x12345678 in hex, four different bytes, so a mistake in byte order would change the number
    // printed.
    const Finished run = RunDevhost({"decode", Hex(MakeRecord(305419896, regs, 2024, 5, 6, 7, 8, 9))});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dataId   305419896\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("devTime  2024-05-06 07:08:09\n"), std::string::npos) << run.out;
    // A record holds 26 registers, printed under the numbers 50 (i = 0) to 75 (i = 25).
    for (int i = 0; i < 26; ++i) {
        // The space after the number ends it, so that a longer number with the same first digits
        // does not match.
        const auto line = LinesWith(run.out, "reg " + std::to_string(50 + i) + " ");
        // Must stay an ASSERT: line[0] below would be out of range if no line was found.
        ASSERT_EQ(line.size(), 1u) << run.out;
        // The space before and the "  0x" after enclose the decimal value, so 1000 is not found
        // inside 11000.
        EXPECT_NE(line[0].find(" " + std::to_string(regs[i]) + "  0x"), std::string::npos) << line[0];
    }
}

struct BadHex {
    const char* name;
    std::string hex;
    const char* expected;
};

void PrintTo(const BadHex& c, std::ostream* out) { *out << c.name; }

class DevhostDecodeBadInput : public ::testing::TestWithParam<BadHex> {};

TEST_P(DevhostDecodeBadInput, ExplainsWhatWasExpected)
{
    // The text goes in as one argument, unchanged, so the message can count its digits and
    // positions exactly.
    const Finished run = RunDevhost({"decode", GetParam().hex});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().expected), std::string::npos) << run.err;
}

// A record is 63 bytes, or 126 digits. Short has 124 valid digits, hence 62 bytes; Long has 128,
// hence 64. NotHex has the right length, 2 + 124 = 126 characters, so only the letter x can be at
// fault, and it is at position 2 counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevhostDecodeBadInput,
    ::testing::Values(BadHex{"Short", std::string(124, 'a'), "expected 63 bytes (126 hex digits), got 62 bytes"},
                      BadHex{"Long", std::string(128, '0'), "got 64 bytes"},
                      BadHex{"OddDigits", std::string(125, '0'), "odd number of hex digits"},
                      BadHex{"NotHex", "0x" + std::string(124, '0'), "not a hex digit at position 2"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Help {
    std::vector<std::string> args;
    const char* ownStatus;  // a line only this command's exit statuses have
};

// The top-level case has --help as its only argument and prints as "devhost"; the others print
// their command, which must come first in args.
void PrintTo(const Help& c, std::ostream* out) { *out << (c.args.size() > 1 ? c.args[0] : "devhost"); }

class DevhostHelp : public ::testing::TestWithParam<Help> {};

// Each command's help gives its own exit statuses, once, not another command's.
TEST_P(DevhostHelp, EveryCommandExplainsItselfAndItsExitStatuses)
{
    const Finished run = RunDevhost(GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
    const std::size_t status = run.out.find("Exit status");
    EXPECT_NE(status, std::string::npos) << run.out;
    // Searches again from one character past the first match. If there was no match, npos + 1
    // wraps to 0 and this search finds nothing either, so only the expectation above reports it.
    EXPECT_EQ(run.out.find("Exit status", status + 1), std::string::npos) << "given twice: " << run.out;
    EXPECT_NE(run.out.find(GetParam().ownStatus), std::string::npos) << run.out;
}

// No name function is given, so the tests are numbered and the text from PrintTo tells them apart.
// Each ownStatus has to be wording that only that command's help contains, or a help text printed
// for the wrong command would go unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Commands, DevhostHelp,
    ::testing::Values(Help{{"--help"}, "3 the plugin did not load"},
                      Help{{"run", "--help"}, "a --rounds target was not reached"},
                      Help{{"check", "--help"}, "a setting gave a warning"},
                      Help{{"history", "--help"}, "the file is no history database"},
                      Help{{"report", "--help"}, "the page was written"},
                      Help{{"decode", "--help"}, "text that is not one record in hex"},
                      Help{{"demo", "--help"}, "the demo ran and wrote its report"}));

TEST(DevhostCommandLine, ABareDevhostPrintsTheUsage)
{
    const Finished run = RunDevhost({});
    EXPECT_EQ(run.status, 2);
    // Without arguments the usage is an error and goes to standard error with status 2, whereas
    // --help prints it on standard output with status 0.
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("check"), std::string::npos) << "names the subcommands: " << run.err;
    EXPECT_EQ(run.err.find("A subcommand is required"), std::string::npos) << run.err;
}

TEST(DevhostCommandLine, MistakesAreUsageErrors)
{
    EXPECT_EQ(RunDevhost({}).status, 2);
    EXPECT_EQ(RunDevhost({"launch"}).status, 2);
    // The file x.json does not exist and need not: the options are judged before the config is
    // opened.
    EXPECT_EQ(RunDevhost({"run", "x.json", "--resume"}).status, 2) << "--resume needs --history";
    EXPECT_EQ(RunDevhost({"run", "x.json", "--period", "-1"}).status, 2);
}

struct Mistake {
    const char* name;
    std::vector<std::string> args;
    // Matched as a part of the message, so a case may stop early, as MistypedCommand does inside
    // the list of commands.
    const char* expected;  // the sentence on standard error
};

void PrintTo(const Mistake& c, std::ostream* out) { *out << c.name; }

class DevhostMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(DevhostMistake, ReadsAsASentence)
{
    const Finished run = RunDevhost(GetParam().args);
    EXPECT_EQ(run.status, 2);
    // The sentence is what tells these cases apart from an unreadable config, which also ends with
    // status 2.
    EXPECT_NE(run.err.find(GetParam().expected), std::string::npos) << run.err;
}

// The values sit where a plain conversion or comparison goes wrong. NaN compares false with both
// limits, so a simple range test could let it through; 1e-300 is above zero yet far too short for
// a period; 99999999999999999999 exceeds 9223372036854775807, the largest signed 64-bit number.
// The limit for --duration, 31536000 seconds, is 365 days of 86400 seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevhostMistake,
    ::testing::Values(
        Mistake{"MistypedCommand", {"rnu", "x.json"},
                "devhost: unknown command \"rnu\" (expected one of run, history, report, decode, demo"},
        Mistake{"ZeroRounds", {"run", "x.json", "--rounds", "0"}, "devhost: --rounds must be at least 1"},
        Mistake{"HugePeriod", {"run", "x.json", "--period", "1e10"},
                "devhost: --period must be a number of seconds from 0.001 to 86400"},
        Mistake{"PeriodTooShortToTell", {"run", "x.json", "--period", "1e-300"},
                "devhost: --period must be a number of seconds from 0.001 to 86400, got \"1e-300\""},
        Mistake{"NotANumber", {"run", "x.json", "--period", "inf"},
                "devhost: --period must be a number of seconds from 0.001 to 86400, got \"inf\""},
        Mistake{"DurationNaN", {"run", "x.json", "--duration", "nan"},
                "devhost: --duration must be a number of seconds above 0 and at most 31536000, got \"nan\""},
        Mistake{"RoundsBeyondTheType", {"run", "x.json", "--rounds", "99999999999999999999"},
                "devhost: --rounds must be a whole number from 1 to 9223372036854775807, got \"99999999999999999999\""},
        Mistake{"DemoRoundsInfinite", {"demo", "--rounds", "inf"}, "devhost: --rounds must be at least 1"},
        Mistake{"NegativeDataId", {"history", "x.db", "--device", "-1"},
                "devhost: --device must be a data id, a whole number from 0 to 4294967295, got \"-1\""},
        Mistake{"ZeroLast", {"history", "x.db", "--last", "0"}, "devhost: --last must be at least 1"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DevhostCommandLine, VersionNamesVersionCommitAndBuildType)
{
    const Finished run = RunDevhost({"--version"});
    EXPECT_EQ(run.status, 0);
    // The version is fixed in this prefix and has to change along with the program's; the commit
    // and the build type are left open.
    EXPECT_EQ(run.out.rfind("devhost 1.0.0 (commit ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(" build)"), std::string::npos) << run.out;
}

// The build id in devhost's first lines is the one readelf finds in the plugin file.
TEST(DevhostRun, FirstLinesNameThePluginAndItsBuildId)
{
    // The sed script prints only what follows "Build ID:", so the output is empty when there is no
    // such note. The plugin path is joined to the command at compile time, so the macro must be a
    // string literal.
    auto readelf = StartShell("readelf -n '" DEVHOST_TEST_PLUGIN "' | sed -n 's/.*Build ID: *//p'");
    readelf->closeStdin();
    // A pipeline's status is that of its last command, here sed. A missing or failing readelf
    // therefore passes this line and shows up as an empty id below.
    ASSERT_EQ(readelf->waitExit(kRunTimeout), 0);
    std::string id = readelf->out();
    // The id is compared inside one exact line of output, so the newline from sed has to go first.
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
        id.pop_back();
    }
    // A plugin linked without a build id, or a machine without readelf, gives nothing to compare
    // with, so the test is skipped and does not fail.
    if (id.empty()) {
        GTEST_SKIP() << "readelf found no build id: " << readelf->err();
    }
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{12, sim->port()}}, ws.path(""), 0.05));
    // One round is enough for the first lines, and --rounds makes the run end by itself.
    const Finished run = RunDevhost({"run", config, "--rounds", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The line must be the very first of the output and end right after the id, so a shortened id
    // would not match.
    EXPECT_EQ(run.out.rfind("devhost: plugin " DEVHOST_TEST_PLUGIN " (build id " + id + ")\n", 0), 0u) << run.out;
}

// Exit status 1 whenever something asked for did not happen, with the summary saying what.
TEST(DevhostRun, UnreachedRoundsAndUnsentControlsFailTheRun)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    auto dead = StartSimulator(Ramp(1, 1), false, fieldsim::Fault::Refuse);
    // The control is due at 600 s while the run lasts at most 0.5 s, so it can never be sent.
    const std::string config = ws.write(
        "devices.json", ConfigText({{12, sim->port()}, {13, dead->port()}}, ws.path(""), 0.05,
                                   R"("controls": [{"at": 600, "device": 12, "code": 310, "text": "{}"}])"));
    // Device 13 refuses every connection and never reaches two rounds, so --duration is what ends
    // this run; without it the run would have no end to wait for.
    const Finished run = RunDevhost({"run", config, "--rounds", "2", "--duration", "0.5"});
    EXPECT_EQ(run.status, 1);
    // At a period of 0.05 s, half a second has room for about ten polls. Exactly 2 of 2 shows that
    // a device stops polling once it has its rounds, even while another one is still short.
    EXPECT_NE(run.out.find("device 12: 2 round(s) published, 0 failed poll(s) of 2\n"), std::string::npos) << run.out;
    // The number of failed polls depends on timing, so the match stops before it.
    EXPECT_NE(run.out.find("device 13: 0 round(s) published, "), std::string::npos);
    EXPECT_NE(run.out.find("; --rounds 2 not reached"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("control 310 to device 12 at 600 s: never sent"), std::string::npos) << run.out;
}

TEST(DevhostDemo, RunsTheSimulatorAndOneDeviceAndExitsZero)
{
    Workspace ws;  // for the report, which would otherwise go into the current directory
    const Finished run = RunDevhost({"demo", "--report", ws.path("demo.html")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The port is left out of the match because the demo reports whichever one its simulator got.
    EXPECT_NE(run.out.find("started the field-device simulator (fieldsim) on 127.0.0.1:"), std::string::npos);
    const auto records = LinesWith(run.out, "device 12  record 5156  r50|");
    // The demo's own commentary may quote a record line, so lines that start with "demo:" are not
    // counted. The remaining five must agree with the five rounds in the summary below.
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& l) { return l.rfind("demo:", 0) != 0; }),
              5)
        << run.out;
    EXPECT_NE(run.out.find("parse ini/yaml filename:./ini/rizodar7.ini"), std::string::npos)
        << "the plugin found the demo's ini tree: " << run.out;
    EXPECT_NE(run.out.find("device 12: 5 round(s) published, 0 failed poll(s) of 5"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace devhost_test

namespace devhost_test {
namespace {

// Text from a file or standard input that a terminal would obey reaches the console escaped, as the
// journal writes it: a setting's name in check's findings, a line typed on standard input.
TEST(DevhostConsole, TextFromFilesAndStandardInputIsEscaped)
{
    Workspace ws;
    const std::string config = ws.write(
        "devices.json", R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1,
                            "settings": {"\u001b[2Jred\u0000": 1}}]})");
    const Finished check = RunDevhost({"check", config, "--no-poll"});
    EXPECT_NE(check.out.find("\\u001b[2Jred\\u0000"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos) << check.out;
    // Has to search for a character: as a string, "\0" is empty and would be found at position 0
    // of any output. It also shows that the key is printed past its NUL and not cut there.
    EXPECT_EQ(check.out.find('\0'), std::string::npos) << check.out;

    // The 30 seconds are only an upper bound; the quit typed below is meant to end the run sooner.
    // The odd setting key does not stop a run, so the same config serves here.
    auto run = StartDevhost({"run", config, "--duration", "30"});
    // Here the control characters are real bytes. The first line is no command and is echoed in
    // the error; the second ends the run, which also shows that input is still read after a bad
    // line.
    run->writeStdin("\x1b]0;owned\x07\nquit\n");
    // Only the exit itself is required, not a status: nothing is set up to answer on the
    // configured port, so the run need not succeed.
    ASSERT_TRUE(run->waitExit(kRunTimeout).has_value());
    EXPECT_NE(run->err().find("stdin: unknown command \"\\u001b]0;owned\\u0007\""), std::string::npos) << run->err();
    EXPECT_EQ(run->err().find('\x1b'), std::string::npos) << run->err();
}

}  // namespace
}  // namespace devhost_test
