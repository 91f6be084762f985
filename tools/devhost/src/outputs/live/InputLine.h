#pragma once
#include <optional>
#include <string>

namespace devhost::live {

// The line being typed while the live view holds the terminal, edited here because the terminal's
// own line editing cannot be redrawn: after a resize clears the screen, only text the view holds
// can be shown again. Printable bytes (UTF-8 too) and tabs are kept; Backspace removes the last
// character, Ctrl-U the whole line; escape sequences (arrow keys) and other control bytes are
// dropped. Enter ends the line.
class InputLine {
public:
    enum class Key { Text, Line, EndOfInput };

    // Takes one byte: it edits the text, ends the line (Enter) or ends input (Ctrl-D on an empty line).
    Key take(char byte);
    // The text typed so far.
    const std::string& text() const { return text_; }
    // The text, after Key::Line, and the next line started empty.
    std::string finish();
    // The last `width` characters of the text, as the input line shows them (tabs as spaces).
    std::string shown(std::size_t width) const;

private:
    std::string text_;
    enum class Escape { None, Started, Sequence } escape_ = Escape::None;
};

}  // namespace devhost::live
