// The report a run and the demos write when they end: the run's devices are in it, and a run
// without a journal of its own leaves no temporary one behind.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <json/reader.h>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

namespace fs = std::filesystem;

// The data block the page draws from.
Json::Value ReportData(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string html = text.str();
    // The match takes in the attributes and their order, so a change to this tag in the page has
    // to be made here too.
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t begin = html.find(open);
    const std::size_t end = html.find("</script>", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << path << " holds no report data";
        // A null value behaves as an empty one when members are looked up or iterated, so callers
        // go on to fail on their own size or count checks instead of crashing.
        return Json::Value();
    }
    Json::Value data;
    std::string errors;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The parser reads directly from the page's text, from just after the opening tag up to the
    // closing one, so html must stay alive and unchanged until parse returns.
    const char* first = html.data() + begin + open.size();
    EXPECT_TRUE(reader->parse(first, html.data() + end, &data, &errors)) << errors;
    return data;
}

// Keyed by id so that tests do not depend on the order in which the page lists devices. A repeated
// id would overwrite the earlier entry and show as a map smaller than expected; missing data gives
// an empty map.
std::map<unsigned int, Json::Value> DevicesOf(const Json::Value& data)
{
    std::map<unsigned int, Json::Value> devices;
    for (const Json::Value& device : data["devices"]) {
        devices[device["id"].asUInt()] = device;
    }
    return devices;
}

// All trailing newlines are removed first, or the last line would be empty. With no newline left,
// rfind gives npos and adding 1 wraps to 0, so the whole text is returned.
std::string LastLine(const std::string& out)
{
    std::string text = out;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') + 1);
}

// Runs a shell command line to its end.
Finished RunShell(const std::string& commandLine)
{
    auto child = StartShell(commandLine);
    // With its input closed, a child that reads stdin meets the end of input rather than waiting
    // until the time limit.
    child->closeStdin();
    const std::optional<int> status = child->waitExit(kRunTimeout);
    EXPECT_TRUE(status.has_value()) << "did not end within the time limit: " << commandLine;
    // A child that did not end in time is reported as -1, which differs from the statuses the
    // tests expect, so a timeout cannot pass for a normal end.
    return Finished{status.value_or(-1), child->out(), child->err()};
}

struct ReportCase {
    const char* name;
    bool ownJournal;  // --journal given, so the report reads that one
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReportCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameterised tests run under the suite name Journal/DevhostRunReport. The plain TEST
// further down that uses the same name is therefore a suite of its own and takes no parameter.
class DevhostRunReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DevhostRunReport, HoldsTheRunsDevicesAndLeavesNoTemporaryJournal)
{
    Workspace ws;
    auto up = StartSimulator(Ramp(1, 1));
    // Every request to device 13 gets an exception, so it never publishes.
    fieldsim::Config failing;
    failing.fault = fieldsim::Fault::ExceptionFrom;
    failing.faultRegister = 50;
    fieldsim::Server down(failing);
    down.start();
    const std::string config =
        ws.write("devices.json", ConfigText({{12, up->port()}, {13, down.port()}}, ws.path(""), 0.05));
    // A fresh folder serves as TMPDIR, so whatever is found in it after the run was left there by
    // the run.
    fs::create_directories(ws.path("tmp"));
    // With exec, devhost replaces the shell, so the process waited for and its exit status are
    // devhost's own. The duration is needed beside the rounds because device 13 cannot reach its
    // three and would keep the run going. Paths are put in single quotes and so must not contain
    // one.
    std::string command = "TMPDIR='" + ws.path("tmp") + "' exec '" + DevhostProgram() + "' run '" + config +
                          "' --rounds 3 --duration 2 --no-stdin --report '" + ws.path("run.html") + "'";
    if (GetParam().ownJournal) {
        command += " --journal '" + ws.path("run.jsonl") + "'";
    }
    const Finished run = RunShell(command);
    EXPECT_EQ(run.status, 1) << "device 13 never reaches its rounds: " << run.err;
    EXPECT_NE(run.out.find("report: " + ws.path("run.html") + " (2 device(s), "), std::string::npos) << run.out;

    std::map<unsigned int, Json::Value> devices = DevicesOf(ReportData(ws.path("run.html")));
    // Checked before the lookups below, since operator[] on the map would quietly insert an empty
    // entry for a missing device.
    ASSERT_EQ(devices.size(), 2u);
    // Exactly three, although device 13 keeps the run going until its duration ends: a device that
    // has reached its rounds publishes no more.
    EXPECT_EQ(devices[12]["records"]["t"].size(), 3u) << "the three published records of device 12";
    EXPECT_GE(devices[13]["polls"]["t"].size(), 1u);
    EXPECT_EQ(devices[13]["records"]["t"].size(), 0u);
    // Holds for both cases: without --journal the temporary file must be gone, and with it none
    // may be left either.
    EXPECT_TRUE(fs::is_empty(ws.path("tmp"))) << "the temporary journal is removed";
    EXPECT_EQ(fs::exists(ws.path("run.jsonl")), GetParam().ownJournal);
}

// The generated name becomes part of the test's name, so each case's name must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Journal, DevhostRunReport,
                         ::testing::Values(ReportCase{"Temporary", false}, ReportCase{"Given", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A report that could not be written is known at the start, like a journal: nothing runs.
TEST(DevhostRunReport, AReportInAFolderThatIsNotThereIsRefusedAtTheStart)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{12, sim->port()}}, ws.path(""), 0.05));
    // The simulator is up and the config is valid, so the missing folder is the one thing that can
    // stop this run.
    const Finished run =
        RunDevhost({"run", config, "--rounds", "1", "--report", ws.path("no-such-dir/run.html")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no-such-dir/run.html: the folder"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("devhost: plugin"), std::string::npos) << "the run did not start: " << run.out;
}

// The demos write their report into the current directory and end by naming it.
struct DemoCase {
    const char* name;
    // These are added to a shell command without quotes, so they must not contain spaces or
    // characters special to the shell.
    std::vector<std::string> args;
    // The file name is devhost's own default, since the command passes no --report; a change there
    // has to be repeated here.
    const char* file;
};

void PrintTo(const DemoCase& c, std::ostream* os)
{
    *os << c.name;
}

class DevhostDemoReport : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DevhostDemoReport, LastLineNamesTheReportOfTheRun)
{
    const DemoCase& demo = GetParam();
    // The name is a const char*, so it is compared through std::string; comparing it with the
    // literal directly would compare addresses.
    if (demo.name == std::string("Alarms") && !fs::exists(fs::path(DevhostProgram()).parent_path() / "tankmonitor.so")) {
        GTEST_SKIP() << "the example plugin tankmonitor.so was not built beside devhost";
    }
    Workspace ws;
    // The demo writes into its current directory, so the shell moves into the workspace first.
    // With && the demo does not start if that fails, which keeps reports out of the folder the
    // tests run in.
    std::string command = "cd '" + ws.path("") + "' && exec '" + DevhostProgram() + "' demo";
    for (const std::string& arg : demo.args) {
        command += " " + arg;
    }
    const Finished run = RunShell(command);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = ws.path(demo.file);
    // The last line must name the full path, although the file is written relative to the current
    // directory.
    EXPECT_EQ(LastLine(run.out), "demo: the run's report, to open in a browser: " + report) << run.out;
    ASSERT_TRUE(fs::exists(report));
    const Json::Value data = ReportData(report);
    std::map<unsigned int, Json::Value> devices = DevicesOf(data);
    if (demo.name == std::string("Alarms")) {
        EXPECT_EQ(devices.size(), 2u);
        std::set<std::string> kinds;
        for (const Json::Value& event : data["events"]) {
            // An event is an array whose element 2 is an index into the shared eventKinds list,
            // not the name itself.
            kinds.insert(data["eventKinds"][event[2].asInt()].asString());
        }
        // Only the presence of both kinds is checked, so the test does not depend on how many
        // alarms the demo goes through.
        EXPECT_TRUE(kinds.count("alarm raised") && kinds.count("alarm cleared")) << "the alarms demo's report shows "
                                                                                     "alarms raised and cleared";
    } else {
        ASSERT_EQ(devices.count(12), 1u);
        EXPECT_EQ(devices[12]["records"]["t"].size(), 2u) << "the demo's two rounds";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Demos, DevhostDemoReport,
    ::testing::Values(DemoCase{"Sample", {"--rounds", "2", "--period", "0.05"}, "devhost-demo.html"},
                      DemoCase{"Alarms", {"--alarms", "--period", "0.05"}, "devhost-alarms-demo.html"}),
    [](const auto& param) { return std::string(param.param.name); });

// The plugin reports every evaluated alarm entry each round: a state reported again is listed with
// the events, and only a change of state is a raise or a clear.
TEST(DevhostReportAlarms, OnlyAChangeOfStateIsARaiseOrAClear)
{
    Workspace ws;
    // State is kept per alarm id. A starts with false, which is no change because nothing was
    // raised before. B's true and then A's first true are each a raise, so B being raised does not
    // hide A. Repeated states are unchanged, and each alarm is cleared once, at its first false
    // after a true.
    const struct {
        const char* alarmId;
        bool state;
        const char* kind;
    } reports[] = {
        {"A", false, "alarm state unchanged"}, {"B", true, "alarm raised"}, {"A", true, "alarm raised"},
        {"A", true, "alarm state unchanged"},  {"B", true, "alarm state unchanged"}, {"A", false, "alarm cleared"},
        {"A", false, "alarm state unchanged"}, {"B", false, "alarm cleared"},
    };
    // A poll is not an event, so this line adds nothing to the event list and the count below
    // stays at the eight reports.
    std::string lines = "{\"t\":1797591018000,\"device\":12,\"call\":\"poll\",\"ms\":3,\"published\":true,"
                        "\"result\":0}\n";
    long long t = 1797591018001;
    for (const auto& r : reports) {
        lines += "{\"t\":" + std::to_string(t++) + ",\"device\":12,\"call\":\"CheckThresholdBool\",\"level\":1,"
                 "\"name\":\"level\",\"alarmId\":\"" + r.alarmId + "\",\"value\":\"1\",\"desc\":\"\",\"state\":" +
                 (r.state ? "true" : "false") + ",\"n\":1}\n";
    }
    const std::string journal = ws.write("j.jsonl", lines);
    const Finished run = RunDevhost({"report", journal, "-o", ws.path("run.html")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json::Value data = ReportData(ws.path("run.html"));
    // An ASSERT, because the loop uses the event's index to read from reports and would run past
    // its end if the page held more events.
    ASSERT_EQ(data["events"].size(), std::size(reports)) << "every report stays in the event list";
    for (Json::ArrayIndex i = 0; i < data["events"].size(); ++i) {
        // Comparing by index also requires the page to keep the events in the journal's order.
        EXPECT_EQ(data["eventKinds"][data["events"][i][2].asInt()].asString(), reports[i].kind) << "report " << i;
    }
}

}  // namespace
}  // namespace devhost_test
