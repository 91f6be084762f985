/*
 * Runs a self-contained walk-through: it starts a simulator, creates a scratch directory with a
 * sample ini file, drives one device against them and narrates each stage. The order matters,
 * because the device needs the simulator's real port and the plugin reads its settings relative to
 * the working directory. The run leaves a journal in that directory, which is then read back for
 * the call tally, the first published record and the HTML report. The simulator and the directory
 * are owned by the function, so both last until the report is done.
 */
#include "demo/Demo.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <json/reader.h>

#include "outputs/Console.h"
#include "demo/NextSteps.h"
#include "demo/SampleIni.h"
#include "common/Error.h"
#include "run/RunDevices.h"
#include "fieldsim/Server.h"
#include "common/journal/JournalReader.h"
#include "common/journal/Members.h"

namespace devhost {
namespace {

namespace fs = std::filesystem;

// The sample lines in the narration spell out 12 as plain text, so a change here has to be made
// there too.
inline constexpr unsigned int kDemoDataId = 12;

// Counts the journal's lines by call name and returns the first published record's line.
std::map<std::string, int> CountCalls(const std::string& path, std::string& firstRecord)
{
    std::map<std::string, int> counts;
    std::ifstream in(path, std::ios::binary);
    journal::JournalReader reader(in);
    while (const auto read = reader.next()) {
        if (const auto* line = std::get_if<journal::Line>(&*read)) {
            ++counts[line->call];
            // An empty firstRecord doubles as the "none found yet" flag, so the caller passes in
            // an empty string and later SendSP lines leave the first one in place. It stays empty
            // when the run published nothing.
            if (line->call == journal::call::kSendSP && firstRecord.empty()) {
                firstRecord = reader.text();
            }
        }
    }
    return counts;
}

}  // namespace

int RunDemo(const DemoOptions& options)
{
    Say("devhost runs the rizodar7 plugin the way the monitoring equipment would: it loads the .so with");
    Say("dlopen, creates a device, calls Init and InitSetting, then RefreshStatus every period, and shows");
    Say("every call the plugin makes back into the host.");
    Say("");

    fieldsim::Config simConfig;
    simConfig.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the demo does not collide with a server already
    // running on a fixed one.
    simConfig.port = 0;
    simConfig.moving = true;
    for (std::size_t i = 0; i < simConfig.values.size(); ++i) {
        // Steps of 100 make the starting values easy to tell apart: the first is 0, the second
        // 100, the third 200.
        simConfig.values[i] = static_cast<std::uint16_t>(100 * i);
    }
    // Declared outside the try block because both must outlive the setup. On return the directory
    // goes first and the simulator second, the reverse of their declaration.
    std::unique_ptr<fieldsim::Server> simulator;
    std::unique_ptr<ScratchDir> workdir;
    try {
        simulator = std::make_unique<fieldsim::Server>(simConfig);
        simulator->start();
        workdir = std::make_unique<ScratchDir>("demo", options.keep);
        fs::create_directories(fs::path(workdir->path()) / "ini");
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the plugin looks for it.
        std::ofstream(fs::path(workdir->path()) / "ini" / "rizodar7.ini") << kSampleIni;
    } catch (const std::exception& e) {
        throw tools::Error(tools::kExitFailure, std::string("demo: cannot set up: ") + e.what());
    }
    // The port is asked for after start(), since the configuration holds just the 0 placeholder.
    const std::string endpoint = "127.0.0.1:" + std::to_string(simulator->port());
    Say("1. started the field-device simulator (fieldsim) on " + endpoint + ". It serves holding registers");
    Say("   50..75 over Modbus TCP; with moving values, registers 50, 53, ... count polls, 51, 54, ... rise in");
    Say("   a sawtooth and 52, 55, ... follow a wave, so each record differs from the last.");
    Say("2. wrote a sample signal-ID file to " + workdir->path() + "/ini/rizodar7.ini. The plugin runs in");
    Say("   that directory and, in operating mode 1, reads the [AI] and [ALARM] sections of");
    Say("   ./ini/<data id>.ini or ./ini/rizodar7.ini from it.");
    Say("3. running device " + std::to_string(kDemoDataId) + " (mode 1) for " + std::to_string(options.rounds) +
        " round(s). What you will see:");
    Say("   - lines without a time, such as \"InitSetting 12 b_mode_:1\", \"parse ini/yaml filename:...\" and");
    Say("     \"rvSize is 0\", are the plugin's own diagnostics, passed through untouched;");
    Say("   - \"HH:MM:SS.mmm device 12  record 5156  r50| ...\" is one record the plugin published with SendSP:");
    Say("     the 26 register words it read, each group of ten headed by its first register number;");
    Say("   - at the end a summary counts rounds and failed polls per device.");
    Say("");

    RunRequest request;
    DeviceConfig device;
    device.dataId = kDemoDataId;
    device.ip = "127.0.0.1";
    device.port = simulator->port();
    device.settings["appSetting"]["b_mode"] = 1;
    request.config.devices.push_back(device);
    request.config.plugin = options.plugin;
    request.config.periodSeconds = options.periodSeconds;
    // The plugin opens ./ini/... relative to this directory, so it has to be the one the sample
    // file was written to.
    request.config.workdir = workdir->path();
    request.rounds = options.rounds;
    request.journalPath = workdir->path() + "/journal.jsonl";
    request.readStdin = false;
    // The status is kept rather than returned at once, so the tally and the report still follow a
    // run that ended with a failure status.
    const int status = RunDevices(request);
    simulator->stop();

    Say("");
    std::string firstRecord;
    const std::map<std::string, int> counts = CountCalls(request.journalPath, firstRecord);
    std::string tally;
    // The map is ordered by call name, so the tally is alphabetical: counts of 1 for A and 5 for B
    // give "A 1, B 5".
    for (const auto& [call, count] : counts) {
        tally += (tally.empty() ? "" : ", ") + call + " " + std::to_string(count);
    }
    Say("4. the journal (--journal FILE) holds one JSON object per call: " + (tally.empty() ? "nothing" : tally));
    if (!firstRecord.empty()) {
        Say("   the first published record there:");
        PrintLine(firstRecord);
    }
    if (options.keep) {
        Say("   kept " + workdir->path() + " (ini/ and journal.jsonl)");
    }
    Say("");
    for (const std::string& line : NextSteps()) {
        Say(line);
    }
    // The journal lies in the scratch directory, so the report is written here, before workdir is
    // destroyed and may take the journal with it.
    return FinishWithReport(status, request.journalPath, options.report);
}

}  // namespace devhost
