#pragma once
#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/journal/Lines.h"

namespace Json {
class CharReader;
}

namespace journal {

// Reads a journal (JSON lines, as devhost run --journal writes them) line by line: each line typed,
// or a BadLine saying why it is none. Blank lines are skipped. A line longer than kMaxLineBytes or
// nested deeper than kMaxNesting is a bad line, never read whole: the bad line comes as soon as the
// bound is passed, and the rest of it is skipped only when the caller asks for the next line (so a
// caller that stops there reads no more of an endless line). What to do with bad lines is the
// caller's: the report counts them, a replay refuses the journal.
class JournalReader {
public:
    static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
    // Above the 1000 levels jsoncpp reads by default, so the settings of any config devhost ran read back.
    static constexpr unsigned kMaxNesting = 1024;

    explicit JournalReader(std::istream& in);
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // The next line, or nothing at the end of the text or when it cannot be read (see failed()).
    std::optional<std::variant<Line, BadLine>> next();
    // The text of the line next() returned last, without its newline (cut at kMaxLineBytes).
    const std::string& text() const { return text_; }
    // Whether reading stopped at a read error rather than at the end, and the system's reason.
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

private:
    // The next line's text into text_; false at the end.
    bool readLine(bool& ended, bool& tooLong);
    bool fill();
    // Skips the rest of a line longer than the bound; false at the end.
    bool skipRestOfLine();

    std::istream& in_;
    std::unique_ptr<Json::CharReader> parser_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // unread bytes of buffer_
    std::size_t end_ = 0;
    std::string text_;
    std::size_t number_ = 0;
    bool failed_ = false;
    std::string failure_;
    bool inLongLine_ = false;  // the last line returned was cut at the bound; its rest is unread
};

}  // namespace journal
