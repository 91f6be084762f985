#pragma once
// What the instruction and timing drivers share: counted phases under callgrind, CPU time, and the
// plain libmodbus poll that is the floor every figure is compared with.
#include <modbus.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <utility>

#include "device/rizodar7_Data_t.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#define BENCH_DUMP_STATS(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define BENCH_TOGGLE_COLLECT() ((void)0)
#define BENCH_DUMP_STATS(name) ((void)(name))
#endif

namespace bench {

// One measured stretch: under `valgrind --tool=callgrind --collect-atstart=no` the instructions
// run while it lives are dumped under its name; outside valgrind it costs nothing.
class CountedPhase {
public:
    explicit CountedPhase(std::string name) : name_(std::move(name)) { BENCH_TOGGLE_COLLECT(); }
    ~CountedPhase()
    {
        BENCH_TOGGLE_COLLECT();
        BENCH_DUMP_STATS(name_.c_str());
    }
    CountedPhase(const CountedPhase&) = delete;
    CountedPhase& operator=(const CountedPhase&) = delete;

private:
    std::string name_;
};

// User plus system CPU time of this process so far, in seconds.
inline double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The plugin's poll without the plugin: connect, unit 1, one request per register, close.
inline bool PlainPoll(const char* address, int port, std::uint16_t (&regs)[kRegisterCount])
{
    modbus_t* ctx = modbus_new_tcp(address, port);
    if (ctx == nullptr) {
        return false;
    }
    bool ok = modbus_connect(ctx) != -1;
    if (ok) {
        modbus_set_slave(ctx, 1);
        for (int i = 0; ok && i < kRegisterCount; ++i) {
            ok = modbus_read_registers(ctx, kFirstRegister + i, 1, &regs[i]) != -1;
        }
        modbus_close(ctx);
    }
    modbus_free(ctx);
    return ok;
}

}  // namespace bench
