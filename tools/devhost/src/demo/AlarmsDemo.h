#pragma once
#include "demo/DemoSupport.h"

namespace devhost {

// Rounds of the alarms demo unless --rounds says otherwise: one period of the simulator's level wave,
// in which every threshold of the sample settings is crossed and recovered.
inline constexpr long long kAlarmsDemoRounds = 16;

// Runs the example tank-monitor plugin against two simulators, one device in mode 1 (signal-ID file,
// threshold checks, analog-output reports) and one in mode 5 (threshold maps with hysteresis), and
// lists the alarms raised and cleared and the reports made; returns the exit status of the run.
int RunAlarmsDemo(const DemoOptions& options);

}  // namespace devhost
