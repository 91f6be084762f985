#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devhost {

// One journal line formatted straight into text, byte for byte as jsoncpp's writer formats the same
// object (emitUTF8, precision 9): strings with invalid UTF-8 written as \xHH, then JSON-escaped;
// doubles as "%.9g" with ".0" where that shows no fraction, non-finite ones by name as the journal
// writes them (journal::NumberValue). The caller adds members in jsoncpp's
// order (byte order of their names) after the leading "t", "device" and "call".
class JournalLineText {
public:
    // Starts a line at the end of `out`, which the line's text is appended to as it is made.
    JournalLineText(std::string& out, std::int64_t t, std::uint32_t device, const char* call);

    JournalLineText& member(const char* name);
    JournalLineText& string(std::string_view text);
    // Bytes as a string of two lower-case hex digits each.
    JournalLineText& hex(const std::vector<std::uint8_t>& bytes);
    JournalLineText& integer(std::int64_t value);
    JournalLineText& unsignedInteger(std::uint64_t value);
    JournalLineText& boolean(bool value);
    JournalLineText& real(double value);
    JournalLineText& openObject();
    JournalLineText& openArray();
    JournalLineText& close(char bracket);

    // Closes the line, with its newline.
    void end();

private:
    void separate();

    std::string& text_;
    bool first_ = true;  // no value yet in the innermost object or array
};

}  // namespace devhost
