// The plain poller a user could write instead of devhost: THREADS threads share the devices, and every
// PERIOD seconds each device is polled once as the plugin polls it (connect, unit 1, 26 single-register
// reads, close), for SECONDS seconds. At the end one line goes to standard output:
// "polls ok K failed F".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Measure.h"

namespace {

const char kUsage[] =
    "Usage: reconnecting_loop ADDRESS PERIOD SECONDS THREADS PORT...\n"
    "Polls every PORT at ADDRESS once per PERIOD seconds for SECONDS seconds with THREADS threads\n"
    "(connect, unit 1, 26 single-register reads, close), then prints \"polls ok K failed F\".\n"
    "Exit status 2 for bad arguments.\n";

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds Seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* address = argv[1];
    const double period = std::atof(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int threads = std::atoi(argv[4]);
    std::vector<int> ports;
    for (int i = 5; i < argc; ++i) {
        ports.push_back(std::atoi(argv[i]));
    }
    const bool portsValid = std::all_of(ports.begin(), ports.end(), [](int p) { return p > 0 && p <= 65535; });
    if (!(period > 0) || !(seconds > 0) || seconds > 86400 || threads <= 0 || threads > 1024 || !portsValid) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::atomic<long long> ok{0};
    std::atomic<long long> failed{0};
    const auto begin = Clock::now();
    const auto end = begin + Seconds(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::uint16_t regs[kRegisterCount];
            // Devices t, t + THREADS, ... are this thread's; their polls start spread over the period.
            for (long long round = 0;; ++round) {
                const auto roundStart = begin + Seconds(period * static_cast<double>(round));
                if (roundStart >= end) {
                    return;
                }
                for (std::size_t d = t; d < ports.size(); d += threads) {
                    const auto due = roundStart + Seconds(period * static_cast<double>(d) / ports.size());
                    std::this_thread::sleep_until(due);
                    if (Clock::now() >= end) {
                        return;
                    }
                    (bench::PlainPoll(address, ports[d], regs) ? ok : failed)++;
                }
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    std::printf("polls ok %lld failed %lld\n", ok.load(), failed.load());
    return 0;
}
