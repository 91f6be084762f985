#include "common/journal/JournalReader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <json/reader.h>

#include "common/journal/LineJson.h"

namespace journal {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

JournalReader::JournalReader(std::istream& in) : in_(in), buffer_(kChunkBytes)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxNesting;
    parser_.reset(builder.newCharReader());
}

JournalReader::~JournalReader() = default;

bool JournalReader::fill()
{
    if (failed_ || !in_) {
        return false;
    }
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (in_.bad()) {
        failed_ = true;
        return false;
    }
    begin_ = 0;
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
        tooLong = tooLong || length > room;
        begin_ += length;
        if (newline != nullptr) {
            ++begin_;
            ended = true;
            return true;
        }
    }
    return any;
}

std::optional<std::variant<Line, BadLine>> JournalReader::next()
{
    bool ended = false;
    bool tooLong = false;
    while (readLine(ended, tooLong)) {
        ++number_;
        if (tooLong) {
            return BadLine{number_, "longer than " + std::to_string(kMaxLineBytes) + " bytes", false};
        }
        if (IsBlank(text_)) {
            continue;
        }
        Json::Value value;
        bool parsed = false;
        std::string reason = "not a JSON object";
        try {
            parsed = parser_->parse(text_.data(), text_.data() + text_.size(), &value, nullptr);
        } catch (const std::exception&) {
            // jsoncpp throws, rather than fails, on a text nested deeper than its limit.
            reason += " (nested deeper than " + std::to_string(kMaxNesting) + " levels)";
        }
        if (!parsed) {
            // A disk that filled up leaves the last line cut short, without its newline.
            return BadLine{number_, reason, !ended && !failed_};
        }
        return LineOf(value, number_);
    }
    return std::nullopt;
}

}  // namespace journal
