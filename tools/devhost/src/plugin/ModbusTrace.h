#pragma once
#include <string>
#include <vector>

namespace devhost {

// What the libmodbus calls of one RefreshStatus did, as devhost's own definitions of those calls saw
// them on their way to the real library (LibmodbusTap.cpp, in the program).
struct ModbusTrace {
    struct Request {
        int address = 0;
        double ms = 0;  // until the library returned
        int error = 0;  // errno when the request failed, 0 when it was answered
    };
    bool created = false;  // modbus_new_tcp was called
    int createError = 0;   // errno when it returned no context
    bool connectTried = false;
    int connectError = 0;  // errno when modbus_connect failed
    std::vector<Request> requests;
};

// While one lives, the libmodbus calls made on the thread that created it are written into `trace`.
// The plugin's calls carry no device, so the calling thread is what tells whose poll they belong to.
// Calls on other threads (the demo's simulator) pass straight through.
class ModbusTraceScope {
public:
    explicit ModbusTraceScope(ModbusTrace& trace);
    ~ModbusTraceScope();
    ModbusTraceScope(const ModbusTraceScope&) = delete;
    ModbusTraceScope& operator=(const ModbusTraceScope&) = delete;
};

// The trace a ModbusTraceScope of this thread writes into, or null; the program's libmodbus
// definitions write there.
ModbusTrace* ModbusTraceOfThisThread();

}  // namespace devhost
