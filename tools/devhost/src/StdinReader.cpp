/*
 * Splits standard input into lines on a thread that the constructor starts and stop() joins. The
 * thread waits in timed polls, so it notices `stop_` even when no input comes.
 */
#include "StdinReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace devhost {

StdinReader::StdinReader(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine))
{
    thread_ = std::thread(&StdinReader::threadMain, this);
}

StdinReader::~StdinReader()
{
    stop();
}

void StdinReader::stop()
{
    stop_ = true;
    if (thread_.joinable()) {
        // `onLine` must not call stop(): it runs on the very thread that is joined here.
        thread_.join();
    }
}

void StdinReader::threadMain()
{
    std::string pending;
    char buffer[4096];
    while (!stop_) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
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
        // At end of input or on a read error, a last line without a newline is still handed over.
        if (count <= 0) {
            if (!pending.empty()) {
                onLine_(pending);
            }
            return;
        }
        // A line may span reads: "ab" and then "c\n" give one call with "abc".
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            onLine_(line);
        }
    }
}

}  // namespace devhost
