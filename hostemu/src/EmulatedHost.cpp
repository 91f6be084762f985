/*
 * Holds the one emulated host of the process, whose settable results and journal the device
 * operations share, and the wall clock that stamps journal records.
 */
#include "hostemu/EmulatedHost.h"

#include <chrono>

namespace hostemu {

NotEmulated::NotEmulated(const std::string& operation)
    : std::logic_error("hostemu: host operation " + operation + " is not emulated")
{
}

void Host::reset()
{
    journal.unsubscribeAll();
    journal.clear();
    journal.setKeepRecords(true);
    batchCheckResult = false;
    initSettingResult = 1;
    deviceIoControlResult = 0;
    initResult = 1;
}

Host& host()
{
    // Built on first use, once even with concurrent callers.
    static Host instance;
    return instance;
}

std::int64_t NowUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace hostemu
