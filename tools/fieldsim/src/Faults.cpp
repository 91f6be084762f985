/*
 * Finds a fault's row by searching kFaultModes in order and throws std::logic_error when none
 * matches.
 */
#include "fieldsim/Faults.h"

#include <stdexcept>

namespace fieldsim {

const FaultMode& ModeOf(Fault fault)
{
    for (const FaultMode& mode : kFaultModes) {
        if (mode.fault == fault)
            return mode;
    }
    throw std::logic_error("fieldsim: fault missing from kFaultModes");
}

}  // namespace fieldsim
