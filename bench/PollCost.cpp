// Client cost of polls against one running simulator: the plain libmodbus loop, the plugin with a
// quiet host emulation (nothing stored, no subscriber) and the plugin with one subscriber, in a
// rotating order per repetition. Under callgrind each phase is dumped as "<kind> <repetition>";
// either way one line per phase goes to standard error: kind, repetition, polls, CPU s per poll.
// The plugin's "rvSize is" lines go to standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Measure.h"
#include "device/rizodar7.h"
#include "hostemu/EmulatedHost.h"

namespace {

const char kUsage[] =
    "Usage: poll_cost PORT POLLS REPETITIONS\n"
    "Polls the Modbus server on 127.0.0.1:PORT (its register 75 not 0), POLLS times per phase, in three phases per repetition\n"
    "(plain, plugin, plugin-subscribed). Run under valgrind --tool=callgrind --collect-atstart=no to\n"
    "count each phase's instructions. Exit status 1 when a poll fails, 2 for bad arguments.\n";

// The device with its record in reach, so that a poll that published nothing is seen as failed.
class CheckedDevice : public rizodar7 {
public:
    bool poll()
    {
        data_.regs[kRegisterCount - 1] = 0;  // the simulator serves a non-zero last register
        RefreshStatus();
        return data_.regs[kRegisterCount - 1] != 0;
    }
};

struct Kind {
    const char* name;
    std::function<bool()> poll;
    bool subscribed;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const int port = std::atoi(argv[1]);
    const int polls = std::atoi(argv[2]);
    const int repetitions = std::atoi(argv[3]);
    if (port <= 0 || port > 65535 || polls <= 0 || repetitions <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    hostemu::host().reset();
    hostemu::host().journal.setKeepRecords(false);
    CheckedDevice device;
    device.deviceIp_ = "127.0.0.1";
    device.devicePort_ = static_cast<unsigned short>(port);
    std::uint16_t regs[kRegisterCount];
    long seen = 0;
    const std::vector<Kind> kinds = {
        {"plain", [&] { return bench::PlainPoll("127.0.0.1", port, regs); }, false},
        {"plugin", [&] { return device.poll(); }, false},
        {"plugin-subscribed", [&] { return device.poll(); }, true},
    };
    for (const Kind& kind : kinds) {  // warm-up: lazy binding, time zone, first stream writes
        if (!kind.poll()) {
            std::fprintf(stderr, "poll_cost: %s warm-up poll of 127.0.0.1:%d failed\n", kind.name, port);
            return 1;
        }
    }
    for (int rep = 0; rep < repetitions; ++rep) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const Kind& kind = kinds[(k + static_cast<std::size_t>(rep)) % kinds.size()];
            const int id = kind.subscribed
                               ? hostemu::host().journal.subscribe([&seen](const hostemu::JournalEntry&) { ++seen; })
                               : 0;
            const double cpuBefore = bench::ProcessCpuSeconds();
            bool ok = true;
            {
                bench::CountedPhase phase(std::string(kind.name) + " " + std::to_string(rep));
                for (int i = 0; ok && i < polls; ++i) {
                    ok = kind.poll();
                }
            }
            const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
            if (kind.subscribed) {
                hostemu::host().journal.unsubscribe(id);
            }
            if (!ok) {
                std::fprintf(stderr, "poll_cost: a %s poll failed\n", kind.name);
                return 1;
            }
            std::fprintf(stderr, "%s %d %d %.9f\n", kind.name, rep, polls, cpu / polls);
        }
    }
    return seen > 0 ? 0 : 1;
}
