#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace devhost {

// Reads standard input line by line on a thread of its own and hands each line to `onLine`.
// End of input or a read error only ends the reading; stop() returns within a tenth of a second.
class StdinReader {
public:
    explicit StdinReader(std::function<void(const std::string&)> onLine);
    ~StdinReader();
    StdinReader(const StdinReader&) = delete;
    StdinReader& operator=(const StdinReader&) = delete;

    void stop();

private:
    void threadMain();

    std::function<void(const std::string&)> onLine_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace devhost
