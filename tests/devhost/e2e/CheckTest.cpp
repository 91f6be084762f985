// `devhost check`: the config read as run reads it, the settings audited, one poll per device in a
// table, and an exit status that says whether the config is fit to run.
#include <filesystem>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

// A signal-ID file the plugin loads in mode 1.
const char* const kSignalIni = "[AI]\nreg50=0011001001,Supply voltage\n[ALARM]\ncomm=0012001001,Communication lost\n";

// An aggregate, so tests write brace lists such as {12, port} and take the mode 1 settings and the
// loopback address by default. The lists are positional: reordering the members changes what every
// test means.
struct CheckDevice {
    unsigned int dataId;
    std::uint16_t port;
    // JSON text, not a plain string: CheckConfig copies it into the config without quotes, so it
    // has to be a complete JSON value by itself.
    std::string settings = R"({"appSetting": {"b_mode": 1}})";
    std::string ip = "127.0.0.1";
};

// Joins the text by hand so that a test can also write configs with an empty address or an unknown
// key. Nothing is escaped, so a quote or a backslash in the plugin or workdir path would break the
// JSON.
std::string CheckConfig(const std::vector<CheckDevice>& devices, const std::string& workdir,
                        const std::string& plugin = DEVHOST_TEST_PLUGIN)
{
    std::ostringstream text;
    text << "{\"plugin\": \"" << plugin << "\", \"workdir\": \"" << workdir << "\", \"devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The separator goes before each entry but the first, so no trailing comma is left, which
        // the config reader rejects as invalid JSON.
        text << (i ? ", " : "") << "{\"dataId\": " << devices[i].dataId
             << ", \"ip\": \"" << devices[i].ip << "\", \"port\": " << devices[i].port << ", \"settings\": " << devices[i].settings
             << "}";
    }
    text << "]}";
    return text.str();
}

// The cells of a device's row of the poll table: device, address, outcome, time, then the detail.
struct Row {
    std::string address;
    std::string outcome;
    std::string detail;
};

// Returns nullopt both when no table was printed and when the table has no row for the device, so
// a test can use it to assert that polling was skipped.
std::optional<Row> TableRow(const std::string& out, unsigned int dataId)
{
    // The leading newline pins the header to the start of a line, and the + 1 below steps over it.
    // Scanning from there keeps findings printed above the table, such as "device 12  note ...",
    // from being taken for rows.
    const std::size_t header = out.find("\ndevice  address  ");
    if (header == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream lines(out.substr(header + 1));
    std::string line;
    // The header line is read first and falls through, since its first cell is the word "device"
    // and not an id.
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string device;
        std::string time;
        Row row;
        // The cells are split at white space, so the first four must be non-empty and free of
        // spaces; an empty address would shift the outcome into its place. The time is read only
        // to step over it. The id is compared as a whole word, so 12 does not match a row for 120.
        if (cells >> device >> row.address >> row.outcome >> time && device == std::to_string(dataId)) {
            // The detail is the rest of the line with its inner spaces kept. Skipping white space
            // first drops the column padding, and a row that ends after the time leaves the detail
            // empty.
            std::getline(cells >> std::ws, row.detail);
            return row;
        }
    }
    return std::nullopt;
}

bool Says(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(DevhostCheck, HealthyConfigPassesAndNamesTheSignalFileUsed)
{
    Workspace ws;
    // Both devices fall back to this one file, so the note is expected once per device with the
    // same path. The path is relative to the workdir, which is the workspace.
    ws.write("ini/rizodar7.ini", kSignalIni);
    auto first = StartSimulator(Ramp(10, 1));
    auto second = StartSimulator(Ramp(20, 1));
    const std::string config =
        ws.write("devices.json", CheckConfig({{12, first->port()}, {13, second->port()}}, ws.path("")));

    const Finished check = RunDevhost({"check", config});

    EXPECT_EQ(check.status, 0) << check.out << check.err;
    for (unsigned int device : {12u, 13u}) {
        // The counts come from kSignalIni, which has one entry under [AI] and one under [ALARM].
        EXPECT_TRUE(Says(check.out, "device " + std::to_string(device) +
                                        "  note  ./ini/rizodar7.ini: will be used: 1 AI and 1 ALARM signal(s)"))
            << check.out;
        const std::optional<Row> row = TableRow(check.out, device);
        ASSERT_TRUE(row) << check.out;
        EXPECT_EQ(row->outcome, "published");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; what follows the request count is left open.
        EXPECT_EQ(row->detail.rfind("26 requests", 0), 0u) << row->detail;
    }
    // Dereferenced without a check because the ASSERT in the loop has already ended the test if
    // device 12 had no row.
    EXPECT_EQ(TableRow(check.out, 12)->address, "127.0.0.1:" + std::to_string(first->port()));
    EXPECT_TRUE(Says(check.out, "check passed: no warning, every device published")) << check.out;
    // The simulators' own counts show that the poll reached each of them, independently of what
    // the table claims.
    EXPECT_GE(first->connectionsAccepted(), 1u);
    EXPECT_GE(second->connectionsAccepted(), 1u);
}

// Faulty devices next to a healthy one, polled in the same check: each row names its own outcome.
TEST(DevhostCheck, EachFailingDeviceNamesItsOutcomeAndTheCheckFails)
{
    Workspace ws;
    ws.write("ini/rizodar7.ini", kSignalIni);
    // Device 17 finds its own signal-ID file first, which has no [ALARM]: InitSetting throws.
    ws.write("ini/17.ini", "[AI]\nreg50=0011001001,Supply voltage\n");
    auto healthy = StartSimulator(Ramp(10, 1));
    auto refusing = StartSimulator(Ramp(10, 1), false, fieldsim::Fault::Refuse);
    // Filled in by hand because this fault also needs a register. Device 15, which gets no reply
    // at all, is expected to fail at register 50, while this one is expected to get as far as 60.
    fieldsim::Config excepting;
    excepting.fault = fieldsim::Fault::ExceptionFrom;
    excepting.faultRegister = 60;
    fieldsim::Server exceptionSim(excepting);
    exceptionSim.start();
    auto silent = StartSimulator(Ramp(10, 1), false, fieldsim::Fault::Silent);
    // Devices 12, 17 and 18 share the healthy simulator, so the failures of 17 and 18 can only
    // come from their own setup: a signal file without [ALARM] and an empty address.
    const std::string config = ws.write(
        "devices.json", CheckConfig({{12, healthy->port()},
                                     {13, refusing->port()},
                                     {14, exceptionSim.port()},
                                     {15, silent->port()},
                                     {17, healthy->port()},
                                     {18, healthy->port(), R"({"appSetting": {"b_mode": 1}})", ""}},
                                    ws.path("")));

    const Finished check = RunDevhost({"check", config});

    EXPECT_EQ(check.status, 1) << check.out << check.err;
    struct Expected {
        unsigned int device;
        const char* outcome;
        const char* detail;
    };
    // Outcomes are compared whole, details only as a part, because the rest of a detail may vary.
    for (const Expected& e : {Expected{12, "published", "26 requests"},
                              Expected{13, "refused", "Connection refused"},
                              Expected{14, "exception", "4 SERVER DEVICE FAILURE at register 60: "},
                              Expected{15, "no-reply", "at register 50: "},
                              Expected{17, "dropped", "InitSetting failed: "},
                              Expected{18, "not-configured", "no address"}}) {
        SCOPED_TRACE(e.device);
        const std::optional<Row> row = TableRow(check.out, e.device);
        ASSERT_TRUE(row) << check.out;
        EXPECT_EQ(row->outcome, e.outcome);
        EXPECT_TRUE(Says(row->detail, e.detail)) << row->detail;
    }
    EXPECT_TRUE(Says(check.out, "device 17  warning  ./ini/17.ini: has no [ALARM] section")) << check.out;
    EXPECT_TRUE(Says(check.out, "device 18  warning  ip: empty")) << check.out;
    // The two warnings are the ones checked just above, for 17 and 18. The five that did not
    // publish are 13, 14, 15, 17 and 18; refused, excepting and silent devices count as
    // unpublished without adding a warning.
    EXPECT_TRUE(Says(check.out, "check failed: 2 warnings, 5 of 6 devices did not publish")) << check.out;
}

// A setting the plugin will not read fails the check even though the device publishes.
TEST(DevhostCheck, NamesAnUnknownKeyWithTheNearestKnownOne)
{
    Workspace ws;
    ws.write("ini/rizodar7.ini", kSignalIni);
    auto sim = StartSimulator(Ramp(10, 1));
    const std::string config = ws.write(
        "devices.json", CheckConfig({{12, sim->port(), R"({"appSettings": {"b_mode": 5}})"}}, ws.path("")));
    const std::string warning =
        R"(device 12  warning  appSettings: unknown key, not read by the plugin; did you mean "appSetting"?)";

    // The warning comes from auditing the settings, so it must appear, and fail the check, with
    // and without a poll.
    for (const bool poll : {true, false}) {
        SCOPED_TRACE(poll ? "polled" : "--no-poll");
        const Finished check = poll ? RunDevhost({"check", config}) : RunDevhost({"check", "--no-poll", config});
        EXPECT_EQ(check.status, 1) << check.out << check.err;
        EXPECT_TRUE(Says(check.out, warning)) << check.out;
        // Only the start of the summary is matched, because the text after the warning count
        // depends on whether devices were polled.
        EXPECT_TRUE(Says(check.out, "check failed: 1 warning")) << check.out;
        if (poll) {
            ASSERT_TRUE(TableRow(check.out, 12)) << check.out;
            // With the device published, the unknown key is the only reason left for status 1.
            EXPECT_EQ(TableRow(check.out, 12)->outcome, "published");
        }
    }
}

TEST(DevhostCheck, NoPollConnectsNowhereAndPassesAHealthyConfig)
{
    Workspace ws;
    ws.write("ini/rizodar7.ini", kSignalIni);
    auto sim = StartSimulator(Ramp(10, 1));
    const std::string config = ws.write("devices.json", CheckConfig({{12, sim->port()}}, ws.path("")));

    const Finished offline = RunDevhost({"check", "--no-poll", config});

    EXPECT_EQ(offline.status, 0) << offline.out << offline.err;
    EXPECT_TRUE(Says(offline.out, "device 12  note  ./ini/rizodar7.ini: will be used")) << offline.out;
    // No row may exist at all, not even one that says the device was skipped.
    EXPECT_FALSE(TableRow(offline.out, 12)) << offline.out;
    EXPECT_TRUE(Says(offline.out, "check passed: no warning (devices not polled: --no-poll)")) << offline.out;
    EXPECT_EQ(sim->connectionsAccepted(), 0u);
    // The same config polled does connect, so the count above would have seen a connection.
    const Finished polled = RunDevhost({"check", config});
    EXPECT_EQ(polled.status, 0) << polled.out << polled.err;
    EXPECT_GE(sim->connectionsAccepted(), 1u);
}

// With standard output closed, the results still reach standard error, and the check fails as run does.
TEST(DevhostCheck, ClosedStandardOutputMovesTheResultsToStandardErrorAndFails)
{
    Workspace ws;
    ws.write("ini/rizodar7.ini", kSignalIni);
    auto sim = StartSimulator(Ramp(10, 1));
    const std::string config = ws.write("devices.json", CheckConfig({{12, sim->port()}}, ws.path("")));
    // The shell closes standard output before devhost starts, so the program begins without a
    // descriptor 1. The single quotes protect spaces in the paths, but a path containing a single
    // quote would break the command.
    auto shell = StartShell("'" + DevhostProgram() + "' check '" + config + "' >&-");
    shell->closeStdin();
    // Status 1 although the summary below says the check passed: the closed output alone fails it.
    // A timeout gives an empty optional, which does not equal 1 either.
    EXPECT_EQ(shell->waitExit(kRunTimeout), 1) << shell->err();
    const std::optional<Row> row = TableRow(shell->err(), 12);
    ASSERT_TRUE(row) << shell->err();
    EXPECT_EQ(row->outcome, "published");
    EXPECT_TRUE(Says(shell->err(), "check passed: no warning, every device published")) << shell->err();
    EXPECT_TRUE(Says(shell->err(), "standard output was closed")) << shell->err();
}

// The config is read exactly as run reads it: the same message, the same status, before any plugin.
TEST(DevhostCheck, BadConfigExitsTwoWithRunsMessage)
{
    Workspace ws;
    // Empty content means that no file is written.
    const std::vector<std::pair<const char*, std::string>> configs = {
        {"missing", ""},
        {"not JSON", R"({"devices": [)"},
        {"port as text", R"({"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": "1502"}]})"},
        {"unknown field", R"({"peroid": 1, "devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502}]})"},
        {"workdir absent", R"({"workdir": "nowhere", "devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502}]})"},
    };
    for (const auto& [name, content] : configs) {
        SCOPED_TRACE(name);
        const std::string path = ws.path("devices.json");
        // Clears what the previous case left, so that "missing" holds wherever it stands in the
        // list. Removing a file that does not exist is no error.
        std::filesystem::remove(path);
        if (!content.empty()) {
            ws.write("devices.json", content);
        }
        for (const bool offline : {false, true}) {
            // The plugin path leads nowhere on purpose. If the plugin were loaded before the
            // config was read, the status would be 3 and not 2.
            std::vector<std::string> args{"check", path, "--plugin", ws.path("absent.so")};
            if (offline) {
                args.push_back("--no-poll");
            }
            const Finished check = RunDevhost(args);
            const Finished run = RunDevhost({"run", path, "--plugin", ws.path("absent.so")});
            EXPECT_EQ(check.status, 2) << check.err;
            EXPECT_EQ(run.status, 2) << run.err;
            // The whole of standard error is compared, so both commands must get the same path, as
            // the message contains it.
            EXPECT_EQ(check.err, run.err);
            EXPECT_TRUE(Says(check.err, "devhost: ")) << check.err;
            EXPECT_EQ(check.out, "");
        }
    }
}

TEST(DevhostCheck, PluginThatDoesNotLoadExitsThreeEvenOffline)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(10, 1));
    const std::string garbage = ws.write("garbage.so", "not a shared library\n");
    // One path that does not exist and one file that exists but is no library: both must end the
    // same way.
    for (const std::string& plugin : {ws.path("absent.so"), garbage}) {
        SCOPED_TRACE(plugin);
        const std::string config = ws.write("devices.json", CheckConfig({{12, sim->port()}}, ws.path(""), plugin));
        // Even --no-poll has to load the plugin, so being offline does not hide a broken one.
        for (const bool offline : {false, true}) {
            const Finished check = offline ? RunDevhost({"check", "--no-poll", config}) : RunDevhost({"check", config});
            EXPECT_EQ(check.status, 3) << check.out << check.err;
            EXPECT_TRUE(Says(check.err, plugin)) << check.err;
            EXPECT_EQ(check.out, "");
        }
    }
    // Checked after all four runs, two plugins times two modes: a plugin that fails to load must
    // stop the check before any device is contacted.
    EXPECT_EQ(sim->connectionsAccepted(), 0u);
}

}  // namespace
}  // namespace devhost_test
