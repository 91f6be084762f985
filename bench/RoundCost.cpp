// Cost of one round completion with N signals (mode 1: the AI walk) or N threshold entries (mode 5),
// for N = 0, 10, 100, 1000 and 10000, with a quiet host emulation. Every (mode, N) runs ROUNDS rounds
// per repetition, in a rotating order. Under callgrind each phase is dumped as "mode<M> <N> <rep>";
// either way one line per phase goes to standard error: mode, N, repetition, rounds, ns per round.
// The rounds' "rvSize is" lines go to standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Measure.h"
#include "device/rizodar7.h"
#include "hostemu/EmulatedHost.h"

namespace {

const char kUsage[] =
    "Usage: round_cost ROUNDS REPETITIONS\n"
    "Runs ROUNDS round completions per mode (1, 5) and size (0, 10, 100, 1000, 10000 entries) and\n"
    "repetition. Run under valgrind --tool=callgrind --collect-atstart=no to count each phase's\n"
    "instructions. Exit status 2 for bad arguments.\n";

// The device with the tables a round walks in reach.
class TableDevice : public rizodar7 {
public:
    TableDevice(int mode, int entries)
    {
        b_mode_ = mode;
        for (int i = 0; i < entries; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "AI%05d", i);
            if (mode == 1) {
                aiSignalIdMap_[key] = {"T01-001-01", "signal"};
            } else {
                upThresholdMap_[key] = {"ALARM001", 40.0f, 38.0f, false, 1};
            }
        }
    }
};

struct Phase {
    int mode;
    int entries;
    std::unique_ptr<TableDevice> device;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int repetitions = std::atoi(argv[2]);
    if (rounds <= 0 || repetitions <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    hostemu::host().reset();
    hostemu::host().journal.setKeepRecords(false);

    std::vector<Phase> phases;
    for (int mode : {1, 5}) {
        for (int entries : {0, 10, 100, 1000, 10000}) {
            phases.push_back({mode, entries, std::make_unique<TableDevice>(mode, entries)});
            phases.back().device->RoundDone();  // the first mode-1 round adds the null members
        }
    }
    for (int rep = 0; rep < repetitions; ++rep) {
        for (std::size_t p = 0; p < phases.size(); ++p) {
            Phase& phase = phases[(p + static_cast<std::size_t>(rep) * 3) % phases.size()];
            const auto start = std::chrono::steady_clock::now();
            {
                bench::CountedPhase counted("mode" + std::to_string(phase.mode) + " " +
                                            std::to_string(phase.entries) + " " + std::to_string(rep));
                for (int r = 0; r < rounds; ++r) {
                    phase.device->RoundDone();
                }
            }
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "%d %d %d %d %.1f\n", phase.mode, phase.entries, rep, rounds, elapsed.count() / rounds);
        }
    }
    return 0;
}
