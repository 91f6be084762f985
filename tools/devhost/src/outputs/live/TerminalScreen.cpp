#include "outputs/live/TerminalScreen.h"

#include <fcntl.h>
#include <poll.h>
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

constexpr const char* kPrompt = "> ";

// Writes all of `bytes` to `fd`; false when it takes no more.
bool WriteFully(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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
    int input[2];
    int wake[2];
    if (SameTerminal(STDIN_FILENO, terminal_) && ::pipe2(input, O_CLOEXEC) == 0) {
        if (::pipe2(wake, O_CLOEXEC) != 0 || (savedStdin_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) < 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;  // typing then echoes in the output region, as on any terminal
        }
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[0]);
        inputWrite_ = input[1];
        // Bytes as they are typed, without the terminal's echo; Ctrl-C still stops the run.
        if (::tcgetattr(savedStdin_, &savedMode_) == 0) {
            termios mode = savedMode_;
            mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            mode.c_cc[VMIN] = 1;
            mode.c_cc[VTIME] = 0;
            editing_ = ::tcsetattr(savedStdin_, TCSANOW, &mode) == 0;
        }
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        inputCopier_ = std::thread(&TerminalScreen::copyInput, this);
    }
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
        takeOutput(std::string(buffer, static_cast<std::size_t>(n)));
    }
}

// Lines typed on the terminal: each is shown in the output region as a line of its own, then
// handed to the pipe standard input reads.
void TerminalScreen::copyInput()
{
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{savedStdin_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        const ssize_t n = ::read(savedStdin_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // end of input (Ctrl-D on an empty line)
        }
        std::string typed(buffer, static_cast<std::size_t>(n));
        if (editing_) {
            if (!takeTyped(typed)) {
                break;
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!restored_ && tableLines_ > 0) {
                std::string shown = typed;
                while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) {
                    shown.pop_back();
                }
                outputLine(kPrompt + shown);
                writeAll(inputRow());
            }
        }
        if (!WriteFully(inputWrite_, typed.data(), typed.size())) {
            break;
        }
    }
    ::close(inputWrite_);
    inputWrite_ = -1;
}

// Bytes typed while the view edits the line: the input line drawn again after each read, and each
// line ended handed on.
bool TerminalScreen::takeTyped(const std::string& bytes)
{
    std::string lines;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const char byte : bytes) {
            const InputLine::Key key = typing_.take(byte);
            if (key == InputLine::Key::EndOfInput) {
                ended = true;
                break;
            }
            if (key == InputLine::Key::Line) {
                const std::string line = typing_.finish();
                if (!restored_ && tableLines_ > 0) {
                    outputLine(kPrompt + line);
                }
                lines += line + "\n";
            }
        }
        if (!restored_ && tableLines_ > 0) {
            writeAll(inputRow());
        }
    }
    return WriteFully(inputWrite_, lines.data(), lines.size()) && !ended;
}

std::string TerminalScreen::inputRow() const
{
    std::string row = Csi(laidOut_.rows, 1, 'H') + "\x1b[K" + kPrompt;
    if (editing_) {
        // The end of a line longer than the row, so the cursor stays on it.
        const int room = laidOut_.columns - static_cast<int>(std::string(kPrompt).size()) - 1;
        row += typing_.shown(static_cast<std::size_t>(std::max(room, 1)));
    }
    return row;
}

void TerminalScreen::takeOutput(const std::string& chunk)
{
    partial_ += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = partial_.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (tableLines_ == 0 && !restored_) {
            pendingLines_.push_back(line);  // before the first layout: it would be cleared with the screen
        } else {
            outputLine(line);
        }
    }
    partial_.erase(0, start);
}

void TerminalScreen::outputLine(const std::string& line)
{
    // The newest line sits on the region's last row, which the cursor visits and leaves again for
    // the input line.
    const int bottom = restored_ ? laidOut_.rows : laidOut_.rows - 1;
    std::string out =
        "\x1b"
        "7" +
        Csi(bottom, 1, 'H');
    if (line == lastLine_ && repeats_ >= 0) {
        ++repeats_;
        const std::string counted = line + "  (" + std::to_string(repeats_ + 1) + " times)";
        out += counted.substr(0, static_cast<std::size_t>(std::max(laidOut_.columns - 1, 1))) + "\x1b[K";
    } else {
        lastLine_ = line;
        repeats_ = 0;
        out += "\n" + line;
    }
    writeAll(out +
             "\x1b"
             "8");
}

void TerminalScreen::draw(const std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (restored_) {
        return;
    }
    const Size now = size();
    // The output region keeps at least one row and the input line one, however small the terminal.
    const std::size_t fit = std::min(lines.size(), static_cast<std::size_t>(std::max(now.rows - 2, 1)));
    std::string out;
    const bool relayout = now.rows != laidOut_.rows || now.columns != laidOut_.columns || fit != tableLines_;
    if (relayout) {
        if (laidOut_.rows == 0) {
            out += std::string(static_cast<std::size_t>(now.rows), '\n');  // the screen so far into the scrollback
        }
        out += "\x1b[?25l\x1b[r\x1b[H\x1b[2J";
        out += Csi(static_cast<int>(fit) + 1, std::max(now.rows - 1, static_cast<int>(fit) + 1), 'r');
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
        out += inputRow();
        writeAll(out);
        out.clear();
        lastLine_.clear();
        repeats_ = -1;  // a fresh region has no line to count on
        for (const std::string& line : pendingLines_) {
            outputLine(line);
        }
        pendingLines_.clear();
    } else {
        out +=
            "\x1b"
            "8";
    }
    out += "\x1b[?25h";
    if (changed || relayout) {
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
    if (inputCopier_.joinable()) {
        const char wake = 1;
        WriteFully(wakeWrite_, &wake, 1);
        inputCopier_.join();
        if (editing_) {
            ::tcsetattr(savedStdin_, TCSANOW, &savedMode_);
        }
        ::dup2(savedStdin_, STDIN_FILENO);
        for (int* fd : {&savedStdin_, &wakeRead_, &wakeWrite_}) {
            ::close(*fd);
            *fd = -1;
        }
    }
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
    if (!partial_.empty()) {
        takeOutput("\n");
    }
    // Output that came before any layout goes out as it is.
    std::string out;
    for (const std::string& line : pendingLines_) {
        out += line + "\n";
    }
    if (tableLines_ > 0) {
        // The input line cleared; the whole screen scrolls again, and what follows (the summary)
        // starts there, below the last output line.
        out += Csi(laidOut_.rows, 1, 'H') + "\x1b[K";
    }
    restored_ = true;
    out += "\x1b[r" + (tableLines_ > 0 ? Csi(laidOut_.rows, 1, 'H') : std::string()) + "\x1b[0m\x1b[?25h";
    writeAll(out);
    ::close(terminal_);
    terminal_ = -1;
}

}  // namespace devhost::live
