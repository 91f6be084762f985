#pragma once
// The fault modes of the simulated field device.
// The command-line program builds its options from kFaultModes and the tests read the same table,
// so a new mode is added here once.

#include <array>

#include "fieldsim/RegisterWindow.h"

namespace fieldsim {

enum class Fault {
    None,           // answer every valid request
    ExceptionFrom,  // any request reaching register N or above gets an exception, SERVER DEVICE FAILURE unless
                    // another code is configured
    CloseAt,        // the connection is closed without a reply when a request covering register N arrives
    Delay,          // every reply is sent D milliseconds late
    Silent,         // connections are accepted and requests read, but nothing is ever answered
    Refuse,         // nothing listens on the port, so a connect is refused
    SilentFrom,     // requests reaching register N or above are read but never answered
};

// What the number given with a fault means.
enum class FaultArgument { None, Register, Milliseconds };

struct FaultMode {
    Fault fault;
    const char* name;  // command-line option without the leading dashes; "none" for Fault::None
    FaultArgument argument;
    const char* description;  // help text
};

inline constexpr std::array<FaultMode, 7> kFaultModes{{
    {Fault::None, "none", FaultArgument::None, "answer every valid request"},
    {Fault::ExceptionFrom, "exception-from", FaultArgument::Register,
     "answer requests reaching register N (50..75) or above with SERVER DEVICE FAILURE"},
    {Fault::CloseAt, "close-at", FaultArgument::Register,
     "close the connection without a reply when the request for register N (50..75) arrives"},
    {Fault::Delay, "delay", FaultArgument::Milliseconds, "delay every reply by MS milliseconds"},
    {Fault::Silent, "silent", FaultArgument::None, "accept connections but never answer"},
    {Fault::Refuse, "refuse", FaultArgument::None, "do not listen, so connections are refused"},
    {Fault::SilentFrom, "silent-from", FaultArgument::Register,
     "answer requests below register N (50..75), never those reaching it"},
}};

// The table row of a fault; every enumerator has one.
const FaultMode& ModeOf(Fault fault);

inline const char* FaultName(Fault fault)
{
    return ModeOf(fault).name;
}

}  // namespace fieldsim
