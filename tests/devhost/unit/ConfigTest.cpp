#include "config/Config.h"

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "common/Error.h"
#include "testsupport/JsonText.h"
#include "testkit/TempDir.h"

// The run config read in the process: every rule of devhost's manual, and the message that names
// the file, the field, what was expected and what came.
namespace devhost {
namespace {

using testsupport::ParseJson;

RunConfig Parse(const std::string& text)
{
    return ParseConfig(ParseJson(text), "site.json", "/srv/site");
}

std::string Device(const std::string& members = "")
{
    return R"({"dataId": 12, "ip": "127.0.0.1", "port": 1502)" + members + "}";
}

std::string WithDevices(const std::string& devices, const std::string& members = "")
{
    return "{" + members + R"("devices": [)" + devices + "]}";
}

TEST(ConfigParse, TakesTheDefaultsOfTheManual)
{
    const RunConfig config = Parse(WithDevices(Device()));
    EXPECT_EQ(config.plugin, "");
    EXPECT_EQ(config.workdir, "");
    EXPECT_DOUBLE_EQ(config.periodSeconds, 1.0);
    ASSERT_EQ(config.devices.size(), 1u);
    const DeviceConfig& device = config.devices[0];
    EXPECT_EQ(device.dataId, 12u);
    EXPECT_EQ(device.ip, "127.0.0.1");
    EXPECT_EQ(device.port, 1502);
    EXPECT_EQ(device.socketId, -1);
    EXPECT_TRUE(device.settings.isObject());
    EXPECT_TRUE(device.settings.empty());
    EXPECT_TRUE(config.controls.empty());
}

TEST(ConfigParse, TakesEveryFieldAndAnchorsRelativePathsAtTheFile)
{
    const RunConfig config = Parse(R"({"plugin": "../lib/p.so", "period": 0.25, "workdir": "./run",
        "devices": [{"dataId": 4294967295, "ip": "10.0.0.7", "port": 65535, "socketId": -7,
                     "settings": {"appSetting": {"b_mode": 5}}}],
        "controls": [{"at": 0, "device": 4294967295, "code": -320}, {"at": 2.5, "device": 4294967295, "code": 310,
                      "text": "{\"signal_id\":\"a\"}"}]})");
    EXPECT_EQ(config.plugin, "/srv/lib/p.so");
    EXPECT_EQ(config.workdir, "/srv/site/run");
    EXPECT_DOUBLE_EQ(config.periodSeconds, 0.25);
    EXPECT_EQ(config.devices[0].dataId, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(config.devices[0].port, 65535);
    EXPECT_EQ(config.devices[0].socketId, -7);
    EXPECT_EQ(config.devices[0].settings["appSetting"]["b_mode"].asInt(), 5);
    ASSERT_EQ(config.controls.size(), 2u);
    EXPECT_EQ(config.controls[0].code, -320);
    EXPECT_EQ(config.controls[0].text, "");
    EXPECT_DOUBLE_EQ(config.controls[1].atSeconds, 2.5);
    EXPECT_EQ(config.controls[1].text, "{\"signal_id\":\"a\"}");
}

TEST(ConfigParse, AnAbsolutePathStaysAsItIsNormalised)
{
    const RunConfig config = Parse(WithDevices(Device(), R"("plugin": "/opt//p/./x.so", "workdir": "/w/",)"));
    EXPECT_EQ(config.plugin, "/opt/p/x.so");
    EXPECT_EQ(config.workdir, "/w");
}

struct BadConfig {
    const char* name;
    std::string text;
    std::string message;  // the whole message
};

void PrintTo(const BadConfig& c, std::ostream* out) { *out << c.name; }

class ConfigRefused : public ::testing::TestWithParam<BadConfig> {};

TEST_P(ConfigRefused, NamesTheFileTheFieldAndWhatWasExpected)
{
    try {
        Parse(GetParam().text);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), GetParam().message);
        EXPECT_EQ(e.status(), tools::kExitUsage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRefused,
    ::testing::Values(
        BadConfig{"TopLevelArray", "[1, 2]", "site.json: (top level): expected an object with \"devices\", got [1,2]"},
        BadConfig{"UnknownTopField", WithDevices(Device(), R"("peroid": 1,)"),
                  "site.json: config.peroid: unknown field (expected one of controls, devices, period, plugin, "
                  "workdir)"},
        BadConfig{"NoDevices", "{}", "site.json: config.devices: expected a non-empty array of devices, got null"},
        BadConfig{"EmptyDevices", R"({"devices": []})",
                  "site.json: config.devices: expected a non-empty array of devices, got []"},
        BadConfig{"PluginNumber", WithDevices(Device(), R"("plugin": 3,)"),
                  "site.json: config.plugin: expected a string, got 3"},
        BadConfig{"ZeroPeriod", WithDevices(Device(), R"("period": 0,)"),
                  "site.json: config.period: expected seconds between polls (a number > 0), got 0"},
        BadConfig{"NegativePeriod", WithDevices(Device(), R"("period": -1,)"),
                  "site.json: config.period: expected seconds between polls (a number > 0), got -1"},
        BadConfig{"PeriodOverADay", WithDevices(Device(), R"("period": 86401,)"),
                  "site.json: config.period: expected seconds between polls, at most 86400 (one day), got 86401"},
        BadConfig{"DeviceNotObject", WithDevices("12"), "site.json: config.devices[0]: expected an object, got 12"},
        BadConfig{"UnknownDeviceField", WithDevices(Device(R"(, "adress": "x")")),
                  "site.json: config.devices[0].adress: unknown field (expected one of dataId, ip, port, settings, "
                  "socketId)"},
        BadConfig{"NoDataId", WithDevices(R"({"ip": "127.0.0.1", "port": 1502})"),
                  "site.json: config.devices[0].dataId: expected the device's data id (an integer 0..4294967295), "
                  "got null"},
        BadConfig{"DataIdTooBig", WithDevices(R"({"dataId": 4294967296, "ip": "127.0.0.1", "port": 1502})"),
                  "site.json: config.devices[0].dataId: expected an integer 0..4294967295, got 4294967296"},
        BadConfig{"DataIdNegative", WithDevices(R"({"dataId": -1, "ip": "127.0.0.1", "port": 1502})"),
                  "site.json: config.devices[0].dataId: expected an integer 0..4294967295, got -1"},
        BadConfig{"DataIdFraction", WithDevices(R"({"dataId": 1.5, "ip": "127.0.0.1", "port": 1502})"),
                  "site.json: config.devices[0].dataId: expected an integer 0..4294967295, got 1.5"},
        BadConfig{"NoIp", WithDevices(R"({"dataId": 12, "port": 1502})"),
                  "site.json: config.devices[0].ip: expected the field device's address (a string such as "
                  "\"127.0.0.1\"), got null"},
        BadConfig{"IpNumber", WithDevices(R"({"dataId": 12, "ip": 127, "port": 1502})"),
                  "site.json: config.devices[0].ip: expected a string, got 127"},
        BadConfig{"NoPort", WithDevices(R"({"dataId": 12, "ip": "127.0.0.1"})"),
                  "site.json: config.devices[0].port: expected the field device's TCP port (an integer 1..65535), "
                  "got null"},
        BadConfig{"PortText", WithDevices(R"({"dataId": 12, "ip": "127.0.0.1", "port": "1502"})"),
                  "site.json: config.devices[0].port: expected an integer 1..65535, got \"1502\""},
        BadConfig{"PortZero", WithDevices(R"({"dataId": 12, "ip": "127.0.0.1", "port": 0})"),
                  "site.json: config.devices[0].port: expected an integer 1..65535, got 0"},
        BadConfig{"SocketIdText", WithDevices(Device(R"(, "socketId": "3")")),
                  "site.json: config.devices[0].socketId: expected an integer, got \"3\""},
        BadConfig{"SettingsArray", WithDevices(Device(R"(, "settings": [1])")),
                  "site.json: config.devices[0].settings: expected an object (the settings handed to InitSetting), "
                  "got [1]"},
        BadConfig{"DuplicateId", WithDevices(Device() + "," + Device()),
                  "site.json: config.devices[1].dataId: expected a data id no other device has, got 12"},
        BadConfig{"ControlsObject", WithDevices(Device(), R"("controls": {},)"),
                  "site.json: config.controls: expected an array of {\"at\", \"device\", \"code\", \"text\"}, got {}"},
        BadConfig{"ControlUnknownDevice",
                  WithDevices(Device(), R"("controls": [{"at": 1, "device": 13, "code": 320}],)"),
                  "site.json: config.controls[0].device: expected the data id of a configured device, got 13"},
        BadConfig{"ControlBeforeTheStart",
                  WithDevices(Device(), R"("controls": [{"at": -1, "device": 12, "code": 320}],)"),
                  "site.json: config.controls[0].at: expected seconds after the start (a number >= 0), got -1"},
        BadConfig{"ControlCodeText", WithDevices(Device(), R"("controls": [{"at": 1, "device": 12, "code": "320"}],)"),
                  "site.json: config.controls[0].code: expected an integer code, got \"320\""},
        BadConfig{"ControlTextNumber",
                  WithDevices(Device(), R"("controls": [{"at": 1, "device": 12, "code": 320, "text": 5}],)"),
                  "site.json: config.controls[0].text: expected a string, got 5"},
        BadConfig{"ControlUnknownField",
                  WithDevices(Device(), R"("controls": [{"at": 1, "device": 12, "code": 320, "after": 5}],)"),
                  "site.json: config.controls[0].after: unknown field (expected one of at, code, device, text)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConfigParse, ALongValueIsShownCutShort)
{
    const std::string longText(100, 'x');
    try {
        Parse(WithDevices(R"({"dataId": 12, "ip": "127.0.0.1", "port": ")" + longText + R"("})"));
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.substr(message.size() - 3), "...") << message;
        EXPECT_LT(message.size(), 200u) << message;
    }
}

TEST(ConfigFile, AMissingFileSaysItCannotBeRead)
{
    testkit::TempDir dir;
    const std::string path = dir.path("absent.json");
    try {
        LoadConfigFile(path);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": cannot be read (expected a JSON config file)");
    }
}

TEST(ConfigFile, TextThatIsNoJsonNamesLineAndColumn)
{
    testkit::TempDir dir;
    const std::string path = dir.write("broken.json", "{\"devices\": [\n  {\"dataId\": 12,,}\n]}\n");
    try {
        LoadConfigFile(path);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(path + ": not valid JSON (expected one JSON object):\n* Line 2, Column", 0), 0u)
            << message;
        EXPECT_NE(message.back(), '\n') << message;
    }
}

TEST(ConfigFile, RefusesADuplicateKeyAndTextAfterTheObject)
{
    testkit::TempDir dir;
    const std::string twice = dir.write("twice.json", R"({"period": 1, "period": 2, "devices": []})");
    EXPECT_THROW(LoadConfigFile(twice), ConfigError);
    const std::string extra = dir.write("extra.json", WithDevices(Device()) + " {}");
    EXPECT_THROW(LoadConfigFile(extra), ConfigError);
}

TEST(ConfigFile, RelativePathsAreTakenFromTheFilesFolder)
{
    testkit::TempDir dir;
    const std::string path =
        dir.write("site/devices.json", WithDevices(Device(), R"("plugin": "p.so", "workdir": "..",)"));
    const RunConfig config = LoadConfigFile(path);
    EXPECT_EQ(config.plugin, (dir.path() / "site" / "p.so").lexically_normal().string());
    EXPECT_EQ(config.workdir, dir.path().lexically_normal().string());
}

}  // namespace
}  // namespace devhost
