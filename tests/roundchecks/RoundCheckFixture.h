#pragma once
#include <future>
#include <mutex>
#include <utility>

#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"

namespace roundchecks {

// Host reset per test; the rounds' "rvSize is" lines are kept off the test output.
class RoundCheckTest : public testsupport::HostFixture {
protected:
    testsupport::StdoutCapture stdout_;
};

// A journal subscriber for the lifetime of the object.
using testsupport::Subscription;

// Whether some thread holds the mutex, asked from a thread of its own so the caller may be the owner.
inline bool HeldByAnyThread(std::mutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               if (mutex.try_lock()) {
                   mutex.unlock();
                   return false;
               }
               return true;
           }).get();
}

}  // namespace roundchecks
