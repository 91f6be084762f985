#pragma once
#include <string>

#include "config/Config.h"
#include "expect/ExpectRecording.h"

namespace devhost {

// The recording --expect names: a journal, or a packet capture of a host's polls whose devices are
// matched with the config's. A config device naming "captured": "ADDRESS:PORT" (as fieldsim
// --write-config writes it) is compared with that capture device; in a config naming none, the
// config's i-th device is compared with the capture's device i (fieldsim --replay lists them).
// Capture devices no config device is matched with are left out, with a note. Throws ExpectError
// (exit 2) for a recording that cannot be read or matched.
ExpectedRun ReadExpectedRecording(const std::string& path, const RunConfig& config);

}  // namespace devhost
