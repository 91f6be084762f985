/*
 * Checks a parsed JSON value rule by rule and builds a RunConfig from it, throwing ConfigError at
 * the first rule broken. LoadConfigFile gets the value from a file and passes it to ParseConfig,
 * which wraps it in a Field; from there member() and element() make further Fields whose paths
 * grow on the way down, so a failure deep inside can name its place. Devices are parsed before
 * controls, because each control is checked against the data ids collected from the devices.
 */
#include "config/Config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include <json/writer.h>

#include "config/JsonFile.h"
#include "config/Paths.h"

namespace devhost {
namespace {

// Short single-line text of a JSON value, for "got ..." in messages.
std::string Shown(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, value);
    // 60 bytes stay whole; from 61 on, the first 57 and three dots remain, so the result never
    // exceeds 60 bytes.
    if (text.size() > 60) {
        text.replace(57, std::string::npos, "...");
    }
    return text;
}

// A member name as a path shows it: a plain name as it is, any other quoted and escaped as JSON, so
// that a name with a line end or an escape sequence stays on the message's one line.
std::string MemberName(const std::string& name)
{
    // all_of is true for an empty range, so the empty name needs its own test; it is then shown as
    // "" in quotes.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    return plain ? name : Shown(Json::Value(name));
}

// Where in which file a value sits; every check failure names both.
class Field {
public:
    Field(const std::string& source, std::string path, const Json::Value& value)
        : source_(source), path_(std::move(path)), value_(value)
    {
    }

    // An absent value reads "got null". A port of 70000 in the first device gives "run.json:
    // config.devices[0].port: expected an integer 1..65535, got 70000".
    [[noreturn]] void fail(const std::string& expected) const
    {
        throw ConfigError(source_ + ": " + path_ + ": expected " + expected + ", got " + Shown(value_));
    }

    // The const operator[] inserts nothing: for an absent name it returns jsoncpp's shared null
    // value, which outlives the Field. It accepts only an object or null, so requireObject has to
    // come before the first member().
    Field member(const std::string& name) const { return Field(source_, path_ + "." + name, value_[name]); }
    Field element(Json::ArrayIndex i) const { return Field(source_, path_ + "[" + std::to_string(i) + "]", value_[i]); }
    // An explicit null counts as absent, so "workdir": null leaves the default just as a missing
    // field does.
    bool present() const { return !value_.isNull(); }
    const Json::Value& value() const { return value_; }

    // Refuses unknown names, so a misspelt optional field is an error instead of a silent default.
    // The set keeps the listed names in alphabetical order.
    void requireObject(const std::set<std::string>& allowed) const
    {
        if (!value_.isObject()) {
            fail("an object");
        }
        for (const std::string& name : value_.getMemberNames()) {
            if (allowed.count(name) == 0) {
                std::string list;
                for (const std::string& a : allowed) {
                    list += (list.empty() ? "" : ", ") + a;
                }
                throw ConfigError(source_ + ": " + path_ + "." + MemberName(name) +
                                  ": unknown field (expected one of " + list + ")");
            }
        }
    }

    std::string string() const
    {
        if (!value_.isString()) {
            fail("a string");
        }
        return value_.asString();
    }

    double number(double min, const char* expected) const
    {
        // The isfinite test is needed beside the minimum: a NaN compares false with everything and
        // would pass "< min". The minimum itself is accepted.
        if (!value_.isNumeric() || !std::isfinite(value_.asDouble()) || value_.asDouble() < min) {
            fail(expected);
        }
        return value_.asDouble();
    }

    long long integer(long long min, long long max, const std::string& expected) const
    {
        // isIntegral also accepts a whole number written as 502.0. Values above the signed 64-bit
        // range are refused here, because asInt64 would throw jsoncpp's own exception, which names
        // neither file nor path.
        if (!value_.isIntegral() || (value_.isUInt64() && !value_.isInt64())) {
            fail(expected);
        }
        const long long n = value_.asInt64();
        if (n < min || n > max) {
            fail(expected);
        }
        return n;
    }

private:
    // source_ and value_ are references, so the source name and the JSON root must outlive every
    // Field made from them; the path is owned, as each step builds a new one.
    const std::string& source_;
    std::string path_;
    const Json::Value& value_;
};

DeviceConfig ParseDevice(const Field& f)
{
    f.requireObject({"dataId", "ip", "port", "socketId", "settings", "captured"});
    DeviceConfig device;
    // integer() would refuse a missing value too; the separate test only gives a message that says
    // what the field is for. The same holds for ip and port below.
    if (!f.member("dataId").present()) {
        f.member("dataId").fail("the device's data id (an integer 0..4294967295)");
    }
    device.dataId = static_cast<unsigned int>(
        f.member("dataId").integer(0, std::numeric_limits<std::uint32_t>::max(), "an integer 0..4294967295"));
    if (!f.member("ip").present()) {
        f.member("ip").fail("the field device's address (a string such as \"127.0.0.1\")");
    }
    device.ip = f.member("ip").string();
    if (!f.member("port").present()) {
        f.member("port").fail("the field device's TCP port (an integer 1..65535)");
    }
    device.port = static_cast<std::uint16_t>(f.member("port").integer(1, 65535, "an integer 1..65535"));
    if (f.member("socketId").present()) {
        device.socketId = static_cast<int>(
            f.member("socketId")
                .integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "an integer"));
    }
    // Without settings the device keeps the empty object of DeviceConfig, so device.settings is an
    // object either way.
    if (f.member("settings").present()) {
        if (!f.member("settings").value().isObject()) {
            f.member("settings").fail("an object (the settings handed to InitSetting)");
        }
        device.settings = f.member("settings").value();
    }
    if (f.member("captured").present()) {
        device.captured = f.member("captured").string();
    }
    return device;
}

// "at", "device" and "code" are required without a separate test, since number() and integer()
// refuse null. `dataIds` must already hold the ids of all devices.
ScheduledControl ParseControl(const Field& f, const std::set<unsigned int>& dataIds)
{
    f.requireObject({"at", "device", "code", "text"});
    ScheduledControl control;
    control.atSeconds = f.member("at").number(0.0, "seconds after the start (a number >= 0)");
    const Field device = f.member("device");
    control.device = static_cast<unsigned int>(
        device.integer(0, std::numeric_limits<std::uint32_t>::max(), "the data id of a configured device"));
    if (dataIds.count(control.device) == 0) {
        device.fail("the data id of a configured device");
    }
    control.code = static_cast<int>(
        f.member("code").integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "an integer code"));
    if (f.member("text").present()) {
        control.text = f.member("text").string();
    }
    return control;
}

}  // namespace

RunConfig ParseConfig(const Json::Value& root, const std::string& source, const std::string& baseDir)
{
    // A root that is no object has no fields to name, so its failure says "(top level)"; null ends
    // here as well. Past this check the paths start with "config".
    const Field top(source, "(top level)", root);
    if (!root.isObject()) {
        top.fail("an object with \"devices\"");
    }
    const Field f(source, "config", root);
    f.requireObject({"plugin", "period", "workdir", "devices", "controls"});

    RunConfig config;
    if (f.member("plugin").present()) {
        config.plugin = AbsolutePath(f.member("plugin").string(), baseDir);
    }
    if (f.member("period").present()) {
        const char* expected = "seconds between polls, from 0.001 (a millisecond) to 86400 (a day)";
        config.periodSeconds = f.member("period").number(kMinPeriodSeconds, expected);
        // number() checks only the lower bound. Both ends are allowed: 0.001 and 86400 pass, 86401
        // fails with the same text as 0.
        if (!(config.periodSeconds <= kMaxPeriodSeconds)) {
            f.member("period").fail(expected);
        }
    }
    // An empty string counts as present: "workdir": "" becomes baseDir itself, not the empty path
    // that stands for the default.
    if (f.member("workdir").present()) {
        config.workdir = AbsolutePath(f.member("workdir").string(), baseDir);
    }

    const Field devices = f.member("devices");
    if (!devices.value().isArray() || devices.value().empty()) {
        devices.fail("a non-empty array of devices");
    }
    std::set<unsigned int> dataIds;
    for (Json::ArrayIndex i = 0; i < devices.value().size(); ++i) {
        const Field entry = devices.element(i);
        config.devices.push_back(ParseDevice(entry));
        // insert() reports false for an id already in the set, so the later entry is blamed: ids
        // 1, 2, 1 fail at config.devices[2].dataId.
        if (!dataIds.insert(config.devices.back().dataId).second) {
            entry.member("dataId").fail("a data id no other device has");
        }
    }

    const Field controls = f.member("controls");
    if (controls.present()) {
        if (!controls.value().isArray()) {
            controls.fail("an array of {\"at\", \"device\", \"code\", \"text\"}");
        }
        // Controls keep the order of the file; they are not sorted by their time here.
        for (Json::ArrayIndex i = 0; i < controls.value().size(); ++i) {
            config.controls.push_back(ParseControl(controls.element(i), dataIds));
        }
    }
    return config;
}

RunConfig LoadConfigFile(const std::string& path)
{
    Json::Value root;
    // Callers get one exception type for an unreadable file, bad JSON and a broken rule; both
    // types carry the same exit code.
    try {
        root = ReadJsonFile(path);
    } catch (const JsonFileError& e) {
        throw ConfigError(e.what());
    }
    // The path is made absolute first, as the parent of a bare "run.json" would be empty. From
    // /srv, "conf/run.json" gives /srv/conf as the base, while messages keep the path as it was
    // typed.
    return ParseConfig(root, path, ParentDirectory(AbsolutePath(path, CurrentDirectory())));
}

}  // namespace devhost
