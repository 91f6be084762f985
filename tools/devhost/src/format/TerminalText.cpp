/*
 * Rewrites text so that control characters appear as visible escapes. ValidUtf8 runs first, which
 * lets the single pass after it recognise two-byte controls by their lead byte.
 */
#include "format/TerminalText.h"

#include <cstdio>

#include "format/Utf8.h"

namespace devhost {
namespace {

void AppendEscaped(std::string& out, unsigned int codePoint)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", codePoint);
    out += escaped;
}

}  // namespace

std::string TerminalText(const std::string& text)
{
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for values
        // below 0x20.
        const auto byte = static_cast<unsigned char>(valid[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
            AppendEscaped(out, byte);
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            // A C1 control: U+0080..U+009F is 0xC2 0x80..0x9F (ValidUtf8 left only whole sequences).
            AppendEscaped(out, static_cast<unsigned char>(valid[++i]));
        } else {
            out += valid[i];
        }
    }
    return out;
}

}  // namespace devhost
