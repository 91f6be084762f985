#pragma once
// A scripted sequence of per-poll behaviours: the device's faults come and go on a plan.
// In order, each accepted connection (one poll) takes the next step; a refuse step instead closes the
// port for a while, from the moment the previous poll's connection was accepted. Timed, the step in
// force is the one whose start time has passed on the script's clock.

#include "fieldsim/Faults.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace fieldsim {

// Registers 50..75 in order.
using RegisterValues = std::array<uint16_t, kRegisterCount>;

struct Step {
    std::optional<RegisterValues> values;  // absent: the device's configured values
    Fault fault = Fault::None;             // Refuse: the port closes instead of a poll being served
    int faultRegister = 0;                 // ExceptionFrom, CloseAt, SilentFrom: register 50..75
    int delayMs = 0;                       // Delay
    int exceptionCode = 4;                 // ExceptionFrom: the Modbus exception code 1..255
    int refuseMs = 0;                      // Refuse, in order: how long the port stays closed, counted from
                                           // the start of the poll before
    int64_t startMs = 0;                   // timed: when the step begins on the script's clock
    int repeat = 1;                        // in order: the step stands for this many consecutive polls
                                           // (refuse: spells), counted rather than copied
};

struct Script {
    std::vector<Step> steps;  // empty: no script, the device's configured fault applies
    bool cycle = false;       // after the last step, start again; otherwise the configured fault applies
    bool timed = false;       // steps follow the clock (startMs) instead of the connections
    int64_t lengthMs = 0;     // timed: the script's length, where a cycle starts again
    double speed = 1;         // the script's clock runs this many times as fast as the real one
};

}  // namespace fieldsim
