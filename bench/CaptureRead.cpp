// Reads one recorded run, a packet capture or a journal, the way the tools take it, and prints
// what it read, how long that took and the process's peak resident memory, as one JSON line:
//   capture_read capture|journal FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/journal/RecordedPolls.h"
#include "common/journal/capture/CapturedPolls.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture_read capture|journal FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    const auto start = std::chrono::steady_clock::now();
    std::size_t polls = 0;
    try {
        journal::RecordedPolls recorded;
        if (kind == "capture") {
            recorded = journal::ReadCapturedPolls(argv[2]).polls;
        } else {
            std::ifstream in(argv[2]);
            recorded = journal::ReadRecordedPolls(in, argv[2]);
        }
        for (const auto& [id, device] : recorded.devices) {
            polls += device.polls.size();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capture_read: %s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"polls\": %zu, \"seconds\": %.6f, \"maxRssKb\": %ld}\n", polls, seconds, usage.ru_maxrss);
    return 0;
}
