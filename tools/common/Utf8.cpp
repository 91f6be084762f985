/*
 * Checks and rewrites text in two layers: ValidUtf8 walks it by the lengths Utf8SequenceAt reports
 * and spells out bytes that fit no sequence, and EscapeControls then replaces control characters
 * in that result. Text that is plain ASCII skips both passes and is returned as a copy.
 */
#include "common/Utf8.h"

#include <cstdio>

namespace tools {

// Overlong forms, surrogates and code points above U+10FFFF are not well-formed.
std::size_t Utf8SequenceAt(const std::string& s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Bounds for the second byte only; some lead bytes narrow them below, while later bytes always
    // span 0x80..0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form, and ED A0 80 the surrogate U+D800.
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000, the first code point needing four bytes; F4 8F BF BF is
        // U+10FFFF, the last one allowed.
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected before its missing bytes are read.
    if (i + length > s.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string ValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, i);
        if (length == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
            // Moving on by one byte lets a valid character right after a broken one survive: E2 41
            // becomes \xe2 and then A.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

namespace {

// Printable ASCII, with line ends and tabs where they stay: nothing to validate or escape, as in most
// lines a program writes itself.
bool ShowsAsItIs(const std::string& text, LineEnds lineEnds)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = lineEnds == LineEnds::Keep && (c == '\n' || c == '\t');
        if ((byte < 0x20 || byte >= 0x7F) && !kept) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string EscapeControls(const std::string& text, LineEnds lineEnds)
{
    if (ShowsAsItIs(text, lineEnds)) {
        return text;
    }
    // Validating first guarantees that a 0xC2 met below is followed by its continuation byte.
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        unsigned code = static_cast<unsigned char>(valid[i]);
        // U+0080..U+009F (C1, CSI among them) arrive as 0xC2 and one byte.
        if (code == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0)
            code = static_cast<unsigned char>(valid[++i]);
        else if (code >= 0x20 && code != 0x7F) {
            out += valid[i];
            continue;
        }
        if (lineEnds == LineEnds::Keep && (code == '\n' || code == '\t')) {
            out += static_cast<char>(code);
        } else if (lineEnds == LineEnds::Escape && code == '\n') {
            out += "\\n";
        } else if (lineEnds == LineEnds::Escape && code == '\r') {
            out += "\\r";
        } else if (lineEnds == LineEnds::Escape && code == '\t') {
            out += "\\t";
        } else {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        }
    }
    return out;
}

}  // namespace tools
