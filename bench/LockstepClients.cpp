// CLIENTS plain libmodbus pollers released together at every period tick against one Modbus endpoint,
// as devices started at the same moment poll in lockstep. One line per round goes to standard output:
// "round R ok K of CLIENTS slowest S", where S is the slowest poll in seconds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Measure.h"

namespace {

const char kUsage[] =
    "Usage: lockstep_clients ADDRESS PORT CLIENTS ROUNDS PERIOD\n"
    "Every PERIOD seconds, CLIENTS threads each poll ADDRESS:PORT once (connect, unit 1, 26 single-register\n"
    "reads, close), all released at the same instant. Exit status 2 for bad arguments.\n";

using Clock = std::chrono::steady_clock;

// Releases the clients for a round and collects their outcomes.
class Rounds {
public:
    explicit Rounds(int clients) : clients_(clients) {}

    // Client side: waits for the next round (false when there is none), then reports.
    bool awaitRound(int& seen)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return round_ != seen || over_; });
        seen = round_;
        return !over_;
    }
    void report(bool ok, double seconds)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ok_ += ok ? 1 : 0;
        slowest_ = std::max(slowest_, seconds);
        ++done_;
        wake_.notify_all();
    }
    // Coordinator side: releases one round and waits until every client reported.
    void run(int& ok, double& slowest)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ok_ = 0;
        done_ = 0;
        slowest_ = 0;
        ++round_;
        wake_.notify_all();
        wake_.wait(lock, [&] { return done_ == clients_; });
        ok = ok_;
        slowest = slowest_;
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        wake_.notify_all();
    }

private:
    const int clients_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int round_ = 0;
    bool over_ = false;
    int ok_ = 0;
    int done_ = 0;
    double slowest_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs(kUsage, argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const char* address = argv[1];
    const int port = std::atoi(argv[2]);
    const int clients = std::atoi(argv[3]);
    const int rounds = std::atoi(argv[4]);
    const double period = std::atof(argv[5]);
    if (port <= 0 || port > 65535 || clients <= 0 || clients > 10000 || rounds <= 0 || !(period > 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Rounds coordinator(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::uint16_t regs[kRegisterCount];
            for (int seen = 0; coordinator.awaitRound(seen);) {
                const auto start = Clock::now();
                const bool ok = bench::PlainPoll(address, port, regs);
                coordinator.report(ok, std::chrono::duration<double>(Clock::now() - start).count());
            }
        });
    }
    const auto begin = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(period * r)));
        int ok = 0;
        double slowest = 0;
        coordinator.run(ok, slowest);
        std::printf("round %d ok %d of %d slowest %.3f\n", r, ok, clients, slowest);
        std::fflush(stdout);
    }
    coordinator.finish();
    for (auto& t : threads) {
        t.join();
    }
    return 0;
}
