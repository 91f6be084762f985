// What devhost's interposed libmodbus calls cost on a healthy poll: the same poll (connect, unit 1,
// 26 single-register reads, close) once through devhost's definitions with the poll's trace
// recording, as devhost runs the plugin, and once straight into the library. Run with random
// interleaving and repetitions (scripts/bench-interposition.sh) and compare the medians.
#include <dlfcn.h>

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <cstdint>
#include <memory>

#include "plugin/ModbusTrace.h"
#include "fieldsim/Server.h"

namespace {

constexpr int kFirst = 50;
constexpr int kCount = 26;

fieldsim::Server& Simulator()
{
    static const auto server = [] {
        auto s = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        s->start();
        return s;
    }();
    return *server;
}

// The library's own functions, past the definitions this program links in.
struct Library {
    template <typename F>
    static F Find(const char* name)
    {
        return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
    }
    modbus_t* (*newTcp)(const char*, int) = Find<modbus_t* (*)(const char*, int)>("modbus_new_tcp");
    int (*connect)(modbus_t*) = Find<int (*)(modbus_t*)>("modbus_connect");
    int (*setSlave)(modbus_t*, int) = Find<int (*)(modbus_t*, int)>("modbus_set_slave");
    int (*read)(modbus_t*, int, int, uint16_t*) = Find<int (*)(modbus_t*, int, int, uint16_t*)>("modbus_read_registers");
    void (*close)(modbus_t*) = Find<void (*)(modbus_t*)>("modbus_close");
    void (*free)(modbus_t*) = Find<void (*)(modbus_t*)>("modbus_free");
};

template <typename Calls>
void Poll(benchmark::State& state, const Calls& calls)
{
    const std::uint16_t port = Simulator().port();
    std::uint16_t regs[kCount];
    for (auto _ : state) {
        devhost::ModbusTrace trace;
        devhost::ModbusTraceScope scope(trace);
        modbus_t* ctx = calls.newTcp("127.0.0.1", port);
        if (ctx == nullptr || calls.connect(ctx) == -1) {
            state.SkipWithError("connect failed");
            break;
        }
        calls.setSlave(ctx, 1);
        for (int i = 0; i < kCount; ++i) {
            if (calls.read(ctx, kFirst + i, 1, &regs[i]) == -1) {
                state.SkipWithError("read failed");
                break;
            }
        }
        calls.close(ctx);
        calls.free(ctx);
        benchmark::DoNotOptimize(regs);
        benchmark::DoNotOptimize(trace);
    }
}

void StraightIntoLibmodbus(benchmark::State& state)
{
    static const Library library;
    Poll(state, library);
}

void ThroughDevhostsDefinitions(benchmark::State& state)
{
    struct Interposed {
        modbus_t* (*newTcp)(const char*, int) = modbus_new_tcp;
        int (*connect)(modbus_t*) = modbus_connect;
        int (*setSlave)(modbus_t*, int) = modbus_set_slave;
        int (*read)(modbus_t*, int, int, uint16_t*) = modbus_read_registers;
        void (*close)(modbus_t*) = modbus_close;
        void (*free)(modbus_t*) = modbus_free;
    };
    static const Interposed interposed;
    Poll(state, interposed);
}

BENCHMARK(StraightIntoLibmodbus)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ThroughDevhostsDefinitions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
