/*
 * Feeds InputLine one byte at a time and compares the key it returns, the text it keeps and the
 * shortened view with literals. Each table row starts a fresh InputLine, so a half-read escape
 * sequence or character cannot carry over into the next row.
 */
#include "outputs/live/InputLine.h"

#include <string>

#include <gtest/gtest.h>

// The live view's input line: keys as a terminal sends them, the text kept and the text shown.
namespace devhost::live {
namespace {

struct Typed {
    const char* name;
    std::string keys;
    std::string text;  // kept after the keys
};

TEST(InputLine, EditingKeysAndTheBytesThatAreNoText)
{
    // The literal in the "backspace on nothing" row is split because 'a' is a hex digit and would
    // otherwise become part of the \x7f escape.
    const Typed cases[] = {
        {"plain", "quit", "quit"},
        {"backspace (DEL)", "quix\x7ft", "quit"},
        {"backspace (BS)", "quix\bt", "quit"},
        {"backspace removes a whole UTF-8 character", "温度\x7f", "温"},
        {"backspace on nothing", "\x7f\x7f" "a", "a"},
        {"Ctrl-U clears", "control 1\x15quit", "quit"},
        {"arrow keys (CSI)", "qu\x1b[Di\x1b[1;5Ct", "quit"},
        {"arrow keys (SS3)", "qu\x1bOAit", "quit"},
        {"Alt with a key", "qu\x1b" "xit", "quit"},
        {"other control bytes", "q\x01u\x07i\x1ft", "quit"},
        {"tab kept", "a\tb", "a\tb"},
        {"Ctrl-D inside a line", "qu\x04it", "quit"},
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.name);
        InputLine line;
        for (const char byte : c.keys) {
            EXPECT_EQ(line.take(byte), InputLine::Key::Text);
        }
        EXPECT_EQ(line.text(), c.text);
    }
}

TEST(InputLine, EnterEndsTheLineAndCtrlDOnNothingEndsInput)
{
    InputLine line;
    for (const char byte : std::string("quit")) {
        line.take(byte);
    }
    EXPECT_EQ(line.take('\r'), InputLine::Key::Line);
    EXPECT_EQ(line.finish(), "quit");
    EXPECT_EQ(line.text(), "");
    // finish() has emptied the line, so this Enter yields an empty one, and the Ctrl-D below finds
    // nothing typed and ends the input.
    EXPECT_EQ(line.take('\n'), InputLine::Key::Line);
    EXPECT_EQ(line.finish(), "");
    EXPECT_EQ(line.take('\x04'), InputLine::Key::EndOfInput);
}

TEST(InputLine, ShowsTheEndThatFitsWithoutSplittingACharacter)
{
    InputLine line;
    for (const char byte : std::string("ab\t温度计")) {
        line.take(byte);
    }
    EXPECT_EQ(line.shown(100), "ab 温度计");
    // The limit counts characters, not bytes: 2 keeps the last two characters, which are six bytes
    // of UTF-8.
    EXPECT_EQ(line.shown(2), "度计");
    EXPECT_EQ(line.shown(4), " 温度计");
    EXPECT_EQ(line.shown(0), "");
}

}  // namespace
}  // namespace devhost::live
