#pragma once
#include <cstdint>
#include <string>

namespace devhost {

// One journal line formatted straight into text, byte for byte as jsoncpp's writer formats the same
// object (emitUTF8, precision 9): strings with invalid UTF-8 written as \xHH, then JSON-escaped;
// doubles as "%.9g" with ".0" where that shows no fraction, non-finite ones by name as the journal
// writes them (journal::NumberValue). The caller adds members in jsoncpp's
// order (byte order of their names) after the leading "t", "device" and "call".
class JournalLineText {
public:
    // Starts a line in this thread's buffer; the text of the previous line of this thread is reused.
    static JournalLineText& Begin(std::int64_t t, std::uint32_t device, const char* call);

    JournalLineText& member(const char* name);
    JournalLineText& string(const std::string& text);
    JournalLineText& integer(std::int64_t value);
    JournalLineText& unsignedInteger(std::uint64_t value);
    JournalLineText& boolean(bool value);
    JournalLineText& real(double value);
    JournalLineText& openObject();
    JournalLineText& openArray();
    JournalLineText& close(char bracket);

    // The whole line, closed and ending in a newline.
    const std::string& end();

private:
    void separate();

    std::string text_;
    bool first_ = true;  // no value yet in the innermost object or array
};

}  // namespace devhost
