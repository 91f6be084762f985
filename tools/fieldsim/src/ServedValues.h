#pragma once
// The register words the device shows for a given poll.

#include "fieldsim/Server.h"

#include <cstdint>

namespace fieldsim {

// Without moving, the configured words. With moving, each word is offset by a pattern of the poll
// number that differs from one poll to the next: a counter (registers 50, 53, ...), a sawtooth
// rising by 7 modulo 100 (51, 54, ...) and a sine-like wave of period 16 around 1000 (52, 55, ...).
// Offsets wrap modulo 65536.
RegisterValues ServedValues(const RegisterValues& base, bool moving, uint32_t poll);

}  // namespace fieldsim
