#include "outputs/JournalLineText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "format/Utf8.h"
#include "common/journal/LineJson.h"
#include "common/journal/Members.h"

namespace devhost {
namespace {

// As jsoncpp writes a string with emitUTF8: the two-character escapes it knows, other bytes below
// 0x20 as \u00hh, every other byte as it is.
void AppendEscaped(std::string& out, const std::string& text)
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

bool IsAscii(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value)
{
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

}  // namespace

JournalLineText& JournalLineText::Begin(std::int64_t t, std::uint32_t device, const char* call)
{
    thread_local JournalLineText line;
    line.text_.clear();
    line.text_ += '{';
    line.first_ = true;
    line.member(journal::member::kTime).integer(t);
    line.member(journal::member::kDevice).unsignedInteger(device);
    line.member(journal::member::kCall).string(call);
    return line;
}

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

JournalLineText& JournalLineText::string(const std::string& text)
{
    separate();
    AppendEscaped(text_, IsAscii(text) ? text : ValidUtf8(text));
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
    if (const char* name = journal::NonFiniteName(value)) {
        return string(name);
    }
    separate();
    // "%.9g" in the C locale, as jsoncpp writes it, without printf's cost (a poll line has four).
    char digits[40];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 9);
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

JournalLineText& JournalLineText::close(char bracket)
{
    text_ += bracket;
    first_ = false;
    return *this;
}

const std::string& JournalLineText::end()
{
    text_ += "}\n";
    return text_;
}

}  // namespace devhost
