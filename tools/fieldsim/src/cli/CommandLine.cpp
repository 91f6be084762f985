#include "CommandLine.h"

#include "RegisterValuesInput.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fieldsim {
namespace {

constexpr int kUsageError = 2;
constexpr double kYearSeconds = 365.0 * 24 * 3600;
constexpr int kHourMs = 3600 * 1000;

// One command-line option per fault mode of kFaultModes, except None.
struct FaultOption {
    const FaultMode* mode;
    CLI::Option* option = nullptr;
    int argument = 0;
    bool flag = false;
};

// The options keep pointers into faults, so it is filled completely before any option is added.
void addFaultOptions(CLI::App& app, std::vector<FaultOption>& faults) {
    for (const FaultMode& mode : kFaultModes) {
        if (mode.fault != Fault::None) faults.push_back(FaultOption{&mode});
    }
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
    for (FaultOption& fault : faults) {
        for (FaultOption& other : faults) {
            if (&fault != &other) fault.option->excludes(other.option);
        }
    }
}

void applyFault(const std::vector<FaultOption>& faults, Config& config) {
    for (const FaultOption& fault : faults) {
        if (fault.option->count() == 0) continue;
        config.fault = fault.mode->fault;
        if (fault.mode->argument == FaultArgument::Register) config.faultRegister = fault.argument;
        if (fault.mode->argument == FaultArgument::Milliseconds) config.delayMs = fault.argument;
    }
}

int usageError(const std::string& message) {
    std::cerr << "fieldsim: " << message << " (see --help)" << std::endl;
    return kUsageError;
}

}  // namespace

std::optional<int> parseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app{"Simulated Modbus TCP field device serving holding registers 50..75 (26 words).", "fieldsim"};
    app.footer(
        "--json FILE holds an object mapping register numbers to words, e.g. {\"50\": 123, \"75\": 7};\n"
        "registers it does not name are 0. Requests reaching the --exception-from register get\n"
        "SERVER DEVICE FAILURE. Exit codes: 0 after SIGINT, SIGTERM or --duration; 1 when the port\n"
        "cannot be opened; 2 for bad arguments.\n");

    Config& config = options.config;
    int port = 0;
    std::string valueList;
    std::string jsonPath;
    app.add_option("--address", config.address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", port, "TCP port, 0 lets the OS choose")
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
        ->check(CLI::Range(0.001, kYearSeconds));
    std::vector<FaultOption> faults;
    addFaultOptions(app, faults);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
        return usageError(error.what());
    }

    try {
        if (values->count() > 0) config.values = parseValueList(valueList);
        if (json->count() > 0) config.values = readValuesJson(jsonPath);
    } catch (const std::invalid_argument& error) {
        return usageError(error.what());
    }
    config.port = static_cast<uint16_t>(port);
    applyFault(faults, config);
    return std::nullopt;
}

}  // namespace fieldsim
