#include "outputs/live/InputLine.h"

#include <utility>

namespace devhost::live {
namespace {

bool IsContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

InputLine::Key InputLine::take(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    if (escape_ == Escape::Started) {
        // ESC [ and ESC O start a sequence that ends at its final byte; ESC with another key is one key.
        escape_ = c == '[' || c == 'O' ? Escape::Sequence : Escape::None;
        return Key::Text;
    }
    if (escape_ == Escape::Sequence) {
        if (c >= 0x40 && c <= 0x7E) {
            escape_ = Escape::None;
        }
        return Key::Text;
    }
    switch (c) {
    case '\n':
    case '\r':
        return Key::Line;
    case 0x04:  // Ctrl-D
        return text_.empty() ? Key::EndOfInput : Key::Text;
    case 0x15:  // Ctrl-U
        text_.clear();
        return Key::Text;
    case 0x1B:
        escape_ = Escape::Started;
        return Key::Text;
    case 0x08:
    case 0x7F:
        while (!text_.empty() && IsContinuation(text_.back())) {
            text_.pop_back();
        }
        if (!text_.empty()) {
            text_.pop_back();
        }
        return Key::Text;
    default:
        if (c >= 0x20 || c == '\t') {
            text_ += byte;
        }
        return Key::Text;
    }
}

std::string InputLine::finish()
{
    return std::exchange(text_, std::string());
}

std::string InputLine::shown(std::size_t width) const
{
    // Counted in characters: a UTF-8 sequence is one, and the cut never splits one.
    std::size_t from = text_.size();
    for (std::size_t characters = 0; from > 0 && characters < width;) {
        --from;
        if (!IsContinuation(text_[from])) {
            ++characters;
        }
    }
    std::string out = text_.substr(from);
    for (char& c : out) {
        if (c == '\t') {
            c = ' ';
        }
    }
    return out;
}

}  // namespace devhost::live
