#include "outputs/Console.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "format/TerminalText.h"

namespace devhost {
namespace {

std::mutex& ConsoleMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Set once standard output refuses a write (a closed pipe, say); nothing more goes there.
std::atomic<bool> gStdoutLost{false};

void FlushStdoutLocked()
{
    if (!gStdoutLost && std::fflush(stdout) != 0) {
        gStdoutLost = true;
    }
}

// A line on standard error first flushes what standard output holds, so that the two keep their order
// where they go to one file.
void Emit(std::FILE* stream, const char* data, std::size_t size, bool flush = true)
{
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    if (stream == stderr) {
        FlushStdoutLocked();
    } else if (gStdoutLost) {
        return;
    }
    const bool written = std::fwrite(data, 1, size, stream) == size;
    if (!written && stream == stdout) {
        gStdoutLost = true;
    }
    if (flush && stream == stdout) {
        FlushStdoutLocked();
    } else if (flush) {
        std::fflush(stream);
    }
}

// A stream buffer without a put area: every character arrives here, goes into the writing thread's
// own pending line, and the line is emitted once its line end arrives.
class LineBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::string finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string& pending = pending_[std::this_thread::get_id()];
            for (std::streamsize i = 0; i < n; ++i) {
                pending.push_back(s[i]);
                if (s[i] == '\n') {
                    finished += pending;
                    pending.clear();
                }
            }
            if (pending.empty()) {
                pending_.erase(std::this_thread::get_id());
            }
        }
        if (!finished.empty()) {
            Emit(stdout, finished.data(), finished.size());
        }
        return n;
    }

    // A flush without a line end keeps the partial line, so no other line can split it.
    int sync() override { return 0; }

private:
    // Each writing thread's unfinished line.
    std::mutex mutex_;
    std::map<std::thread::id, std::string> pending_;
};

LineBuffer& TheLineBuffer()
{
    static LineBuffer buffer;
    return buffer;
}

}  // namespace

void PrintLine(const std::string& line)
{
    const std::string text = TerminalText(line) + "\n";
    Emit(stdout, text.data(), text.size());
}

void PrintLineUnflushed(const std::string& line)
{
    const std::string text = TerminalText(line) + "\n";
    Emit(stdout, text.data(), text.size(), false);
}

void FlushConsole()
{
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    FlushStdoutLocked();
}

bool StdoutLost()
{
    return gStdoutLost;
}

void PrintResult(const std::string& line)
{
    const std::string text = TerminalText(line) + "\n";
    if (!gStdoutLost) {
        Emit(stdout, text.data(), text.size());
        if (!gStdoutLost) {
            return;
        }
    }
    Emit(stderr, text.data(), text.size());
}

void PrintError(const std::string& line)
{
    const std::string text = TerminalText(line) + "\n";
    Emit(stderr, text.data(), text.size());
}

void PrintFailure(const std::exception& error)
{
    PrintError(std::string("devhost: ") + error.what());
}

ConsoleCapture::ConsoleCapture() : original_(std::cout.rdbuf(&TheLineBuffer())) {}

ConsoleCapture::~ConsoleCapture()
{
    std::cout.rdbuf(original_);
}

}  // namespace devhost
