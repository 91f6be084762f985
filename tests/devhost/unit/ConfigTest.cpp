/*
 * Feeds config text to the reader in two ways and checks the resulting RunConfig or the exact
 * refusal. ParseConfig gets JSON that is already parsed, with a made-up file name and folder, so
 * field rules are tested without writing a file. LoadConfigFile gets a real path in a temporary
 * directory, which brings in the rules on reading, syntax, nesting and size. Device, WithDevices
 * and DeepSettings build the texts, so a row spells out little more than the member it is about.
 * Both refusal tables compare the whole message, so new wording in the reader has to be put in the
 * table as well.
 */
#include "config/Config.h"

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "common/Error.h"
#include "config/JsonFile.h"
#include "testsupport/JsonText.h"
#include "testkit/TempDir.h"

// The run config read in the process: every rule of devhost's manual, and the message that names
// the file, the field, what was expected and what came.
namespace devhost {
namespace {

using testsupport::ParseJson;

// "site.json" supplies the name at the front of the messages, and "/srv/site" the folder that
// relative paths start from.
RunConfig Parse(const std::string& text)
{
    return ParseConfig(ParseJson(text), "site.json", "/srv/site");
}

// Gives the smallest device the parser accepts, with the three required members. Extra members go
// in after the port, so they must begin with a comma, as in ', "socketId": 3'.
std::string Device(const std::string& members = "")
{
    return R"({"dataId": 12, "ip": "127.0.0.1", "port": 1502)" + members + "}";
}

// Here the extra members come before "devices", so they must end with a comma, the reverse of
// Device. The devices text may hold several objects joined by commas, or something that is no
// object at all, such as the 12 of the DeviceNotObject row.
std::string WithDevices(const std::string& devices, const std::string& members = "")
{
    return "{" + members + R"("devices": [)" + devices + "]}";
}

TEST(ConfigParse, TakesTheDefaultsOfTheManual)
{
    const RunConfig config = Parse(WithDevices(Device()));
    // An absent path has to stay empty. If it were joined to the config's folder like a relative
    // one, it would turn into that folder and no longer read as "not given".
    EXPECT_EQ(config.plugin, "");
    EXPECT_EQ(config.workdir, "");
    EXPECT_DOUBLE_EQ(config.periodSeconds, 1.0);
    // ASSERT and not EXPECT, because devices[0] on an empty vector would be undefined behaviour.
    ASSERT_EQ(config.devices.size(), 1u);
    const DeviceConfig& device = config.devices[0];
    EXPECT_EQ(device.dataId, 12u);
    EXPECT_EQ(device.ip, "127.0.0.1");
    EXPECT_EQ(device.port, 1502);
    EXPECT_EQ(device.socketId, -1);
    // Absent settings become an empty object, not null. Both checks are needed, since JsonCpp's
    // empty() is true for null as well.
    EXPECT_TRUE(device.settings.isObject());
    EXPECT_TRUE(device.settings.empty());
    EXPECT_TRUE(config.controls.empty());
}

// Uses the ends of the allowed ranges: 4294967295 is the largest data id, 65535 the highest port,
// and a control may come at second 0. Socket ids and control codes may be negative. Both controls
// name the one device, because a control for an id that is not configured is refused.
TEST(ConfigParse, TakesEveryFieldAndAnchorsRelativePathsAtTheFile)
{
    const RunConfig config = Parse(R"({"plugin": "../lib/p.so", "period": 0.25, "workdir": "./run",
        "devices": [{"dataId": 4294967295, "ip": "10.0.0.7", "port": 65535, "socketId": -7,
                     "settings": {"appSetting": {"b_mode": 5}}}],
        "controls": [{"at": 0, "device": 4294967295, "code": -320}, {"at": 2.5, "device": 4294967295, "code": 310,
                      "text": "{\"signal_id\":\"a\"}"}]})");
    // "/srv/site" joined with "../lib/p.so" gives "/srv/site/../lib/p.so", where the ".." removes
    // "site". The "./" of the workdir drops out in the same tidying.
    EXPECT_EQ(config.plugin, "/srv/lib/p.so");
    EXPECT_EQ(config.workdir, "/srv/site/run");
    EXPECT_DOUBLE_EQ(config.periodSeconds, 0.25);
    EXPECT_EQ(config.devices[0].dataId, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(config.devices[0].port, 65535);
    EXPECT_EQ(config.devices[0].socketId, -7);
    EXPECT_EQ(config.devices[0].settings["appSetting"]["b_mode"].asInt(), 5);
    ASSERT_EQ(config.controls.size(), 2u);
    EXPECT_EQ(config.controls[0].code, -320);
    // The first control has no "text", which is allowed and reads as an empty string.
    EXPECT_EQ(config.controls[0].text, "");
    EXPECT_DOUBLE_EQ(config.controls[1].atSeconds, 2.5);
    // This text happens to be JSON itself, but it is carried as a plain string: the outer escapes
    // are undone and the inner object is left unparsed.
    EXPECT_EQ(config.controls[1].text, "{\"signal_id\":\"a\"}");
}

// The config's folder plays no part once a path starts with a slash, yet the path is still tidied:
// "/opt//p/./x.so" loses the doubled slash and the dot, and "/w/" its trailing slash.
TEST(ConfigParse, AnAbsolutePathStaysAsItIsNormalised)
{
    const RunConfig config = Parse(WithDevices(Device(), R"("plugin": "/opt//p/./x.so", "workdir": "/w/",)"));
    EXPECT_EQ(config.plugin, "/opt/p/x.so");
    EXPECT_EQ(config.workdir, "/w");
}

// One refused config. The name becomes the suffix of the test's name, so it has to be unique in
// the table and made of letters, digits or underscores, as GoogleTest requires.
struct BadConfig {
    const char* name;
    std::string text;
    std::string message;  // the whole message
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// BadConfig. Without it a parameter would be printed as raw bytes.
void PrintTo(const BadConfig& c, std::ostream* out) { *out << c.name; }

class ConfigRefused : public ::testing::TestWithParam<BadConfig> {};

TEST_P(ConfigRefused, NamesTheFileTheFieldAndWhatWasExpected)
{
    try {
        Parse(GetParam().text);
        // FAIL records the failure and returns from the test, so an accepted config cannot pass
        // unnoticed.
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        // The std::string on the right makes this a comparison of characters, not of addresses.
        EXPECT_EQ(e.what(), GetParam().message);
        EXPECT_EQ(e.status(), tools::kExitUsage);
    }
}

// A missing required member is reported as "got null" with a word on what it is for, while a value
// of the wrong kind gets the plain type or range. Several limits are probed one step outside:
// 86401 seconds for the period, 4294967296 for a data id, 0 for a port. Numbers in quotes are not
// converted, so "1502" is no port. DuplicateId blames devices[1], the later of the two that claim
// 12. A field name with a line end is quoted and escaped, which keeps the message on one line.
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
                  "site.json: config.period: expected seconds between polls, from 0.001 (a millisecond) to 86400 (a day), "
                  "got 0"},
        BadConfig{"NegativePeriod", WithDevices(Device(), R"("period": -1,)"),
                  "site.json: config.period: expected seconds between polls, from 0.001 (a millisecond) to 86400 (a day), "
                  "got -1"},
        BadConfig{"PeriodOverADay", WithDevices(Device(), R"("period": 86401,)"),
                  "site.json: config.period: expected seconds between polls, from 0.001 (a millisecond) to 86400 (a day), "
                  "got 86401"},
        BadConfig{"PeriodTooShortToTell", WithDevices(Device(), R"("period": 1e-300,)"),
                  "site.json: config.period: expected seconds between polls, from 0.001 (a millisecond) to 86400 (a day), "
                  "got 1e-300"},
        BadConfig{"UnknownFieldWithALineEnd", WithDevices(Device(R"(, "set\nting": 1)")),
                  "site.json: config.devices[0].\"set\\nting\": unknown field (expected one of captured, dataId, ip, port, "
                  "settings, socketId)"},
        BadConfig{"DeviceNotObject", WithDevices("12"), "site.json: config.devices[0]: expected an object, got 12"},
        BadConfig{"UnknownDeviceField", WithDevices(Device(R"(, "adress": "x")")),
                  "site.json: config.devices[0].adress: unknown field (expected one of captured, dataId, ip, port, settings, "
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
        BadConfig{"CapturedNumber", WithDevices(Device(R"(, "captured": 502)")),
                  "site.json: config.devices[0].captured: expected a string, got 502"},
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
    // In quotes this value takes 102 characters after a lead-in of 69, so an uncut message would
    // be 171 long and end in a quote. Ending in three dots shows that the value was shortened.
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

// A config file that cannot be read, or whose text is not strictly one JSON value of bounded depth:
// one line with the file, the line and column where there is one, and the reason.
struct HostileFile {
    const char* name;
    // A function and not a ready path, because no directory exists yet when the table is built.
    // The test makes a fresh one for each row and passes it in.
    std::function<std::string(testkit::TempDir&)> make;  // returns the path
    // The temporary path is not known in advance, so the test puts it in front when it compares.
    std::string message;                                   // after the path
};

void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }

// The lambda keeps its own copy of the text, since it is called after this function has returned.
// Rows can share the name site.json because each is written to a directory of its own.
std::function<std::string(testkit::TempDir&)> Text(std::string text)
{
    return [text](testkit::TempDir& dir) { return dir.write("site.json", text); };
}

// A device whose settings hold arrays `levels` deep: the config's own object, "devices", the device and
// "settings" are four levels more.
std::string DeepSettings(std::size_t levels)
{
    // The text before the first array takes 79 characters, so array n opens at column 79 + n.
    // Opening and closing brackets match in number, which leaves the depth as the sole reason to
    // refuse such a file.
    return WithDevices(Device(R"(, "settings": {"x": )" + std::string(levels, '[') + std::string(levels, ']') + "}"));
}

class ConfigFileRefused : public ::testing::TestWithParam<HostileFile> {};

TEST_P(ConfigFileRefused, InOneLineWithThePlaceAndTheReason)
{
    testkit::TempDir dir;
    // Done outside the try block, so that trouble while writing the file is not mistaken for a
    // refusal by the reader.
    const std::string path = GetParam().make(dir);
    try {
        LoadConfigFile(path);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        // The reader must repeat the path just as it was passed in. The row holds what follows,
        // from the colon on.
        EXPECT_EQ(std::string(e.what()), path + GetParam().message);
        EXPECT_EQ(e.status(), tools::kExitUsage);
    }
}

// Lines and columns count from 1. In DuplicateKey the second "period" starts after 14 characters,
// hence 1:15. In TextAfterTheObject the object takes 62 characters and a space follows, hence
// 1:64. NestedOneLevelTooDeep has 61 arrays, 65 levels in all, and array 61 opens at column 79 +
// 61 = 140. A million arrays give the same column, because the first bracket over the limit is the
// one reported. TooLarge is a valid object padded with spaces, so its size alone is the reason.
// Files that cannot be read have no line or column.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFileRefused,
    ::testing::Values(
        HostileFile{"Missing", [](testkit::TempDir& dir) { return dir.path("absent.json"); },
                    ": cannot be read: No such file or directory (expected a JSON config file)"},
        HostileFile{"AFolder", [](testkit::TempDir& dir) { return dir.path(""); },
                    ": cannot be read: it is a folder (expected a JSON config file)"},
        HostileFile{"Empty", Text(""), ":1:1: not valid JSON: Syntax error: value, object or array expected."},
        HostileFile{"SyntaxError", Text("{\"devices\": [\n  {\"dataId\": 12,,}\n]}\n"),
                    ":2:17: not valid JSON: Missing '}' or object member name"},
        HostileFile{"TrailingCommaInArray", Text("{\"devices\": [\n" + Device() + ",\n]}"),
                    ":3:1: not valid JSON: Syntax error: value, object or array expected."},
        HostileFile{"TrailingCommaInObject", Text("{\"devices\": [" + Device() + "],\n}"),
                    ":2:1: not valid JSON: Missing '}' or object member name"},
        HostileFile{"LineComment", Text("// the site\n" + WithDevices(Device())),
                    ":1:1: not valid JSON: a comment (JSON has none)"},
        HostileFile{"BlockCommentInside", Text("{\n  /* the site */" + WithDevices(Device()).substr(1)),
                    ":2:3: not valid JSON: a comment (JSON has none)"},
        HostileFile{"SingleQuotes", Text("{'devices': []}"), ":1:2: not valid JSON: Missing '}' or object member name"},
        HostileFile{"NotANumber", Text(WithDevices(Device(), R"("period": NaN,)")),
                    ":1:12: not valid JSON: Syntax error: value, object or array expected."},
        HostileFile{"DuplicateKey", Text(R"({"period": 1, "period": 2, "devices": []})"),
                    ":1:15: not valid JSON: Duplicate key: 'period'"},
        HostileFile{"TextAfterTheObject", Text(WithDevices(Device()) + " {}"),
                    ":1:64: not valid JSON: Extra non-whitespace after JSON value."},
        HostileFile{"NestedOneLevelTooDeep", Text(DeepSettings(kMaxJsonNesting - 3)),
                    ":1:140: nested deeper than 64 levels of arrays and objects"},
        HostileFile{"NestedAMillionLevels", Text(DeepSettings(1000000)),
                    ":1:140: nested deeper than 64 levels of arrays and objects"},
        HostileFile{"TooLarge", Text(WithDevices(Device()) + std::string(kMaxJsonFileBytes, ' ')),
                    ": cannot be read: larger than 16 MiB (expected a JSON config file)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConfigFile, TakesTheDeepestNestingAllowedAndBracketsInsideStrings)
{
    testkit::TempDir dir;
    // 60 arrays and the four outer levels make exactly 64, the limit itself. One array more is the
    // NestedOneLevelTooDeep row.
    EXPECT_NO_THROW(LoadConfigFile(dir.write("deep.json", DeepSettings(kMaxJsonNesting - 4))));
    // Far more brackets than the limit, but inside a string they are no nesting. A depth count
    // that paid no heed to quotes would refuse this file.
    const std::string brackets(1000, '[');
    // The text ends in an escaped quote and a bracket. A scan that took the escaped quote for the
    // end of the string would read the bracket after it as structure.
    const RunConfig config = LoadConfigFile(dir.write(
        "text.json", WithDevices(Device(), R"("controls": [{"at": 1, "device": 12, "code": 310, "text": ")" +
                                               brackets + R"(\"]"}],)")));
    EXPECT_EQ(config.controls.at(0).text, brackets + "\"]");
}

TEST(ConfigFile, RelativePathsAreTakenFromTheFilesFolder)
{
    testkit::TempDir dir;
    // The file lies one folder down so that its own folder and the temporary directory differ:
    // "p.so" must land in "site", and ".." must climb from "site" to the directory above. This
    // also shows that the paths do not start from the process's current directory.
    const std::string path =
        dir.write("site/devices.json", WithDevices(Device(), R"("plugin": "p.so", "workdir": "..",)"));
    const RunConfig config = LoadConfigFile(path);
    EXPECT_EQ(config.plugin, (dir.path() / "site" / "p.so").lexically_normal().string());
    EXPECT_EQ(config.workdir, dir.path().lexically_normal().string());
}

}  // namespace
}  // namespace devhost
