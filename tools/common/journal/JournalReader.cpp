/*
 * Splits a stream into lines through a fixed buffer, parses each line that is not blank with
 * jsoncpp and hands the value to LineOf for typing. next() drives it: it first skips the rest of a
 * line that the call before cut at the bound, then calls readLine(), which gathers text_ from as
 * many fill() chunks as the line spans. begin_ and end_ mark the bytes not yet consumed and carry
 * over between calls, as does inLongLine_.
 */
#include "common/journal/JournalReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <json/reader.h>

#include "common/journal/LineJson.h"

namespace journal {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

bool IsBlank(const std::string& text)
{
    // An empty text counts as blank, and so does the lone "\r" that a CRLF file leaves on an empty
    // line.
    return text.find_first_not_of(" \t\r") == std::string::npos;
}

// "not valid JSON at column 6: '1e999' is not a number." from the first of jsoncpp's errors
// ("* Line 1, Column 6\n  '1e999' is not a number.\n...").
std::string NotJson(const std::string& errors)
{
    std::string reason = "not valid JSON";
    const std::size_t column = errors.find("Column ");
    const std::size_t lineEnd = errors.find('\n');
    if (column == std::string::npos || lineEnd == std::string::npos || column > lineEnd) {
        return reason;
    }
    reason += " at column " + errors.substr(column + 7, lineEnd - column - 7);
    const std::size_t from = errors.find_first_not_of(' ', lineEnd + 1);
    const std::size_t to = errors.find('\n', lineEnd + 1);
    // Without a closing newline "to" is npos and the detail runs to the end; an empty second line
    // makes both equal and adds nothing.
    if (from != std::string::npos && from < to) {
        reason += ": " + errors.substr(from, to - from);
    }
    return reason;
}

}  // namespace

JournalReader::JournalReader(std::istream& in) : in_(in), buffer_(kChunkBytes)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    // Makes text after the first value an error, so "{} {}" on one line is refused.
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxNesting;
    parser_.reset(builder.newCharReader());
}

// Defined here because unique_ptr needs the complete Json::CharReader to delete it, and the header
// only declares that class.
JournalReader::~JournalReader() = default;

// Overwrites the buffer, so callers come here only once begin_ has reached end_.
bool JournalReader::fill()
{
    if (failed_ || !in_) {
        return false;
    }
    errno = 0;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (in_.bad()) {
        failed_ = true;
        failure_ = errno != 0 ? std::strerror(errno) : "read error";
        return false;
    }
    begin_ = 0;
    // A last chunk shorter than the buffer sets the stream's fail bit, yet gcount() still tells
    // how many bytes arrived; the next call then stops at !in_.
    end_ = static_cast<std::size_t>(in_.gcount());
    return end_ > 0;
}

bool JournalReader::readLine(bool& ended, bool& tooLong)
{
    text_.clear();
    ended = false;
    tooLong = false;
    bool any = false;
    while (begin_ < end_ || fill()) {
        any = true;
        const char* from = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - from) : end_ - begin_;
        const std::size_t room = kMaxLineBytes - std::min(kMaxLineBytes, text_.size());
        text_.append(from, std::min(length, room));
        // A line of exactly kMaxLineBytes passes, as its newline is not counted; one byte more is
        // cut, and that byte stays unread for skipRestOfLine().
        if (length > room) {
            begin_ += room;
            tooLong = true;
            inLongLine_ = true;
            return true;
        }
        begin_ += length;
        if (newline != nullptr) {
            ++begin_;
            ended = true;
            return true;
        }
    }
    // True for a last line without a newline, or one broken off by a read error.
    return any;
}

bool JournalReader::skipRestOfLine()
{
    while (begin_ < end_ || fill()) {
        const char* from = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        if (newline != nullptr) {
            begin_ += static_cast<std::size_t>(newline - from) + 1;
            inLongLine_ = false;
            return true;
        }
        begin_ = end_;
    }
    return false;
}

std::optional<std::variant<Line, BadLine>> JournalReader::next()
{
    bool ended = false;
    bool tooLong = false;
    if (inLongLine_ && !skipRestOfLine()) {
        return std::nullopt;
    }
    while (readLine(ended, tooLong)) {
        // Blank and over-long lines count too, so the numbers match those of the file.
        ++number_;
        if (tooLong) {
            return BadLine{number_, "longer than " + std::to_string(kMaxLineBytes) + " bytes", false, true,
                           std::nullopt};
        }
        if (IsBlank(text_)) {
            continue;
        }
        Json::Value value;
        bool parsed = false;
        std::string errors;
        std::string reason;
        try {
            parsed = parser_->parse(text_.data(), text_.data() + text_.size(), &value, &errors);
            reason = NotJson(errors);
        } catch (const std::exception&) {
            // jsoncpp throws, rather than fails, on a text nested deeper than its limit.
            reason = "not valid JSON: nested deeper than " + std::to_string(kMaxNesting) + " levels";
        }
        if (!parsed) {
            // A disk that filled up leaves the last line cut short, without its newline.
            return BadLine{number_, reason, !ended && !failed_, false, std::nullopt};
        }
        return LineOf(value, number_);
    }
    return std::nullopt;
}

}  // namespace journal
