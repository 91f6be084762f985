#include "plugin/ModbusTrace.h"

namespace devhost {
namespace {

// The trace of the poll running on this thread, if one is watched. Per thread, so that any number of
// workers polling at once share nothing here.
thread_local ModbusTrace* tTrace = nullptr;

}  // namespace

ModbusTrace* ModbusTraceOfThisThread()
{
    return tTrace;
}

ModbusTraceScope::ModbusTraceScope(ModbusTrace& trace)
{
    tTrace = &trace;
}

ModbusTraceScope::~ModbusTraceScope()
{
    tTrace = nullptr;
}

}  // namespace devhost
