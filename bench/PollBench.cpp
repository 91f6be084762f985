// The plugin's poll against the floor: a plain libmodbus loop doing the same work (connect, unit 1,
// 26 single-register reads, close) on the same simulator in the same run. Compare the two lines;
// their ratio is the plugin's overhead, round completion included.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>

#include "device/rizodar7.h"
#include "fieldsim/Server.h"
#include "hostemu/EmulatedHost.h"

namespace {

fieldsim::Server& Simulator()
{
    static const auto server = [] {
        fieldsim::Config config;
        for (std::size_t i = 0; i < config.values.size(); ++i) {
            config.values[i] = static_cast<std::uint16_t>(1000 + i);
        }
        auto s = std::make_unique<fieldsim::Server>(config);
        s->start();
        return s;
    }();
    return *server;
}

void PlainLibmodbusPoll(benchmark::State& state)
{
    const std::uint16_t port = Simulator().port();
    std::uint16_t regs[kRegisterCount];
    for (auto _ : state) {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        if (ctx == nullptr || modbus_connect(ctx) == -1) {
            state.SkipWithError("connect failed");
            break;
        }
        modbus_set_slave(ctx, 1);
        for (int i = 0; i < kRegisterCount; ++i) {
            if (modbus_read_registers(ctx, kFirstRegister + i, 1, &regs[i]) == -1) {
                state.SkipWithError("read failed");
                break;
            }
        }
        modbus_close(ctx);
        modbus_free(ctx);
        benchmark::DoNotOptimize(regs);
    }
}

void PluginPoll(benchmark::State& state)
{
    hostemu::host().reset();
    hostemu::host().journal.setKeepRecords(false);
    std::ostringstream discard;
    auto* previous = std::cout.rdbuf(discard.rdbuf());  // the round's "rvSize is" line
    rizodar7 device;
    device.deviceIp_ = "127.0.0.1";
    device.devicePort_ = Simulator().port();
    for (auto _ : state) {
        device.RefreshStatus();
        discard.str({});
    }
    std::cout.rdbuf(previous);
}

BENCHMARK(PlainLibmodbusPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PluginPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
