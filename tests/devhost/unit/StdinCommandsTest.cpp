/*
 * Checks ParseCommand on single lines of text: what it returns for blank lines, for each kind of
 * command, and what it throws for a mistake. A good line gives an optional holding a variant,
 * which the tests open with std::get or std::holds_alternative; a line with nothing to do gives an
 * empty optional; a bad one throws std::invalid_argument.
 */
#include "run/StdinCommands.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The requests typed on standard input during a run, parsed in the process.
namespace devhost {
namespace {

// Blanks before "#" do not matter, so the last line is a comment even though a valid command
// follows the sign.
TEST(StdinCommand, BlankLinesAndCommentsAreNothing)
{
    for (const char* line : {"", "   ", "\t", "# a note", "   #control 12 320 {}"}) {
        EXPECT_FALSE(ParseCommand(line)) << '"' << line << '"';
    }
}

TEST(StdinCommand, QuitExitAndHelp)
{
    EXPECT_TRUE(std::holds_alternative<QuitCommand>(*ParseCommand("quit")));
    EXPECT_TRUE(std::holds_alternative<QuitCommand>(*ParseCommand("  exit  ")));
    EXPECT_TRUE(std::holds_alternative<HelpCommand>(*ParseCommand("help")));
}

// The text starts at the first character after the blank behind the code and keeps its trailing
// blanks, so the JSON is passed on without being parsed or trimmed.
TEST(StdinCommand, ControlKeepsTheRestOfTheLineAsItIs)
{
    const auto command = ParseCommand("control 12 310 {\"signal_id\": \"a b\"}  ");
    ASSERT_TRUE(command);
    const auto& control = std::get<ControlCommand>(*command);
    EXPECT_EQ(control.device, 12u);
    EXPECT_EQ(control.code, 310);
    EXPECT_EQ(control.text, "{\"signal_id\": \"a b\"}  ");
}

// Both ends of the ranges are accepted: ids from 0 to 4294967295, codes from -2147483648 to
// 2147483647. One step beyond the upper ends is refused in AMistakeSaysWhatWasExpected. A command
// without text gives an empty one.
TEST(StdinCommand, ControlTakesTheWholeRangeOfIdsAndCodes)
{
    const ControlCommand high = std::get<ControlCommand>(*ParseCommand("control\t4294967295\t-2147483648"));
    EXPECT_EQ(high.device, 4294967295u);
    EXPECT_EQ(high.code, -2147483648LL);
    EXPECT_EQ(high.text, "");
    const ControlCommand top = std::get<ControlCommand>(*ParseCommand("control 0 2147483647 x"));
    EXPECT_EQ(top.code, 2147483647);
}

// Blanks may separate bytes but need not: "0a0B" alone yields two bytes, and upper and lower case
// mix.
TEST(StdinCommand, CacheDecodesTheHexWithBlanksBetween)
{
    const CacheCommand cache = std::get<CacheCommand>(*ParseCommand("cache 7 0a0B ff 00"));
    EXPECT_EQ(cache.device, 7u);
    EXPECT_EQ(cache.bytes, (std::vector<std::uint8_t>{0x0a, 0x0b, 0xff, 0x00}));
}

struct Refused {
    const char* line;
    const char* message;
};

// The whole message is compared, since it is what the user sees. The twenty-digit code does not
// fit 64 bits either, and must be refused with the same words instead of wrapping to some valid
// code.
TEST(StdinCommand, AMistakeSaysWhatWasExpected)
{
    const Refused cases[] = {
        {"contrl 12 320", "unknown command \"contrl\""},
        {"control", "missing a device's data id"},
        {"control x 320", "expected a device's data id, got \"x\""},
        {"control -1 320", "expected a device's data id, got \"-1\""},
        {"control 4294967296 320", "expected a device's data id, got \"4294967296\""},
        {"control 12", "missing an integer control code"},
        {"control 12 3x0", "expected an integer control code, got \"3x0\""},
        {"control 12 2147483648", "expected an integer control code, got \"2147483648\""},
        {"control 12 99999999999999999999", "expected an integer control code, got \"99999999999999999999\""},
        {"cache 12", "missing the record bytes as hex"},
        {"cache 12 abc", "odd number of hex digits (expected two per byte)"},
        {"cache 12 zz", "not a hex digit at position 1: 'z'"},
    };
    for (const Refused& c : cases) {
        try {
            ParseCommand(c.line);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.line;
        }
    }
}

}  // namespace
}  // namespace devhost
