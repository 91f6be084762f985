/*
 * Turns the argument vector into an Options object for the simulator. ParseCommandLine registers
 * the options with CLI11, binding most of them directly to fields of Options, and CLI11 then
 * enforces ranges, exclusions and dependencies while parsing. What CLI11 is not told to check
 * follows in a second stage: register words, port span, loopback address, data ids, device picks
 * and time window. Rejections from both stages end in UsageError, which throws tools::Error with
 * the usage exit code. Site and replay paths are only stored here; a --json file is read at once.
 */
#include "CommandLine.h"

#include "RegisterValuesInput.h"

#include "common/Error.h"
#include "common/Version.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace fieldsim {
namespace {

// 365 days, 31,536,000 s: the upper bound of --duration, --from and --to.
constexpr double kYearSeconds = 365.0 * 24 * 3600;
constexpr int kHourMs = 3600 * 1000;

// One command-line option per fault mode of kFaultModes, except None.
struct FaultOption {
    const FaultMode* mode;
    CLI::Option* option = nullptr;
    // Holds a register number or a delay in milliseconds, depending on mode->argument; it stays 0
    // for modes that take no argument.
    int argument = 0;
    // Gives add_flag a variable to bind to. ApplyFault asks the option's count() instead of
    // reading it.
    bool flag = false;
};

// The options keep pointers into faults, so it is filled completely before any option is added.
void AddFaultOptions(CLI::App& app, std::vector<FaultOption>& faults)
{
    for (const FaultMode& mode : kFaultModes) {
        if (mode.fault != Fault::None)
            faults.push_back(FaultOption{&mode});
    }
    // Iterates by reference because CLI11 writes the parsed argument into the element itself; a
    // copy would leave it with a dangling target.
    for (FaultOption& fault : faults) {
        const std::string name = std::string("--") + fault.mode->name;
        switch (fault.mode->argument) {
        case FaultArgument::None:
            fault.option = app.add_flag(name, fault.flag, fault.mode->description);
            break;
        case FaultArgument::Register:
            fault.option = app.add_option(name, fault.argument, fault.mode->description)
                               ->type_name("N")
                               ->check(CLI::Range(kFirstRegister, kLastRegister));
            break;
        case FaultArgument::Milliseconds:
            fault.option = app.add_option(name, fault.argument, fault.mode->description)
                               ->type_name("MS")
                               ->check(CLI::Range(0, kHourMs));
            break;
        }
        fault.option->group("Faults (at most one)");
    }
    // A second pass, since each exclusion needs both options to exist already. The identity test
    // keeps an option from excluding itself, which CLI11 rejects with an exception.
    for (FaultOption& fault : faults) {
        for (FaultOption& other : faults) {
            if (&fault != &other)
                fault.option->excludes(other.option);
        }
    }
}

// Must run after the parse, when count() and argument are filled in. The mutual exclusions leave
// at most one fault with a nonzero count; without them the last one in table order would win. If
// none was given, config keeps the fault it came with.
void ApplyFault(const std::vector<FaultOption>& faults, Config& config)
{
    for (const FaultOption& fault : faults) {
        if (fault.option->count() == 0)
            continue;
        config.fault = fault.mode->fault;
        if (fault.mode->argument == FaultArgument::Register)
            config.faultRegister = fault.argument;
        if (fault.mode->argument == FaultArgument::Milliseconds)
            config.delayMs = fault.argument;
    }
}

// CLI::Range lets NaN through (every comparison with it is false); infinities it names as out of range.
const CLI::Validator kFinite(
    [](const std::string& text) {
        try {
            // An empty string means the value is accepted. std::stod stops at the first character
            // that does not fit, so "5x" passes here as 5; the CLI::Range that follows at each use
            // converts the whole text and refuses it.
            return std::isfinite(std::stod(text)) ? std::string() : "expected a finite number, got " + text;
        } catch (const std::exception&) {
            // Reached for text without a leading number and also for one too large for a double,
            // such as 1e999.
            return "expected a number, got " + text;
        }
    },
    "", "finite");

// Never returns, so callers such as ParseDataIds can go on below the call as if the condition had
// been ruled out.
[[noreturn]] void UsageError(const std::string& message)
{
    throw tools::Error(tools::kExitUsage, message + " (see --help)");
}

bool IsDataId(const std::string& text)
{
    // The order of the tests matters: std::stoull would throw on text without digits, and the cap
    // of ten digits keeps the value far below its overflow. Ten digits can still exceed 32 bits,
    // hence the last comparison: 4294967295 passes, 4294967296 does not.
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos &&
           std::stoull(text) <= UINT32_MAX;
}

// "10.1.2.3:502", as a capture's devices are named.
bool IsEndpoint(const std::string& text)
{
    const std::size_t colon = text.rfind(':');
    in_addr address{};
    // inet_pton takes dotted IPv4 only, so a host name before the colon is refused.
    if (colon == std::string::npos || inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) != 1)
        return false;
    const std::string port = text.substr(colon + 1);
    // As in IsDataId, length and digits are tested before the conversion, so std::stoul cannot
    // throw. Port 0 is accepted, 65536 is not.
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
           std::stoul(port) <= 65535;
}

// "101,102,103": data ids 0..4294967295, none twice.
std::vector<uint32_t> ParseDataIds(const std::string& list)
{
    std::vector<uint32_t> ids;
    std::size_t start = 0;
    for (;;) {
        // For "101,102" the first round finds the comma at 3, takes "101" and sets start to 4; the
        // second finds none, takes the rest and returns.
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty list, a doubled comma or a trailing one yields an empty item, which is refused
        // here, as is an item with spaces.
        if (!IsDataId(item))
            UsageError("--data-ids: \"" + item + "\" is no data id (an integer 0..4294967295)");
        const auto id = static_cast<uint32_t>(std::stoull(item));
        // Compares numbers, not text, so "7,07" counts as a duplicate.
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            UsageError("--data-ids: data id " + item + " is given twice");
        ids.push_back(id);
        if (comma == std::string::npos)
            return ids;
        start = comma + 1;
    }
}

}  // namespace

// Port 0 is exempt because the OS then chooses, so there is no consecutive range to overrun. The
// sum is computed in size_t and cannot wrap at 16 bits: from port 65530, 6 devices end at 65535
// and fit, while 7 would need 65536.
void CheckPortsFit(uint16_t first, std::size_t devices, const std::string& option)
{
    if (first != 0 && first + devices - 1 > 65535) {
        UsageError(option + ": " + std::to_string(devices) + " devices from port " + std::to_string(first) +
                   " run past port 65535");
    }
}

bool IsLoopback(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// Returns true when options is ready to use, and false when --help or --version has been answered
// and there is nothing to run. Bad input throws instead. CLI11 writes straight into options, so
// after an exception it may be partly changed.
bool ParseCommandLine(int argc, char** argv, Options& options)
{
    CLI::App app{"Simulated Modbus TCP field device serving holding registers 50..75 (26 words).", "fieldsim"};
    app.footer(
        "--json FILE holds an object mapping register numbers to words, e.g. {\"50\": 123, \"75\": 7};\n"
        "registers it does not name are 0. Requests reaching the --exception-from register get\n"
        "SERVER DEVICE FAILURE. Every device prints one line on start, in device order:\n"
        "'fieldsim listening on ADDRESS:PORT' (with --replay followed by ' (device ID)', of a packet\n"
        "capture by ' (captured ADDRESS:PORT)'), or 'fieldsim refusing connections on ADDRESS:PORT'\n"
        "with --refuse. The replay of a capture first names each device it found ('fieldsim replay:\n"
        "10.1.2.3:502 -> 127.0.0.1:1502: ...'). --site FILE and --replay FILE are described in\n"
        "tools/fieldsim/README.md. Exit codes: 0 after SIGINT, SIGTERM or --duration; 1 when a port\n"
        "cannot be opened or --write-config cannot be written; 2 for bad arguments or files (a capture\n"
        "in a build that reads none too).\n");
    app.set_version_flag("--version", tools::VersionText("fieldsim"), "print version, commit and build type");

    Config& config = options.config;
    // Parsed as an int so that CLI::Range sees the number as typed; narrowed to uint16_t only
    // after the parse has proved it is 0..65535.
    int port = 0;
    std::string valueList;
    std::string jsonPath;
    bool allowRemote = false;
    app.add_option("--address", config.address, "IPv4 address to listen on (loopback unless --allow-remote)")
        ->capture_default_str();
    app.add_flag("--allow-remote", allowRemote, "allow an --address other machines can reach");
    CLI::Option* portOption = app.add_option("--port", port, "TCP port, 0 lets the OS choose")
                                  ->capture_default_str()
                                  ->check(CLI::Range(0, 65535));
    CLI::Option* values = app.add_option("--values", valueList, "26 comma-separated words for registers 50..75")
                              ->type_name("V50,...,V75");
    CLI::Option* json = app.add_option("--json", jsonPath, "read the register words from a JSON file")
                            ->type_name("FILE")
                            ->excludes(values);
    values->excludes(json);
    app.add_flag("--moving", config.moving, "change the words visibly from one poll (connection) to the next");
    app.add_option("--duration", options.durationSeconds, "stop after S seconds")
        ->type_name("S")
        ->check(kFinite)
        ->check(CLI::Range(0.001, kYearSeconds));
    // Has to outlive app.parse and must not grow after AddFaultOptions, because the registered
    // options write into its elements.
    std::vector<FaultOption> faults;
    AddFaultOptions(app, faults);

    CLI::Option* devices =
        app.add_option("--devices", options.devices, "simulate N devices, on consecutive ports from --port")
            ->type_name("N")
            ->check(CLI::Range(1, 65535))
            ->group("Sites");
    CLI::Option* site = app.add_option("--site", options.sitePath, "simulate the devices a JSON site file lists")
                            ->type_name("FILE")
                            ->group("Sites");
    CLI::Option* replay =
        app.add_option("--replay", options.replayPath,
                       "replay a devhost journal, a history database or a packet capture (pcap, pcapng)")
            ->type_name("FILE")
            ->group("Replay");
    CLI::Option* device = app.add_option("--device", options.replayDevices,
                                         "replay only this device (repeatable): a data id, or a capture's device "
                                         "index or ADDRESS:PORT as the first lines name them")
                              ->type_name("ID|ADDRESS:PORT")
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->group("Replay");
    CLI::Option* writeConfig =
        app.add_option("--write-config", options.writeConfigPath,
                       "once serving, write a devhost config polling the replayed devices on their ports")
            ->type_name("FILE")
            ->group("Replay");
    std::string dataIdList;
    CLI::Option* dataIds =
        app.add_option("--data-ids", dataIdList,
                       "the data ids --write-config gives the devices, in order (default: a journal's own, a "
                       "capture's 1..N)")
            ->type_name("ID,...")
            ->group("Replay");
    // --write-config in turn needs --replay, so --data-ids requires --replay as well without being
    // in the list further down.
    dataIds->needs(writeConfig);
    CLI::Option* speed = app.add_option("--speed", options.replay.speed, "replay clock speed, 1 = real time")
                             ->type_name("X")
                             ->check(kFinite)
                             ->check(CLI::Range(0.001, 1000.0))
                             ->group("Replay");
    CLI::Option* loop =
        app.add_flag("--loop", options.replay.loop, "start the replay again after the last poll")->group("Replay");
    CLI::Option* timed =
        app.add_flag("--timed", options.replay.timed, "serve the recorded poll nearest in time, not the next in order")
            ->group("Replay");
    // Kept in locals and copied to options only when given, so that an absent bound stays distinct
    // from an explicit 0.
    double from = 0;
    double to = 0;
    CLI::Option* fromOption = app.add_option("--from", from, "replay from S seconds after the recording's start")
                                  ->type_name("S")
                                  ->check(kFinite)
                                  ->check(CLI::Range(0.0, kYearSeconds))
                                  ->group("Replay");
    CLI::Option* toOption = app.add_option("--to", to, "replay until S seconds after the recording's start")
                                ->type_name("S")
                                ->check(kFinite)
                                ->check(CLI::Range(0.0, kYearSeconds))
                                ->group("Replay");
    for (CLI::Option* needsReplay : {device, writeConfig, speed, loop, timed, fromOption, toOption})
        needsReplay->needs(replay);
    // excludes() returns the option it was called on, so each chain applies to its first option.
    // --replay may be combined with --port, --site may not.
    site->excludes(devices)->excludes(replay)->excludes(portOption);
    replay->excludes(devices)->excludes(values)->excludes(json);
    for (FaultOption& fault : faults) {
        site->excludes(fault.option);
        replay->excludes(fault.option);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also reports --help and --version by throwing, with the exit code Success. Only
        // the other codes are usage errors.
        if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success))
            UsageError(error.what());
        // Prints the requested help or version text.
        app.exit(error);
        return false;
    }

    // Runs after the parse, whose exclusion of --values and --json means at most one of the two
    // sets config.values. Only std::invalid_argument is turned into a usage error; other
    // exceptions pass through.
    try {
        if (values->count() > 0)
            config.values = ParseValueList(valueList);
        if (json->count() > 0)
            config.values = ReadValuesJson(jsonPath);
    } catch (const std::invalid_argument& error) {
        UsageError(error.what());
    }
    config.port = static_cast<uint16_t>(port);
    ApplyFault(faults, config);
    CheckPortsFit(config.port, static_cast<std::size_t>(options.devices), "--devices");
    if (!allowRemote && !IsLoopback(config.address)) {
        UsageError("--address " + config.address +
                   " is not a loopback address (127.x.x.x); add --allow-remote to serve other machines");
    }
    if (dataIds->count() > 0)
        options.dataIds = ParseDataIds(dataIdList);
    // Checks the form only; whether the recording contains such a device is not looked up here. A
    // capture's device index passes as a data id, both being plain digits.
    for (const std::string& pick : options.replayDevices) {
        if (!IsDataId(pick) && !IsEndpoint(pick)) {
            UsageError("--device " + pick +
                       ": expected a data id (an integer 0..4294967295), or a capture device's IPV4-ADDRESS:PORT");
        }
    }
    if (fromOption->count() > 0)
        options.replay.fromS = from;
    if (toOption->count() > 0)
        options.replay.toS = to;
    // Both bounds must be present: with --from 5 alone, to is still 0 and the comparison would
    // refuse a valid command line. Equal bounds are accepted.
    if (options.replay.fromS && options.replay.toS && to < from)
        UsageError("--to must not be before --from");
    return true;
}

}  // namespace fieldsim
