/*
 * Turns the JSON of a site file into one Config per device, stopping at the first wrong member
 * with an exception that carries its path. ReadSite copies the caller's defaults for each device,
 * overwrites what the device's object gives and sends the entries of its script through ReadStep.
 * Both check the member names first, then hand the same object to ReadFault, which serves devices
 * and steps alike. The path grows as reading goes deeper, as in "--site:
 * site.json.devices[0].script[2].repeat", so the helpers take it as where.
 */
#include "SiteFile.h"

#include "JsonFile.h"
#include "RegisterValuesInput.h"

#include <set>
#include <stdexcept>

namespace fieldsim {
namespace {

constexpr int kMaxRepeat = 100000;
constexpr int kHourMs = 3600 * 1000;

[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw std::invalid_argument(where + ": " + what);
}

int Integer(const Json::Value& value, const std::string& where, int low, int high)
{
    // isInt() fails for text, fractions and numbers beyond int, so asInt() runs only on a value it
    // can return.
    if (!value.isInt() || value.asInt() < low || value.asInt() > high) {
        Fail(where, "expected an integer " + std::to_string(low) + ".." + std::to_string(high));
    }
    return value.asInt();
}

RegisterValues Values(const Json::Value& value, const std::string& where)
{
    RegisterValues words{};
    if (value.isArray()) {
        if (value.size() != kRegisterCount)
            Fail(where, "expected 26 words for registers 50..75");
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            // Element i is the word of register 50 + i, and the range check keeps the cast to 16
            // bits lossless.
            words[i] = static_cast<uint16_t>(Integer(value[i], where + "[" + std::to_string(i) + "]", 0, 65535));
        }
        return words;
    }
    if (!value.isObject())
        Fail(where, "expected 26 words or an object like {\"50\": 123}");
    try {
        return ValuesFromJson(value);
    } catch (const std::invalid_argument& error) {
        // Thrown again through Fail so that the message gains the path of the member.
        Fail(where, error.what());
    }
}

// The fault members shared by devices and steps; "refuse" differs and is read by the caller.
const std::set<std::string> kRegisterFaults{"exception-from", "close-at", "silent-from"};

// Looks for each known fault in the object and writes through the references only what it finds.
// Without a fault member, fault keeps what the caller put in, which for a device comes from the
// defaults. The loop goes on after a match so that two faults in one object are refused instead of
// the later one winning.
void ReadFault(const Json::Value& object, const std::string& where, Fault& fault, int& faultRegister, int& delayMs,
               int& exceptionCode, bool refuseTakesMs, int& refuseMs)
{
    int faults = 0;
    for (const FaultMode& mode : kFaultModes) {
        if (mode.fault == Fault::None || !object.isMember(mode.name))
            continue;
        ++faults;
        const std::string member = where + "." + mode.name;
        const Json::Value& value = object[mode.name];
        fault = mode.fault;
        if (mode.argument == FaultArgument::Register)
            faultRegister = Integer(value, member, kFirstRegister, kLastRegister);
        if (mode.argument == FaultArgument::Milliseconds)
            delayMs = Integer(value, member, 0, kHourMs);
        if (mode.argument == FaultArgument::None) {
            // A step gives the time, as in "refuse": 2500, while a device must say true. False is
            // an error too, not a way to switch a fault off.
            if (mode.fault == Fault::Refuse && refuseTakesMs) {
                refuseMs = Integer(value, member, 0, kHourMs);
            } else if (!value.isBool() || !value.asBool()) {
                Fail(member, "expected true");
            }
        }
    }
    if (faults > 1)
        Fail(where, "at most one fault");
    if (object.isMember("exception-code")) {
        // Tests the resulting fault, not the member, so a device may give exception-code alone
        // when its defaults already hold exception-from.
        if (fault != Fault::ExceptionFrom)
            Fail(where + ".exception-code", "only with exception-from");
        exceptionCode = Integer(object["exception-code"], where + ".exception-code", 1, 255);
    }
}

void CheckMembers(const Json::Value& object, const std::string& where, const std::set<std::string>& allowed)
{
    if (!object.isObject())
        Fail(where, "expected an object");
    for (const std::string& name : object.getMemberNames()) {
        if (allowed.count(name) == 0)
            Fail(where + "." + name, "unknown member");
    }
}

std::set<std::string> WithFaultNames(std::set<std::string> names)
{
    for (const FaultMode& mode : kFaultModes) {
        if (mode.fault != Fault::None)
            names.insert(mode.name);
    }
    // Not a fault of its own but an addition to exception-from, so the loop does not supply it.
    names.insert("exception-code");
    return names;
}

}  // namespace

Step ReadStep(const Json::Value& object, const std::string& where)
{
    CheckMembers(object, where, WithFaultNames({"values", "repeat"}));
    Step step;
    if (object.isMember("values"))
        step.values = Values(object["values"], where + ".values");
    if (object.isMember("repeat"))
        step.repeat = Integer(object["repeat"], where + ".repeat", 1, kMaxRepeat);
    ReadFault(object, where, step.fault, step.faultRegister, step.delayMs, step.exceptionCode, true, step.refuseMs);
    return step;
}

std::vector<Config> ReadSiteFile(const std::string& path, const Config& defaults)
{
    return ReadSite(ReadJsonFile(path, "--site"), "--site: " + path, defaults);
}

std::vector<Config> ReadSite(const Json::Value& root, const std::string& name, const Config& defaults)
{
    CheckMembers(root, name, {"devices"});
    const Json::Value& devices = root["devices"];
    if (!devices.isArray() || devices.empty())
        Fail(name + ".devices", "expected a non-empty array");

    std::vector<Config> configs;
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        const std::string where = name + ".devices[" + std::to_string(i) + "]";
        const Json::Value& device = devices[i];
        CheckMembers(device, where, WithFaultNames({"port", "values", "moving", "script", "then"}));
        Config config = defaults;
        // A device without a port gets 0, whatever port the defaults hold.
        config.port = static_cast<uint16_t>(Integer(device.get("port", 0), where + ".port", 0, 65535));
        if (device.isMember("values"))
            config.values = Values(device["values"], where + ".values");
        if (device.isMember("moving")) {
            if (!device["moving"].isBool())
                Fail(where + ".moving", "expected true or false");
            config.moving = device["moving"].asBool();
        }
        int unused = 0;
        // With refuseTakesMs false nothing is written to unused; the parameter just needs a
        // target.
        ReadFault(device, where, config.fault, config.faultRegister, config.delayMs, config.exceptionCode, false,
                  unused);

        // A missing script reads as null, whose size() is 0, so the loop below is passed over.
        const Json::Value& script = device["script"];
        if (!script.isNull() && !script.isArray())
            Fail(where + ".script", "expected an array of steps");
        for (Json::ArrayIndex k = 0; k < script.size(); ++k) {
            const std::string at = where + ".script[" + std::to_string(k) + "]";
            config.script.steps.push_back(ReadStep(script[k], at));
        }
        if (device.isMember("then")) {
            const Json::Value& then = device["then"];
            if (!then.isString() || (then.asString() != "cycle" && then.asString() != "default")) {
                Fail(where + ".then", "expected \"cycle\" or \"default\"");
            }
            if (config.script.steps.empty())
                Fail(where + ".then", "only with a script");
            config.script.cycle = then.asString() == "cycle";
        }
        configs.push_back(config);
    }
    return configs;
}

}  // namespace fieldsim
