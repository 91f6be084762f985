// devhost provides libmodbus to the plugin, as the equipment's host does. These definitions, exported
// from the executable, are what the plugin's libmodbus calls bind to; each forwards to the real
// library (the next definition in the lookup order) and notes what the call did.
#include "LibmodbusTap.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <modbus.h>

namespace devhost {
namespace {

template <typename Function>
Function RealFunction(const char* name)
{
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "devhost: libmodbus has no %s: %s\n", name, ::dlerror());
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

struct RealLibmodbus {
    modbus_t* (*newTcp)(const char*, int) = RealFunction<modbus_t* (*)(const char*, int)>("modbus_new_tcp");
    int (*connect)(modbus_t*) = RealFunction<int (*)(modbus_t*)>("modbus_connect");
    int (*setSlave)(modbus_t*, int) = RealFunction<int (*)(modbus_t*, int)>("modbus_set_slave");
    int (*readRegisters)(modbus_t*, int, int, uint16_t*) =
        RealFunction<int (*)(modbus_t*, int, int, uint16_t*)>("modbus_read_registers");
    void (*close)(modbus_t*) = RealFunction<void (*)(modbus_t*)>("modbus_close");
    void (*free)(modbus_t*) = RealFunction<void (*)(modbus_t*)>("modbus_free");
};

const RealLibmodbus& Real()
{
    static const RealLibmodbus real;
    return real;
}

// The traces of the threads whose polls are watched. Few threads, so a short list under a lock.
std::mutex gMutex;
std::vector<std::pair<std::thread::id, ModbusTrace*>> gTraces;
std::atomic<int> gTraceCount{0};

ModbusTrace* TraceOfThisThread()
{
    if (gTraceCount == 0) {
        return nullptr;
    }
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto& [thread, trace] : gTraces) {
        if (thread == self) {
            return trace;
        }
    }
    return nullptr;
}

}  // namespace

ModbusTraceScope::ModbusTraceScope(ModbusTrace& trace)
{
    (void)Real();
    std::lock_guard<std::mutex> lock(gMutex);
    gTraces.emplace_back(std::this_thread::get_id(), &trace);
    ++gTraceCount;
}

ModbusTraceScope::~ModbusTraceScope()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(gMutex);
    gTraces.erase(std::remove_if(gTraces.begin(), gTraces.end(), [&](const auto& t) { return t.first == self; }),
                  gTraces.end());
    --gTraceCount;
}

}  // namespace devhost

using devhost::Real;
using devhost::TraceOfThisThread;

extern "C" {

modbus_t* modbus_new_tcp(const char* ip, int port)
{
    modbus_t* ctx = Real().newTcp(ip, port);
    const int error = errno;
    if (devhost::ModbusTrace* trace = TraceOfThisThread()) {
        trace->created = true;
        trace->createError = ctx == nullptr ? error : 0;
    }
    errno = error;
    return ctx;
}

int modbus_connect(modbus_t* ctx)
{
    const int result = Real().connect(ctx);
    const int error = errno;
    if (devhost::ModbusTrace* trace = TraceOfThisThread()) {
        trace->connectTried = true;
        trace->connectError = result == -1 ? error : 0;
    }
    errno = error;
    return result;
}

int modbus_set_slave(modbus_t* ctx, int slave)
{
    return Real().setSlave(ctx, slave);
}

int modbus_read_registers(modbus_t* ctx, int addr, int nb, uint16_t* dest)
{
    devhost::ModbusTrace* trace = TraceOfThisThread();
    if (trace == nullptr) {
        return Real().readRegisters(ctx, addr, nb, dest);
    }
    const auto begin = std::chrono::steady_clock::now();
    const int result = Real().readRegisters(ctx, addr, nb, dest);
    const int error = errno;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    trace->requests.push_back({addr, took.count(), result == -1 ? error : 0});
    errno = error;
    return result;
}

void modbus_close(modbus_t* ctx)
{
    Real().close(ctx);
}

void modbus_free(modbus_t* ctx)
{
    Real().free(ctx);
}

}  // extern "C"
