#pragma once
// Outside text made safe to show: well-formed UTF-8, and on a terminal no control characters.

#include <cstddef>
#include <string>

namespace tools {

// Length of the well-formed UTF-8 sequence at byte `i` of `s`, or 0 where none starts there.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t i);

// `text` with every byte that is not part of a well-formed UTF-8 sequence written as the four
// characters \xHH, so that any output stays valid UTF-8 and still shows what was there.
std::string ValidUtf8(const std::string& text);

// Whether line ends and tabs stay as they are (a program's own messages may span lines) or are
// escaped as \n and \t (a line of outside text stays one line).
enum class LineEnds { Keep, Escape };

// ValidUtf8(text) with control characters (C0, DEL and C1: ESC and CSI, which start terminal
// escape sequences) written as a JSON writer writes them (\u001b, \n), so that text read from a file
// or standard input reaches a terminal as the journal holds it.
std::string EscapeControls(const std::string& text, LineEnds lineEnds);

// Outside text for the console, on one line.
inline std::string ConsoleText(const std::string& text)
{
    return EscapeControls(text, LineEnds::Escape);
}

}  // namespace tools
