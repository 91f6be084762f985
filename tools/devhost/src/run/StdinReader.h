#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace devhost {

// Reads standard input line by line on a thread of its own and hands each line to `onLine`.
// A line longer than kMaxLine is refused whole with `onRefused(reason)`, never cut.
// End of input or a read error only ends the reading; stop() returns within a tenth of a second.
class StdinReader {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;

    StdinReader(std::function<void(const std::string&)> onLine, std::function<void(const std::string&)> onRefused);
    ~StdinReader();
    StdinReader(const StdinReader&) = delete;
    StdinReader& operator=(const StdinReader&) = delete;

    void stop();

private:
    void threadMain();
    // Hands a whole line on, or refuses it when it is too long or holds a NUL byte.
    void deliver(const std::string& line);

    std::function<void(const std::string&)> onLine_;
    std::function<void(const std::string&)> onRefused_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace devhost
