/*
 * Reads standard input on a thread of its own and hands over whole lines through two callbacks,
 * one for accepted lines and one for refusals. Bytes collect in a pending buffer until a newline
 * completes a line, which is then checked for length and NUL bytes. Both callbacks run on the
 * reader's thread. The thread ends at end of input, on an input error or after stop().
 */
#include "run/StdinReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace devhost {

StdinReader::StdinReader(std::function<void(const std::string&)> onLine,
                         std::function<void(const std::string&)> onRefused)
    : onLine_(std::move(onLine)), onRefused_(std::move(onRefused))
{
    // Started in the body, once the callbacks are in place, because the thread may use them at
    // once.
    thread_ = std::thread(&StdinReader::threadMain, this);
}

StdinReader::~StdinReader()
{
    stop();
}

// Waits for the thread, including a callback in progress, so it must not be called from a
// callback. A second call finds nothing to join, which lets the destructor follow an explicit
// stop.
void StdinReader::stop()
{
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

namespace {

// At most 80 characters of a refused line, as a C string literal would show them.
std::string Excerpt(const std::string& line)
{
    std::string shown;
    for (std::size_t i = 0; i < line.size() && i < 80; ++i) {
        // Unsigned, so that byte 0xE9 prints as \xe9 and is not sign-extended.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            shown.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return "\"" + shown + (line.size() > 80 ? "\"..." : "\"");
}

}  // namespace

void StdinReader::threadMain()
{
    std::string pending;
    bool discarding = false;  // inside a line already refused as too long
    char buffer[4096];
    while (!stop_) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The 100 ms timeout bounds how long an idle reader takes to notice stop_; a blocking read
        // would hold up the join.
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (ready > 0 && (input.revents & (POLLERR | POLLNVAL)) != 0)) {
            return;
        }
        if (ready == 0) {
            continue;
        }
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // The last line may end without a newline and still counts.
            if (!pending.empty() && !discarding) {
                deliver(pending);
            }
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // This is the tail of a line already refused; its newline ends the discarding, and the
            // next line is handled normally.
            if (discarding) {
                discarding = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            deliver(line);
        }
        // Refuses an overlong line before its newline arrives, so pending cannot grow without
        // bound. The discarding flag keeps it to one refusal per line.
        if (!discarding && pending.size() > kMaxLine) {
            onRefused_("line refused: longer than " + std::to_string(kMaxLine) + " bytes: " + Excerpt(pending));
            discarding = true;
        }
        if (discarding) {
            pending.clear();
        }
    }
}

void StdinReader::deliver(const std::string& line)
{
    // Still needed here: a long line whose newline came in the same read never reaches the check
    // on pending.
    if (line.size() > kMaxLine) {
        onRefused_("line refused: longer than " + std::to_string(kMaxLine) + " bytes: " + Excerpt(line));
    } else if (const std::size_t nul = line.find('\0'); nul != std::string::npos) {
        onRefused_("line refused: it holds a NUL byte at position " + std::to_string(nul + 1) + ": " + Excerpt(line));
    } else {
        onLine_(line);
    }
}

}  // namespace devhost
