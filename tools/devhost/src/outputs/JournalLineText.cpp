/*
 * Builds one JSON line by appending to the caller's string, without a tree of values in between.
 * Each value first asks separate() for a comma, and a single flag records whether one is due. The
 * caller keeps names and values paired, closes what it opens and calls end() last.
 */
#include "outputs/JournalLineText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "format/Utf8.h"
#include "common/journal/Hex.h"
#include "common/journal/LineJson.h"
#include "common/journal/Members.h"

namespace devhost {
namespace {

// As jsoncpp writes a string with emitUTF8: the two-character escapes it knows, other bytes below
// 0x20 as \u00hh, every other byte as it is.
void AppendEscaped(std::string& out, std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[static_cast<unsigned char>(c) >> 4];
                out += kHex[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

bool IsAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Text written as it is: printable ASCII without a quote or a backslash, as most of a journal is.
bool IsPlain(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value)
{
    // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run
    // out of room.
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

}  // namespace

// Leaves the object open for further members; `out` must outlive this object, which keeps a
// reference to it.
JournalLineText::JournalLineText(std::string& out, std::int64_t t, std::uint32_t device, const char* call) : text_(out)
{
    text_ += '{';
    member(journal::member::kTime).integer(t);
    member(journal::member::kDevice).unsignedInteger(device);
    member(journal::member::kCall).string(call);
}

// Writing members a = 1 and b = 2 runs through here four times: for name a (no comma), value 1
// (none), name b (comma) and value 2 (none).
void JournalLineText::separate()
{
    if (!first_) {
        text_ += ',';
    }
    first_ = false;
}

JournalLineText& JournalLineText::member(const char* name)
{
    separate();
    text_ += '"';
    text_ += name;  // member names are plain ASCII without characters to escape
    text_ += "\":";
    first_ = true;  // the value that follows takes no separator
    return *this;
}

// Picks the cheapest way that gives correct text: a plain copy, escaping alone for ASCII, which
// cannot be invalid UTF-8, and the repair of invalid bytes only for the rest.
JournalLineText& JournalLineText::string(std::string_view text)
{
    separate();
    if (IsPlain(text)) {
        text_ += '"';
        text_ += text;
        text_ += '"';
    } else if (IsAscii(text)) {
        AppendEscaped(text_, text);
    } else {
        AppendEscaped(text_, ValidUtf8(std::string(text)));
    }
    return *this;
}

JournalLineText& JournalLineText::hex(const std::vector<std::uint8_t>& bytes)
{
    separate();
    text_ += '"';
    journal::AppendHex(text_, bytes);
    text_ += '"';
    return *this;
}

JournalLineText& JournalLineText::integer(std::int64_t value)
{
    separate();
    AppendInteger(text_, value);
    return *this;
}

JournalLineText& JournalLineText::unsignedInteger(std::uint64_t value)
{
    separate();
    AppendInteger(text_, value);
    return *this;
}

JournalLineText& JournalLineText::boolean(bool value)
{
    separate();
    text_ += value ? "true" : "false";
    return *this;
}

JournalLineText& JournalLineText::real(double value)
{
    // Must come before separate(): string() calls it as well, and a second call would put a comma
    // between name and value.
    if (const char* name = journal::NonFiniteName(value)) {
        return string(name);
    }
    separate();
    // "%.9g" in the C locale, as jsoncpp writes it, without printf's cost (a poll line has four).
    char digits[40];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 9);
    // An exponent counts as a fraction: 100 becomes 100.0, while 1e+20 and 1.5 stay as they are.
    const bool fraction = std::find_if(digits, r.ptr, [](char c) { return c == '.' || c == 'e'; }) != r.ptr;
    text_.append(digits, r.ptr);
    if (!fraction) {
        text_ += ".0";
    }
    return *this;
}

JournalLineText& JournalLineText::openObject()
{
    separate();
    text_ += '{';
    first_ = true;
    return *this;
}

JournalLineText& JournalLineText::openArray()
{
    separate();
    text_ += '[';
    first_ = true;
    return *this;
}

// One flag is enough for any depth, since the container just closed is itself a value of the outer
// one, so whatever follows it there needs a comma.
JournalLineText& JournalLineText::close(char bracket)
{
    text_ += bracket;
    first_ = false;
    return *this;
}

// Closes only the outermost object; inner objects and arrays must have been closed before.
void JournalLineText::end()
{
    text_ += "}\n";
}

}  // namespace devhost
