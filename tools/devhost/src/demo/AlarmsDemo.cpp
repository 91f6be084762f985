/*
 * Runs the example plugin on two devices, each against its own simulator inside this process, and
 * then tells which alarms came and went. RunAlarmsDemo prepares a scratch directory with the ini
 * file, adapts the built-in sample config to the simulators and hands it to RunDevices. The run
 * and the story are linked only by the journal file: the request names its path, and ReadStory
 * reads it once the run is over. The scratch directory holds that journal, so it has to live until
 * the report step is done.
 */
#include "demo/AlarmsDemo.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <json/reader.h>

#include "demo/AlarmsSample.h"
#include "outputs/Console.h"
#include "common/Error.h"
#include "config/Paths.h"
#include "run/RunDevices.h"
#include "fieldsim/Server.h"
#include "common/journal/JournalReader.h"
#include "common/journal/Members.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

inline constexpr const char* kPluginFile = "tankmonitor.so";

// A stream drops trailing zeros: 0.5 gives "0.5", where std::to_string would give "0.500000".
std::string Number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        // Text that does not parse becomes null, which ParseConfig then refuses as no object, so
        // the error appears there.
        return Json::Value();
    }
    return value;
}

// What the journal says about alarms and reports.
struct AlarmStory {
    std::vector<std::string> transitions;  // "raised ..." and "cleared ..." in journal order
    // Both count changes of state, not alarm lines, so together they equal the number of
    // transitions.
    int raised = 0;
    int cleared = 0;
    int aoReports = 0;
    int thresholdChecks = 0;
};

// Reduces the journal to changes: an alarm line counts only if its state differs from the last one
// seen for the same device and alarm id. States off, on, on, off give one raise and one clear.
AlarmStory ReadStory(const std::string& journalPath)
{
    AlarmStory story;
    // A pair not seen before starts as false, so a first line that says "off" is no clearing.
    std::map<std::pair<unsigned int, std::string>, bool> standing;  // (device, alarm id) -> state
    // Counted up at each kSendSP line of the device; an alarm before the first of them is shown
    // with round 0.
    std::map<unsigned int, int> rounds;
    std::ifstream in(journalPath, std::ios::binary);
    journal::JournalReader reader(in);
    while (const auto read = reader.next()) {
        // The reader can also return something other than a journal line; that is skipped and the
        // reading goes on.
        const auto* line = std::get_if<journal::Line>(&*read);
        if (line == nullptr) {
            continue;
        }
        const unsigned int device = line->device;
        if (line->call == journal::call::kSendSP) {
            ++rounds[device];
        } else if (line->call == journal::call::kCheckAOReport) {
            ++story.aoReports;
        } else if (line->call == journal::call::kCheckThreshold) {
            ++story.thresholdChecks;
        } else if (const auto* alarm = std::get_if<journal::AlarmLine>(&line->body)) {
            // A reference into the map, so the assignment below stores the state for the next line
            // of this alarm.
            bool& before = standing[{device, alarm->alarmId}];
            if (alarm->state == before) {
                continue;
            }
            before = alarm->state;
            std::string text = "device " + std::to_string(device) + " round " + std::to_string(rounds[device]) + ": " +
                               alarm->alarmId + " \"" + alarm->name + "\" level " + std::to_string(alarm->level) + " ";
            if (alarm->state) {
                ++story.raised;
                text += "raised   " + alarm->desc;
            } else {
                ++story.cleared;
                text += "cleared  at " + alarm->value;
            }
            story.transitions.push_back(text);
        }
    }
    return story;
}

std::unique_ptr<fieldsim::Server> MovingSimulator()
{
    fieldsim::Config config;
    config.address = "127.0.0.1";
    // Port 0 asks the system for a free port, so two simulators can run side by side; the caller
    // reads the actual one with port() once the server has started.
    config.port = 0;
    config.moving = true;
    auto server = std::make_unique<fieldsim::Server>(config);
    server->start();
    return server;
}

}  // namespace

int RunAlarmsDemo(const DemoOptions& options)
{
    // Settled before anything is started or written, so a missing plugin leaves nothing to undo.
    const std::string plugin = options.plugin.empty() ? FindDefaultPlugin(kPluginFile) : options.plugin;
    if (plugin.empty()) {
        std::string tried;
        for (const std::string& candidate : DefaultPluginCandidates(kPluginFile)) {
            tried += "\n  " + candidate;
        }
        throw tools::Error(tools::kExitPlugin, std::string("demo: the example plugin ") + kPluginFile +
                                                   " is not at the default places:" + tried +
                                                   "\nbuild the tankmonitor target (examples/tank-monitor), or name "
                                                   "it with --plugin");
    }

    Say("the example device tank-monitor (examples/tank-monitor, built on the SDK's UniDataDevice) reads");
    Say("registers 50..52 and turns them into named values: pumpStarts = r50, temperature = r51 * 0.5 degC,");
    Say("level = r52 * 0.05 %. The simulator moves r51 as a sawtooth and r52 as a wave, so within 16 polls");
    Say("the level rises to 100 %, falls to 0 % and comes back, crossing every threshold of the settings.");
    Say("");

    // Declared outside the try block because the simulators and the directory must outlast the
    // setup and serve the whole run.
    std::unique_ptr<fieldsim::Server> modeOneSim;
    std::unique_ptr<fieldsim::Server> modeFiveSim;
    std::unique_ptr<ScratchDir> workdir;
    RunRequest request;
    try {
        modeOneSim = MovingSimulator();
        modeFiveSim = MovingSimulator();
        workdir = std::make_unique<ScratchDir>("alarms", options.keep);
        fs::create_directories(fs::path(workdir->path()) / "ini");
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // written out before the plugin looks for it.
        std::ofstream(fs::path(workdir->path()) / "ini" / "tankmonitor.ini") << kTankMonitorIni;
        // The file name only labels messages; the text comes from kTankMonitorConfig, and relative
        // paths in it are anchored at the scratch directory.
        request.config = ParseConfig(ParseJson(kTankMonitorConfig), "examples/tank-monitor.json", workdir->path());
    } catch (const std::exception& e) {
        throw tools::Error(tools::kExitFailure, std::string("demo: cannot set up: ") + e.what());
    }
    // The lines below take entries 0 and 1 by position, so the sample must list the mode 1 device
    // first and the mode 5 device second.
    if (request.config.devices.size() != 2) {
        throw tools::Error(tools::kExitFailure,
                           "demo: examples/tank-monitor.json must name two devices (mode 1 and mode 5)");
    }
    // References into the vector: the edits reach the request itself, and adding or removing
    // devices while they are in use would leave them dangling.
    DeviceConfig& modeOne = request.config.devices[0];
    DeviceConfig& modeFive = request.config.devices[1];
    modeOne.port = modeOneSim->port();
    modeFive.port = modeFiveSim->port();
    // The demo's options take precedence over the sample's plugin, period and workdir, and its
    // controls are dropped, so no scheduled control enters the run.
    request.config.plugin = plugin;
    request.config.periodSeconds = options.periodSeconds;
    request.config.workdir = workdir->path();
    request.config.controls.clear();
    request.rounds = options.rounds;
    request.journalPath = workdir->path() + "/journal.jsonl";
    request.readStdin = false;

    const std::string one = std::to_string(modeOne.dataId);
    const std::string five = std::to_string(modeFive.dataId);
    Say("1. device " + one + " runs in mode 1 against the simulator on 127.0.0.1:" + std::to_string(modeOne.port) +
        ": the signal-ID file");
    Say("   ini/tankmonitor.ini names its values; each round gives every value to the host's threshold check");
    Say("   (\"threshold check\" lines, under the derived id) and to the analog-output report, which reports a");
    Say("   value that moved beyond its setting (\"AO report\" lines; settings under \"aoSetting\").");
    Say("2. device " + five + " runs in mode 5 against the simulator on 127.0.0.1:" + std::to_string(modeFive.port) +
        ": four threshold maps from");
    Say("   \"thresholdSetting\" are checked each round with hysteresis; every entry is reported, \"ALARM ON\"");
    Say("   with its Chinese message while it stands, \"alarm off\" otherwise.");
    Say("3. " + std::to_string(options.rounds) + " round(s) each, every " + Number(options.periodSeconds) + " s:");
    Say("");
    // The simulators are stopped only after this returns, since the devices poll them during the
    // run. The status is not examined here: the story is told either way, and FinishWithReport
    // receives it at the end.
    const int status = RunDevices(request);
    modeOneSim->stop();
    modeFiveSim->stop();

    const AlarmStory story = ReadStory(request.journalPath);
    Say("");
    Say("4. alarms raised and cleared (from the journal):");
    for (const std::string& transition : story.transitions) {
        Say("   " + transition);
    }
    Say("   " + std::to_string(story.raised) + " raised, " + std::to_string(story.cleared) + " cleared, " +
        std::to_string(story.thresholdChecks) + " threshold check(s), " + std::to_string(story.aoReports) +
        " analog-output report(s)");
    // The path is of use to the reader only when the directory was asked to be kept.
    if (options.keep) {
        Say("   kept " + workdir->path() + " (ini/ and journal.jsonl)");
    }
    Say("   the report's timeline marks each raise and clear; its event list gives their texts.");
    // Evaluated before the locals are destroyed, so the journal's directory object is still alive
    // during the call.
    return FinishWithReport(status, request.journalPath, options.report);
}

}  // namespace devhost
