#include "format/Utf8.h"

#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "format/TerminalText.h"

// Text that is not UTF-8, as the journal writes it (\xHH) and as the report shows it (U+FFFD).
namespace devhost {
namespace {

struct Sequence {
    const char* name;
    std::string bytes;
    std::size_t length;  // of the sequence at byte 0; 0 when none starts there
};

TEST(Utf8Sequence, WellFormedSequencesAndTheFormsThatAreNot)
{
    const Sequence cases[] = {
        {"ascii", "A", 1},
        {"two bytes", "\xC3\xA9", 2},                     // é
        {"three bytes", "\xE4\xB8\xAD", 3},               // 中
        {"four bytes", "\xF0\x9F\x98\x80", 4},            // U+1F600
        {"highest code point", "\xF4\x8F\xBF\xBF", 4},    // U+10FFFF
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"overlong two bytes", "\xC0\xAF", 0},
        {"overlong three bytes", "\xE0\x80\xAF", 0},
        {"overlong four bytes", "\xF0\x80\x80\xAF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"lone continuation", "\x80", 0},
        {"cut short", "\xE4\xB8", 0},
        {"bad continuation", "\xE4\x41\xAD", 0},
        {"never a lead byte", "\xFF", 0},
    };
    for (const Sequence& c : cases) {
        EXPECT_EQ(Utf8SequenceAt(c.bytes, 0), c.length) << c.name;
    }
}

TEST(Utf8Escape, EveryByteOutsideASequenceBecomesBackslashX)
{
    EXPECT_EQ(ValidUtf8(std::string("plain")), "plain");
    EXPECT_EQ(ValidUtf8(std::string("caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_EQ(ValidUtf8(std::string("a\xFF" "b")), "a\\xffb");
    EXPECT_EQ(ValidUtf8(std::string("\xE4\xB8")), "\\xe4\\xb8");
    EXPECT_EQ(ValidUtf8(std::string("\xC3\xA9\x80")), "\xC3\xA9\\x80");
    EXPECT_EQ(ValidUtf8(std::string("nul\0in", 6)), std::string("nul\0in", 6));
}

TEST(Utf8Escape, EveryStringAndMemberNameOfAJsonValue)
{
    Json::Value value(Json::objectValue);
    value["k\xFF"] = "v\xFE";
    value["list"].append("\x80");
    value["list"].append(3);
    const Json::Value out = ValidUtf8(value);
    EXPECT_EQ(out["k\\xff"].asString(), "v\\xfe");
    EXPECT_EQ(out["list"][0].asString(), "\\x80");
    EXPECT_EQ(out["list"][1].asInt(), 3);
}

TEST(Utf8Replace, EveryByteOutsideASequenceBecomesTheReplacementCharacter)
{
    EXPECT_EQ(ReplaceInvalidUtf8(std::string("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ReplaceInvalidUtf8(std::string("\xE4\xB8")), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ReplaceInvalidUtf8(std::string("\xE4\xB8\xAD")), "\xE4\xB8\xAD");
}

// What reaches the terminal from a file or standard input in devhost's own lines: nothing that a
// terminal takes as a command, while text and line ends stay.
TEST(TerminalText, EscapesWhatATerminalWouldObey)
{
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"escape sequence", "a\x1b]0;owned\x07" "b\x1b[2J", "a\\u001b]0;owned\\u0007b\\u001b[2J"},
        {"NUL", std::string("x\0y", 3), "x\\u0000y"},
        {"carriage return", "shown\rhidden", "shown\\u000dhidden"},
        {"DEL", "a\x7f", "a\\u007f"},
        {"C1 CSI", "a\xC2\x9B" "2J", "a\\u009b2J"},
        {"not UTF-8", "a\xff", "a\\xff"},
        {"text, tab and line end", "\xE4\xB8\xAD\u00a0\tnext\nline", "\xE4\xB8\xAD\u00a0\tnext\nline"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalText(c.text), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace devhost
