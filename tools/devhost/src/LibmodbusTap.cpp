// devhost provides libmodbus to the plugin, as the equipment's host does. These definitions, exported
// from the executable, are what the plugin's libmodbus calls bind to; each forwards to the real
// library (the next definition in the lookup order) and notes what the call did.
#include "plugin/ModbusTrace.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <modbus.h>

#include "device/SelectLimit.h"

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
    int (*readRegisters)(modbus_t*, int, int,
                         uint16_t*) = RealFunction<int (*)(modbus_t*, int, int, uint16_t*)>("modbus_read_registers");
    void (*close)(modbus_t*) = RealFunction<void (*)(modbus_t*)>("modbus_close");
    void (*free)(modbus_t*) = RealFunction<void (*)(modbus_t*)>("modbus_free");
};

const RealLibmodbus& Real()
{
    static const RealLibmodbus real;
    return real;
}

// The socket the library makes next takes the lowest free descriptor, which fits select() when any
// number below FD_SETSIZE is free, and always under an open-file limit of FD_SETSIZE or less. This is
// the plugin's own descriptor check (device/SelectLimit.h) for one socket: rizodar7 makes it before
// connecting, a plugin without it would otherwise let select() abort the process.
bool NextDescriptorFitsSelect()
{
    return !DescriptorsCanReachSelectLimit() || FreeBelowSelectLimit(1);
}

}  // namespace
}  // namespace devhost

using devhost::NextDescriptorFitsSelect;
using devhost::Real;

extern "C" {

modbus_t* modbus_new_tcp(const char* ip, int port)
{
    modbus_t* ctx = Real().newTcp(ip, port);
    const int error = errno;
    if (devhost::ModbusTrace* trace = devhost::ModbusTraceOfThisThread()) {
        trace->created = true;
        trace->createError = ctx == nullptr ? error : 0;
    }
    errno = error;
    return ctx;
}

int modbus_connect(modbus_t* ctx)
{
    // A poll racing this one may take the descriptor first, which the read guard below still catches.
    // A call that would give select() a descriptor it cannot wait on fails instead, as if no
    // descriptor were left (EMFILE).
    int error = EMFILE;
    int result = -1;
    if (NextDescriptorFitsSelect()) {
        result = Real().connect(ctx);
        error = errno;
    }
    if (devhost::ModbusTrace* trace = devhost::ModbusTraceOfThisThread()) {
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
    devhost::ModbusTrace* trace = devhost::ModbusTraceOfThisThread();
    const bool fits = ctx == nullptr || FitsSelect(modbus_get_socket(ctx));
    if (trace == nullptr && fits) {
        return Real().readRegisters(ctx, addr, nb, dest);
    }
    const auto begin = std::chrono::steady_clock::now();
    const int result = fits ? Real().readRegisters(ctx, addr, nb, dest) : -1;
    const int error = fits ? errno : EMFILE;
    if (trace == nullptr) {
        errno = error;
        return result;
    }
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
