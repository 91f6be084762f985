#include "outputs/live/TerminalScreen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace devhost::live {
namespace {

std::string Csi(int first, int second, char final)
{
    return "\x1b[" + std::to_string(first) + ";" + std::to_string(second) + final;
}

bool SameTerminal(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return ::isatty(a) && ::isatty(b) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

bool TerminalScreen::Usable()
{
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

TerminalScreen::TerminalScreen()
{
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    terminal_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminal_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (terminal_ >= 0) {
            ::close(terminal_);
        }
        throw std::runtime_error("cannot take over standard output for the live view: " + why);
    }
    pipeRead_ = fds[0];
    pipeWrite_ = fds[1];
    if (SameTerminal(STDERR_FILENO, terminal_)) {
        savedStderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (savedStderr_ >= 0) {
            ::dup2(pipeWrite_, STDERR_FILENO);
        }
    }
    ::dup2(pipeWrite_, STDOUT_FILENO);
    copier_ = std::thread(&TerminalScreen::copyOutput, this);
}

TerminalScreen::~TerminalScreen()
{
    restore();
}

TerminalScreen::Size TerminalScreen::size() const
{
    winsize ws{};
    if (::ioctl(terminal_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        return Size{24, 80};
    }
    return Size{ws.ws_row, ws.ws_col};
}

void TerminalScreen::writeAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(terminal_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a terminal that is gone takes nothing more
        }
        done += static_cast<std::size_t>(n);
    }
}

void TerminalScreen::copyOutput()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeRead_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string chunk(buffer, static_cast<std::size_t>(n));
        if (tableLines_ == 0 && !restored_) {
            pending_ += chunk;  // before the first layout: it would be cleared with the screen
            continue;
        }
        writeAll(chunk);
        atLineStart_ = chunk.back() == '\n';
    }
}

void TerminalScreen::draw(const std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (restored_) {
        return;
    }
    const Size now = size();
    // The output region keeps at least one row, however small the terminal.
    const std::size_t fit = std::min(lines.size(), static_cast<std::size_t>(std::max(now.rows - 1, 1)));
    std::string out;
    const bool relayout = now.rows != laidOut_.rows || now.columns != laidOut_.columns || fit != tableLines_;
    if (relayout) {
        if (laidOut_.rows == 0) {
            out += std::string(static_cast<std::size_t>(now.rows), '\n');  // the screen so far into the scrollback
        }
        out += "\x1b[?25l\x1b[r\x1b[H\x1b[2J";
        out += Csi(static_cast<int>(fit) + 1, now.rows, 'r');
        laidOut_ = now;
        tableLines_ = fit;
        drawn_.assign(fit, std::string());
    } else {
        out +=
            "\x1b"
            "7\x1b[?25l";
    }
    bool changed = relayout;
    for (std::size_t i = 0; i < fit; ++i) {
        if (drawn_[i] != lines[i]) {
            changed = true;
            out += Csi(static_cast<int>(i) + 1, 1, 'H') + lines[i] + "\x1b[0m\x1b[K";
            drawn_[i] = lines[i];
        }
    }
    if (relayout) {
        out += Csi(now.rows, 1, 'H');
        atLineStart_ = true;
        out += pending_;
        if (!pending_.empty()) {
            atLineStart_ = pending_.back() == '\n';
        }
        pending_.clear();
    } else {
        out +=
            "\x1b"
            "8";
    }
    out += "\x1b[?25h";
    if (changed) {
        writeAll(out);
    }
}

void TerminalScreen::restore()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (restored_) {
            return;
        }
    }
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(terminal_, STDOUT_FILENO);
    if (savedStderr_ >= 0) {
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
        savedStderr_ = -1;
    }
    // The last write end: the copier drains what is left, then ends.
    ::close(pipeWrite_);
    copier_.join();
    ::close(pipeRead_);
    std::lock_guard<std::mutex> lock(mutex_);
    restored_ = true;
    std::string out = pending_;
    if (!pending_.empty()) {
        atLineStart_ = pending_.back() == '\n';
    }
    // Saving and restoring the cursor keeps it where the output ended, since ending the scroll
    // region moves it home.
    out +=
        "\x1b"
        "7\x1b[r\x1b"
        "8\x1b[0m\x1b[?25h";
    if (!atLineStart_) {
        out += "\r\n";
    }
    writeAll(out);
    ::close(terminal_);
    terminal_ = -1;
}

}  // namespace devhost::live
