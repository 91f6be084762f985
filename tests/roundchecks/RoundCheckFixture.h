#pragma once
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

using testsupport::HeldByAnyThread;

}  // namespace roundchecks
