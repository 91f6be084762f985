// run --summary-json: the members for healthy, failing and dropped devices agree with the printed
// summary; a file that would clash with another of the run's files is refused before anything is
// opened; the file is replaced whole at the end, or left as it was.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

namespace fs = std::filesystem;

// These ids are listed in ascending order in the config below, and the test reads entries 0, 1 and
// 2 of the summary in that order. The dropped device's id also has to match the name of its own
// ini file, 14.ini.
constexpr unsigned int kHealthy = 12;
constexpr unsigned int kFailing = 13;
constexpr unsigned int kDropped = 14;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error, so a vanished file shows up as a mismatch in the caller.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json::Value ReadJsonFile(const std::string& path)
{
    const std::string text = ReadText(path);
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    // newCharReader hands over a raw pointer that the caller owns, hence the unique_ptr.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // EXPECT and not ASSERT, because the ASSERT macros need a function returning void. After a
    // parse failure the caller still gets a value, and its own checks then fail too.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        << path << ": " << errors << "\n" << text;
    return value;
}

// Wall-clock time, because the result is compared with a stamp that another process wrote. A
// steady clock has no epoch in common with it.
long long UnixMsNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The printed "device N: R round(s) published, F failed poll(s) of P" lines, as {R, F, P} by device.
std::map<unsigned int, std::vector<long long>> PrintedCounts(const std::string& out)
{
    std::map<unsigned int, std::vector<long long>> counts;
    // The escaped parentheses match the literal "(s)"; the four plain groups capture the device,
    // R, F and P.
    const std::regex line(R"(device (\d+): (\d+) round\(s\) published, (\d+) failed poll\(s\) of (\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        // For example "device 12: 3 round(s) published, 1 failed poll(s) of 4" becomes counts[12]
        // = {3, 1, 4}. A second line for the same device would replace the first.
        counts[static_cast<unsigned int>(std::stoul((*it)[1]))] = {std::stoll((*it)[2]), std::stoll((*it)[3]), std::stoll((*it)[4])};
    }
    return counts;
}

// One run covers three devices with different fates. The loop checks what must hold for whichever
// device it is given, mainly agreement with the printed lines; the blocks after it check what is
// particular to each one.
TEST(DevhostSummaryJson, GivesEachDevicesPollsOutcomesTimesAndLastErrorAsPrinted)
{
    Workspace ws;
    auto healthy = StartSimulator(Ramp(1, 1));
    auto down = StartSimulator(Ramp(1, 1));
    // The failing device still accepts connections and answers, but with an exception at register
    // 60. That is why the checks below expect the outcome "exception" and not a timeout.
    down->setFault(fieldsim::Fault::ExceptionFrom, 60);
    ws.write("ini/rizodar7.ini", "[AI]\nreg50=0011001001,Supply voltage\n[ALARM]\ncomm=0012001001\n");
    ws.write("ini/14.ini", "[AI\nreg50=broken\n");  // InitSetting throws: the device is dropped
    // The dropped device shares the healthy one's port, so its broken ini file is the only thing
    // that sets it apart and a connection problem cannot be the cause.
    const std::string config = ws.write(
        "devices.json",
        ConfigText({{kHealthy, healthy->port()}, {kFailing, down->port()}, {kDropped, healthy->port()}}, ws.path(""), 0.05));

    // Taken on both sides of the run, so that the last error's stamp must fall between the two.
    const long long before = UnixMsNow();
    const Finished run = RunDevhost({"run", config, "--duration", "1", "--no-stdin", "--summary-json", ws.path("s.json")});
    const long long after = UnixMsNow();
    EXPECT_EQ(run.status, 1) << "the dropped device fails the run: " << run.err;

    const Json::Value summary = ReadJsonFile(ws.path("s.json"));
    EXPECT_EQ(summary["reason"].asString(), "duration of 1 s reached");
    EXPECT_GE(summary["seconds"].asDouble(), 1.0);
    const Json::Value& devices = summary["devices"];
    // ASSERT, because the blocks after the loop index the entries 0 to 2.
    ASSERT_EQ(devices.size(), 3u) << summary;
    const std::map<unsigned int, std::vector<long long>> printed = PrintedCounts(run.out);
    for (const Json::Value& device : devices) {
        const unsigned int id = device["dataId"].asUInt();
        SCOPED_TRACE("device " + std::to_string(id));
        // Must stop the test here: printed.at(id) below throws for an id that was not printed.
        ASSERT_EQ(printed.count(id), 1u) << run.out;
        // The order rounds, failed, polls is the one PrintedCounts stores. The outer parentheses
        // keep the macro from splitting its arguments at the commas inside the braces.
        EXPECT_EQ((std::vector<long long>{device["rounds"].asInt64(), device["failed"].asInt64(),
                                          device["polls"].asInt64()}),
                  printed.at(id));
        long long byOutcome = 0;
        for (const std::string& name : device["outcomes"].getMemberNames()) {
            byOutcome += device["outcomes"][name].asInt64();
        }
        EXPECT_EQ(byOutcome, device["polls"].asInt64()) << "every poll has one outcome";
        // A device that was never polled has no times to compare; its pollMs is null, as the
        // dropped device shows below.
        if (device["polls"].asInt64() > 0) {
            const Json::Value& times = device["pollMs"];
            EXPECT_GT(times["median"].asDouble(), 0);
            EXPECT_LE(times["median"].asDouble(), times["p95"].asDouble());
            EXPECT_LE(times["p95"].asDouble(), times["p99"].asDouble());
        }
    }

    const Json::Value& up = devices[0];
    EXPECT_EQ(up["dataId"].asUInt(), kHealthy);
    EXPECT_GE(up["rounds"].asInt64(), 1);
    // Each poll of this device has to end as published, so a single failed one breaks the
    // equality.
    EXPECT_EQ(up["outcomes"]["published"].asInt64(), up["polls"].asInt64());
    EXPECT_TRUE(up["lastError"].isNull());
    EXPECT_TRUE(up["dropped"].isNull());

    const Json::Value& failed = devices[1];
    EXPECT_EQ(failed["dataId"].asUInt(), kFailing);
    EXPECT_EQ(failed["rounds"].asInt64(), 0);
    EXPECT_GE(failed["polls"].asInt64(), 1);
    EXPECT_EQ(failed["outcomes"]["exception"].asInt64(), failed["polls"].asInt64());
    const Json::Value& error = failed["lastError"];
    EXPECT_EQ(error["outcome"].asString(), "exception");
    EXPECT_EQ(error["register"].asInt(), 60);
    EXPECT_EQ(error["exceptionCode"].asInt(), 4);
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the colon is left open.
    EXPECT_EQ(error["text"].asString().rfind("exception 4 SERVER DEVICE FAILURE at register 60: ", 0), 0u) << error;
    EXPECT_GE(error["t"].asInt64(), before);
    EXPECT_LE(error["t"].asInt64(), after);
    EXPECT_TRUE(failed["dropped"].isNull());

    const Json::Value& dropped = devices[2];
    EXPECT_EQ(dropped["dataId"].asUInt(), kDropped);
    // The device is dropped at InitSetting, before its first poll, yet it keeps its entry in the
    // summary with zero polls and a reason.
    EXPECT_EQ(dropped["polls"].asInt64(), 0);
    EXPECT_TRUE(dropped["pollMs"].isNull());
    EXPECT_EQ(dropped["dropped"].asString().rfind("InitSetting failed", 0), 0u) << dropped;
}

// A clash found before the run: nothing is opened, so the files named keep their content and the
// outputs that do not exist yet are not created.
struct RefusedCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold only characters
    // that GoogleTest accepts there.
    const char* name;
    // Prepares the workspace; returns the arguments after `run CONFIG`.
    std::function<std::vector<std::string>(const Workspace&, const std::string& config)> setUp;
    // A part of the expected error output, not the whole of it.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of as
// raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DevhostSummaryJsonRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DevhostSummaryJsonRefused, BeforeAnythingIsOpened)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{kHealthy, sim->port()}}, ws.path(""), 0.05));
    ws.write("old.json", "old\n");
    std::vector<std::string> args{"run", config, "--rounds", "1", "--no-stdin"};
    // Runs after old.json and the config are written, because some cases make links to old.json
    // and a hard link needs an existing target.
    for (const std::string& arg : GetParam().setUp(ws, config)) {
        args.push_back(arg);
    }
    // Kept from before the run, since one case names the config itself as the summary file.
    const std::string configText = ReadText(config);

    const Finished run = RunDevhost(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("devhost: plugin"), std::string::npos) << "the run did not start: " << run.out;
    EXPECT_EQ(ReadText(ws.path("old.json")), "old\n");
    EXPECT_EQ(ReadText(config), configText);
    // Two cases name new.out as an output, one as the report and one as the journal. It would
    // exist had either been opened before the refusal.
    EXPECT_FALSE(fs::exists(ws.path("new.out")));
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, DevhostSummaryJsonRefused,
    ::testing::Values(
        // Two names of one file: the journal would be truncated over the summary's old content.
        RefusedCase{"JournalIsAHardLinkToIt",
                    [](const Workspace& ws, const std::string&) {
                        // The two paths have nothing in common as text; only the identity of the
                        // file on disk shows the clash.
                        fs::create_hard_link(ws.path("old.json"), ws.path("journal.jsonl"));
                        return std::vector<std::string>{"--journal", ws.path("journal.jsonl"), "--summary-json",
                                                        ws.path("old.json")};
                    },
                    "--summary-json and --journal name the same file"},
        RefusedCase{"HistoryThroughASymbolicLink",
                    [](const Workspace& ws, const std::string&) {
                        // Here one name leads to the other, so the link has to be followed before
                        // the two are compared.
                        fs::create_symlink(ws.path("old.json"), ws.path("link.json"));
                        return std::vector<std::string>{"--history", ws.path("old.json"), "--summary-json",
                                                        ws.path("link.json")};
                    },
                    "--summary-json and --history name the same file"},
        RefusedCase{"TheConfig",
                    [](const Workspace&, const std::string& config) {
                        return std::vector<std::string>{"--summary-json", config};
                    },
                    "--summary-json and the config name the same file"},
        RefusedCase{"ReportNotYetWritten",
                    [](const Workspace& ws, const std::string&) {
                        // Neither name exists yet, so there is no file on disk to compare and the
                        // clash must come from the paths alone.
                        return std::vector<std::string>{"--report", ws.path("new.out"), "--summary-json",
                                                        ws.path("new.out")};
                    },
                    "--summary-json and --report name the same file"},
        RefusedCase{"StandardOutput",
                    [](const Workspace&, const std::string&) {
                        return std::vector<std::string>{"--summary-json", "-"};
                    },
                    "--summary-json -: standard output carries the run's lines"},
        RefusedCase{"MissingFolder",
                    [](const Workspace& ws, const std::string&) {
                        // The journal's path is usable and only the summary's folder is missing,
                        // so this also shows that the summary is checked before the journal is
                        // created.
                        return std::vector<std::string>{"--journal", ws.path("new.out"), "--summary-json",
                                                        ws.path("no-such-dir/s.json")};
                    },
                    "no-such-dir does not exist"},
        RefusedCase{"AFolder",
                    [](const Workspace& ws, const std::string&) {
                        // An empty relative name gives the workspace folder itself.
                        return std::vector<std::string>{"--summary-json", ws.path("")};
                    },
                    "is a folder"}),
    [](const auto& param) { return std::string(param.param.name); });

// Waits for the run to publish twice, then sends `sig`; returns the exit status.
int StopAfterTwoRounds(const std::vector<std::string>& args, int sig)
{
    // The checks here do not return early, so the child is signalled and waited for even when the
    // expected output never came.
    auto child = StartDevhost(args);
    EXPECT_TRUE(child->waitForOutput("record 5156", 2, kRunTimeout)) << child->out() << child->err();
    child->signal(sig);
    const std::optional<int> status = child->waitExit(kRunTimeout);
    EXPECT_TRUE(status.has_value());
    // -1 stands for a child that did not exit in time; it equals neither status the callers
    // expect.
    return status.value_or(-1);
}

TEST(DevhostSummaryJson, AKilledRunLeavesTheOldFileWholeAndAStoppedRunReplacesIt)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{kHealthy, sim->port()}}, ws.path(""), 0.05));
    // The summary gets a folder of its own, so that counting the entries there reveals a leftover
    // temporary file.
    const std::string path = ws.write("out/s.json", "old\n");
    const std::vector<std::string> args{"run", config, "--no-stdin", "--summary-json", path};

    // SIGKILL cannot be caught, so the run has no chance to tidy up. The status is 128 + 9 = 137.
    EXPECT_EQ(StopAfterTwoRounds(args, SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(ReadText(path), "old\n");
    // A default-constructed directory_iterator is the end, so the distance is the number of
    // entries: 1 means s.json alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(ws.path("out")), fs::directory_iterator()), 1)
        << "nothing beside the file";

    EXPECT_EQ(StopAfterTwoRounds(args, SIGTERM), 0);
    const Json::Value summary = ReadJsonFile(path);
    EXPECT_EQ(summary["reason"].asString(), "stopped by SIGTERM");
    // Two records were seen before the signal, so the summary must count at least two rounds.
    EXPECT_GE(summary["devices"][0]["rounds"].asInt64(), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(ws.path("out")), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST(DevhostSummaryJson, AFolderGoneByTheEndFailsTheRun)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{kHealthy, sim->port()}}, ws.path(""), 0.05));
    // The folder has to exist at the start, or the run would be refused with status 2 as in the
    // MissingFolder case.
    fs::create_directories(ws.path("out"));
    auto child = StartDevhost({"run", config, "--no-stdin", "--summary-json", ws.path("out/s.json")});
    // Output from a published round proves that the startup checks are over, so removing the
    // folder now can only affect the write at the end.
    ASSERT_TRUE(child->waitForOutput("record 5156", 1, kRunTimeout)) << child->err();
    // fs::remove deletes only an empty folder and throws otherwise, so this also fails if the run
    // had already put a file there.
    fs::remove(ws.path("out"));
    child->signal(SIGTERM);
    // The same signal gives status 0 when the summary can be written. Comparing optionals makes a
    // child that never exits fail as well.
    EXPECT_EQ(child->waitExit(kRunTimeout), std::optional<int>(1));
    const std::string out = child->out();
    EXPECT_NE(out.find("summary JSON " + ws.path("out/s.json") + ": cannot be written: cannot create a temporary file"),
              std::string::npos)
        << out << child->err();
    EXPECT_NE(out.find("/out: No such file or directory"), std::string::npos) << out;
}

}  // namespace
}  // namespace devhost_test
