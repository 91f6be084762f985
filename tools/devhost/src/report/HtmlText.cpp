/*
 * Turns text taken from a journal into pieces that can be placed in a page, as HTML or as a
 * script's JSON literal. Both escapers first pass their input through ValidUtf8 and then work byte
 * by byte, copying multi-byte sequences unchanged unless they need an escape.
 */
#include "report/HtmlText.h"

#include "format/Utf8.h"

#include <cstdint>
#include <cstdio>

namespace devhost::report {

std::string ValidUtf8(const std::string& text)
{
    return ReplaceInvalidUtf8(text);
}

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    for (char c : ValidUtf8(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string JsonString(const std::string& text)
{
    const std::string valid = ValidUtf8(text);
    std::string out = "\"";
    char escape[8];
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up don't turn negative and match the test for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, so three bytes are matched
            // and the two after the first skipped.
            out += escape;
        } else if (c == 0xE2 && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(valid[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(valid[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(valid[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace devhost::report
