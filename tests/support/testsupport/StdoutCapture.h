#pragma once
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace testsupport {

// Collects what the code under test writes to std::cout while it lives. Several threads may write
// at once, as they may to the real std::cout, so the buffer takes a lock for every write.
class StdoutCapture {
public:
    StdoutCapture() : previous_(std::cout.rdbuf(&buffer_)) {}
    ~StdoutCapture() { std::cout.rdbuf(previous_); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const { return buffer_.text(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    class LockedBuffer : public std::streambuf {
    public:
        std::string text() const
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return text_;
        }

    protected:
        int_type overflow(int_type ch) override
        {
            if (!traits_type::eq_int_type(ch, traits_type::eof())) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.push_back(traits_type::to_char_type(ch));
            }
            return traits_type::not_eof(ch);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };

    LockedBuffer buffer_;
    std::streambuf* previous_;
};

}  // namespace testsupport
