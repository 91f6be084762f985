#pragma once
#include <string>

#include "common/Utf8.h"

namespace devhost {

// `text` as devhost's own lines show it on a terminal: bytes that are not UTF-8 as \xHH (as the
// journal writes them) and control characters as \u00XX (as the journal's JSON escapes them), so that
// text from a file or standard input cannot move the cursor, clear the screen or retitle the window.
// C0 controls but line end and tab, DEL, and the C1 controls U+0080..U+009F count; line ends stay,
// since devhost's own messages may span lines.
inline std::string TerminalText(const std::string& text)
{
    return tools::EscapeControls(text, tools::LineEnds::Keep);
}

}  // namespace devhost
