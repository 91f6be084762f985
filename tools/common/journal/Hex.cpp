/*
 * Converts bytes to lowercase hex and back. ToHex is AppendHex on an empty string, while FromHex
 * also takes uppercase digits and skips whitespace, even between the two digits of a byte.
 */
#include "common/journal/Hex.h"

#include <stdexcept>

namespace journal {

std::string ToHex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    AppendHex(text, bytes);
    return text;
}

void AppendHex(std::string& out, const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    // Existing text in out is kept; the digits go after it, into space sized once.
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char* text = &out[at];
    for (std::uint8_t b : bytes) {
        *text++ = digits[b >> 4];
        *text++ = digits[b & 0x0F];
    }
}

std::vector<std::uint8_t> FromHex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    // The first digit of a pair waits here; -1 means none is pending.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        int nibble;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else {
            // The position counts from 1 and includes skipped whitespace.
            throw std::invalid_argument("not a hex digit at position " + std::to_string(i + 1) + ": '" +
                                        std::string(1, c) + "'");
        }
        if (high < 0) {
            high = nibble;
        } else {
            // "4f" gives 4 << 4 | 15, which is 79.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits (expected two per byte)");
    }
    return bytes;
}

}  // namespace journal
