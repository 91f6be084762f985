#pragma once
#include <exception>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "testsupport/JsonText.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"
#include "testsupport/StdoutCapture.h"
#include "testkit/TempDir.h"

namespace settingstest {

using testsupport::ParseJson;

// What one InitSetting call gave back and wrote.
struct Outcome {
    int result = 0;
    std::vector<std::string> lines;
    std::exception_ptr error;
};

template <typename Error>
void ExpectError(const Outcome& outcome)
{
    ASSERT_TRUE(outcome.error) << "InitSetting returned normally";
    EXPECT_THROW(std::rethrow_exception(outcome.error), Error);
}

inline void ExpectNoError(const Outcome& outcome)
{
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception& e) {
            FAIL() << "InitSetting raised: " << e.what();
        } catch (...) {
            FAIL() << "InitSetting raised a non-standard exception";
        }
    }
}

// Suite names of this binary start with "settings", so `ctest -R settings` selects all of its cases.

// A fresh rizodar7 with data id 12, as the host hands it over, in an empty working directory.
class SettingsTest : public testsupport::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        device_.dataId_ = 12;
    }

    Outcome run(const Json::Value& settings)
    {
        Outcome outcome;
        testsupport::StdoutCapture capture;
        try {
            outcome.result = device_.InitSetting(settings);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        outcome.lines = capture.lines();
        return outcome;
    }
    Outcome runJson(const std::string& json) { return run(ParseJson(json)); }

    std::vector<std::string> hostCalls() const { return journal().calls(&device_); }

    testkit::TempWorkDir workDir_;
    testsupport::Rizodar7Probe device_;
};

using Lines = std::vector<std::string>;

// The test files keep their table rows in this unnamed namespace, where argument-dependent look-up
// finds the operator below.
namespace {
// A table row that is just a name and a JSON text.
struct NamedJson {
    const char* name;
    const char* json;
};

// Rows print as their name, in failure messages and in the test list.
template <typename Row, typename = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}
}  // namespace

// Names a parameterised case after the `name` field of its row.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& row) const
    {
        return row.param.name;
    }
};

}  // namespace settingstest
