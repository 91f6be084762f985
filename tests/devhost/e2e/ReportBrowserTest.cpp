// The HTML report opened in headless Chromium, as a person opens the file: the charts render (one
// set per device, with ink on them), the summary equals what this test computes from the journal,
// the events show their texts, and the page fetches nothing. Screenshots land in the build folder.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "Harness.h"

namespace devhost_test {
namespace {

namespace fs = std::filesystem;

const char* const kChromium = "/usr/bin/chromium";
constexpr auto kBrowserTimeout = std::chrono::seconds(120);

// Chromium on its own fresh profile, with every background fetch it would make switched off.
std::vector<std::string> ChromiumArgs(const Workspace& ws, const std::string& profile)
{
    fs::create_directories(ws.path(profile));
    std::vector<std::string> args{kChromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + ws.path(profile),
                                  "--virtual-time-budget=15000"};
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0) {
        args.emplace_back("--no-sandbox");
    }
    return args;
}

std::string RunChromium(std::vector<std::string> args, const std::string& page)
{
    args.push_back("file://" + page);
    ChildProcess browser(args);
    browser.closeStdin();
    const auto status = browser.waitExit(kBrowserTimeout);
    EXPECT_EQ(status, std::optional<int>(0)) << browser.err();
    return browser.out();
}

// The page's document after its scripts ran.
std::string DumpDom(const Workspace& ws, const std::string& page)
{
    auto args = ChromiumArgs(ws, "profile-dom");
    args.emplace_back("--dump-dom");
    return RunChromium(args, page);
}

void Screenshot(const Workspace& ws, const std::string& page, const std::string& png)
{
    fs::create_directories(fs::path(png).parent_path());
    auto args = ChromiumArgs(ws, "profile-shot");
    args.insert(args.end(), {"--hide-scrollbars", "--window-size=1400,1600", "--screenshot=" + png});
    RunChromium(args, page);
    EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 10000u) << png;
}

std::string ArtifactPath(const std::string& name)
{
    return (fs::path(DEVHOST_TEST_ARTIFACTS) / name).string();
}

// The value of `name` in the first tag of `dom` that matches `tag` (a regex for the whole tag).
std::string Attribute(const std::string& tagText, const std::string& name)
{
    std::smatch match;
    if (std::regex_search(tagText, match, std::regex("\\s" + name + "=\"([^\"]*)\""))) {
        return match[1];
    }
    return "";
}

std::vector<std::string> Tags(const std::string& dom, const std::string& pattern)
{
    std::vector<std::string> tags;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), re); it != std::sregex_iterator(); ++it) {
        tags.push_back(it->str());
    }
    return tags;
}

// What the summary row of a device must say, computed here from the journal and the database.
struct Expected {
    std::size_t polls = 0;
    std::size_t published = 0;
    std::map<std::string, std::size_t> notPublished;
    std::vector<double> ms;
    std::size_t records = 0;
    long long firstRecord = 0;
    long long lastRecord = 0;
};

struct StoredRow {
    unsigned int device;
    long long t;
    std::string hex;
};

std::vector<StoredRow> ReadRows(const std::string& path)
{
    std::vector<StoredRow> rows;
    for (const HistoryRow& row : ReadHistory(path)) {
        rows.push_back({row.device, row.t, Hex(row.data)});
    }
    return rows;
}

std::map<unsigned int, Expected> ExpectedSummaries(const std::vector<Json::Value>& journal,
                                                   const std::vector<StoredRow>& history)
{
    std::map<unsigned int, Expected> expected;
    std::map<unsigned int, std::vector<long long>> recordTimes;
    std::set<std::tuple<unsigned int, long long, std::string>> saved;
    for (const Json::Value& line : journal) {
        const unsigned int device = line["device"].asUInt();
        const std::string call = line["call"].asString();
        if (call == "poll") {
            Expected& e = expected[device];
            ++e.polls;
            // Journals from before polls carried an outcome say only whether the poll published.
            const std::string outcome = line.isMember("outcome") ? line["outcome"].asString()
                                        : line["published"].asBool() ? "published"
                                                                      : "not-published";
            if (outcome == "published") {
                ++e.published;
            } else {
                ++e.notPublished[outcome];
            }
            // The poll time to the microsecond where the journal has it, whole milliseconds otherwise.
            e.ms.push_back(line.isMember("pollMs") ? line["pollMs"].asDouble() : line["ms"].asDouble());
        } else if (call == "SendSP" && line["hex"].asString().size() == 126) {
            recordTimes[device].push_back(line["t"].asInt64());
        } else if (call == "SaveDeviceHistory") {
            saved.insert({device, line["t"].asInt64(), line["hex"].asString()});
        }
    }
    for (const StoredRow& row : history) {
        if (row.hex.size() == 126 && saved.count({row.device, row.t, row.hex}) == 0) {
            recordTimes[row.device].push_back(row.t);
        }
    }
    for (auto& [device, times] : recordTimes) {
        Expected& e = expected[device];
        e.records = times.size();
        e.firstRecord = *std::min_element(times.begin(), times.end());
        e.lastRecord = *std::max_element(times.begin(), times.end());
    }
    return expected;
}

double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double P95Of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// What lies between the end of the first tag that starts with `tagStart` (at or after `from`) and the
// next `end`; `from` moves past it. Found by plain search: a regex's lazy repeat over a page takes a
// stack frame per character, more than a sanitized build's stack holds.
std::optional<std::string> Inside(const std::string& text, const std::string& tagStart, const std::string& end,
                                  std::size_t& from)
{
    const std::size_t tag = text.find(tagStart, from);
    const std::size_t open = tag == std::string::npos ? tag : text.find('>', tag);
    const std::size_t close = open == std::string::npos ? open : text.find(end, open + 1);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    from = close + end.size();
    return text.substr(open + 1, close - open - 1);
}

std::string SummaryRow(const std::string& dom, unsigned int device)
{
    std::size_t from = 0;
    return Inside(dom, "<tr data-device=\"" + std::to_string(device) + "\"", "</tr>", from).value_or("");
}

std::string Field(const std::string& row, const std::string& field)
{
    const auto tags = Tags(row, "<td data-field=\"" + field + "\"[^>]*>");
    return tags.empty() ? "(none)" : Attribute(tags[0], "data-value");
}

void ExpectSummary(const std::string& dom, unsigned int device, const Expected& e)
{
    SCOPED_TRACE("device " + std::to_string(device));
    const std::string row = SummaryRow(dom, device);
    ASSERT_FALSE(row.empty()) << "no summary row";
    EXPECT_EQ(Field(row, "polls"), std::to_string(e.polls));
    EXPECT_EQ(Field(row, "rounds"), std::to_string(e.published));
    EXPECT_EQ(Field(row, "not-published"), std::to_string(e.polls - e.published));
    const auto polls = [&e](const char* outcome) {
        return e.notPublished.count(outcome) ? e.notPublished.at(outcome) : 0;
    };
    const auto failures = e.polls - e.published - polls("held-off") - polls("not-configured");
    EXPECT_EQ(Field(row, "failures"), std::to_string(failures)) << "held-off and not-configured are no failures";
    std::map<std::string, std::size_t> shown;
    for (const std::string& span : Tags(row, "<span class=\"outcome\"[^>]*>")) {
        shown[Attribute(span, "data-outcome")] = std::stoul(Attribute(span, "data-value"));
    }
    EXPECT_EQ(shown, e.notPublished);
    if (!e.ms.empty()) {
        EXPECT_DOUBLE_EQ(std::stod(Field(row, "median-ms")), MedianOf(e.ms));
        EXPECT_DOUBLE_EQ(std::stod(Field(row, "p95-ms")), P95Of(e.ms));
    }
    EXPECT_EQ(Field(row, "records"), std::to_string(e.records));
    if (e.records > 0) {
        EXPECT_EQ(Field(row, "first-record"), std::to_string(e.firstRecord));
        EXPECT_EQ(Field(row, "last-record"), std::to_string(e.lastRecord));
    }
}

// The three charts of a device: each rendered, with the points handed to it and the ink they left.
struct ChartState {
    std::string kind;
    long points = 0;
    long ink = 0;
    bool rendered = false;
};

std::map<std::string, ChartState> Charts(const std::string& dom, unsigned int device)
{
    std::map<std::string, ChartState> charts;
    for (const std::string& tag : Tags(dom, "<div class=\"chart [^\"]*\"[^>]*>")) {
        if (Attribute(tag, "data-device") != std::to_string(device)) {
            continue;
        }
        ChartState state;
        state.kind = Attribute(tag, "data-chart");
        state.rendered = Attribute(tag, "data-rendered") == "true";
        state.points = Attribute(tag, "data-points").empty() ? -1 : std::stol(Attribute(tag, "data-points"));
        state.ink = Attribute(tag, "data-ink").empty() ? -1 : std::stol(Attribute(tag, "data-ink"));
        charts[state.kind] = state;
    }
    return charts;
}

// The failure spells listed in a device's section: per row, each cell's data-value (or its text
// where it has none), by data-field.
std::vector<std::map<std::string, std::string>> Spells(const std::string& dom, unsigned int device)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::size_t at = 0;
    const std::optional<std::string> section =
        Inside(dom, "<section class=\"device\" id=\"device-" + std::to_string(device) + "\"", "</section>", at);
    if (!section) {
        return rows;
    }
    const std::regex cellRe("<td data-field=\"([^\"]*)\"(?: data-value=\"([^\"]*)\")?>([^<]*)</td>");
    std::size_t from = 0;
    while (const std::optional<std::string> row = Inside(*section, "<tr class=\"spell\"", "</tr>", from)) {
        const std::string& cells = *row;
        std::map<std::string, std::string> fields;
        for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cellRe); c != std::sregex_iterator(); ++c) {
            fields[(*c)[1]] = (*c)[2].matched ? (*c)[2].str() : (*c)[3].str();
        }
        rows.push_back(fields);
    }
    return rows;
}

// Nothing fetched and nothing the page's policy had to block.
void ExpectNoNetwork(const std::string& dom)
{
    const auto probe = Tags(dom, "<div id=\"probe\"[^>]*>");
    ASSERT_EQ(probe.size(), 1u) << "the page's script did not run";
    EXPECT_EQ(Attribute(probe[0], "data-resource-entries"), "0") << probe[0];
    EXPECT_EQ(Attribute(probe[0], "data-csp-violations"), "0") << probe[0];
    EXPECT_EQ(Attribute(Tags(dom, "<body[^>]*>")[0], "data-report-ready"), "true");
}

class DevhostReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kChromium)) {
            GTEST_SKIP() << kChromium << " not found: install Debian's chromium (scripts/setup.sh) to run the "
                         << "browser tests";
        }
    }

    std::string report(const std::vector<std::string>& extra, const std::string& name)
    {
        const std::string page = ArtifactPath(name);
        fs::create_directories(fs::path(page).parent_path());
        std::vector<std::string> args{"report", journal};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", page});
        const Finished run = RunDevhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return page;
    }

    Workspace ws;
    std::string journal = ws.path("journal.jsonl");
};

// The journal's valid lines: objects with "t", "device" and "call", and polls with "published"
// and "ms", as the README describes them; the rest are the lines the report counts as invalid.
std::vector<Json::Value> ReadJournalLenient(const std::string& path)
{
    std::vector<Json::Value> lines;
    std::ifstream in(path);
    std::string text;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, text)) {
        Json::Value line;
        if (!reader->parse(text.data(), text.data() + text.size(), &line, nullptr) || !line.isObject() ||
            !line["t"].isIntegral() || !line["device"].isUInt() || !line["call"].isString()) {
            continue;
        }
        if (line["call"].asString() == "poll" && (!line["published"].isBool() || !line["ms"].isNumeric())) {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

void Append(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::app) << text;
}

TEST_F(DevhostReportInBrowser, RealRunShowsEachDevicesChartsSummaryAndEvents)
{
    // Device 12 publishes moving values until a control holds its polling off; device 13's field
    // device answers every request from register 60 with an exception.
    auto healthy = StartSimulator(Ramp(100, 10), true);
    auto failing = StartSimulator(Ramp(7, 3));
    failing->setFault(fieldsim::Fault::ExceptionFrom, 60);
    const std::string db = ws.path("history.db");
    const std::string seed = ws.write("seed.json", ConfigText({{12, healthy->port()}}, ws.path(""), 0.05));
    ASSERT_EQ(RunDevhost({"run", seed, "--rounds", "1", "--history", db, "--no-stdin"}).status, 0);
    const std::string config =
        ws.write("devices.json", ConfigText({{12, healthy->port()}, {13, failing->port()}}, ws.path(""), 0.05,
                                            "\"controls\": [{\"at\": 0.6, \"device\": 12, \"code\": 320, "
                                            "\"text\": \"{\\\"signal_id\\\":\\\"0011001001\\\"}\"}]"));
    const Finished run =
        RunDevhost({"run", config, "--duration", "1.5", "--journal", journal, "--history", db, "--resume", "--no-stdin"});
    ASSERT_EQ(run.status, 0) << run.err;

    // The plugin raises no alarms against the simulator; these lines stand for a device that does.
    const auto recorded = ReadJournal(journal);
    ASSERT_FALSE(recorded.empty());
    const long long t = recorded.back()["t"].asInt64() - 200;
    const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";
    Append(journal,
           "{\"t\":" + std::to_string(t) + ",\"device\":12,\"call\":\"CheckThresholdBool\",\"level\":2,"
           "\"name\":\"柜内温度\",\"alarmId\":\"0012003001001\",\"value\":\"55.5\","
           "\"desc\":\"当前值55.5高于阈值:50 " + hostile + "\",\"state\":true,\"n\":1}\n"
           "this line is no JSON\n"
           "{\"t\":" + std::to_string(t + 100) + ",\"device\":12,\"call\":\"CheckThresholdBool\",\"level\":2,"
           "\"name\":\"柜内温度\",\"alarmId\":\"0012003001001\",\"value\":\"41\",\"desc\":\"\",\"state\":false,\"n\":1}\n"
           "{\"t\":" + std::to_string(t + 150) + ",\"device\":13,\"call\":\"CheckAOReport\",\"signalId\":\"0011002001\","
           "\"value\":23.5}\n"
           "{\"t\":1,\"device\":\"thirteen\",\"call\":\"poll\"}\n");
    const auto lines = ReadJournalLenient(journal);
    const auto expected = ExpectedSummaries(lines, ReadRows(db));
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_GT(expected.at(12).published, 0u);
    ASSERT_GT(expected.at(13).notPublished.size(), 0u);

    const std::string page = report({"--history", db}, "report-real-run.html");
    const std::string dom = DumpDom(ws, page);
    ExpectNoNetwork(dom);
    EXPECT_EQ(Attribute(Tags(dom, "<body[^>]*>")[0], "data-charts"), "6");
    for (const auto& [device, e] : expected) {
        ExpectSummary(dom, device, e);
        const auto charts = Charts(dom, device);
        ASSERT_EQ(charts.size(), 3u) << "device " << device;
        for (const auto& [kind, chart] : charts) {
            EXPECT_TRUE(chart.rendered) << device << " " << kind;
        }
        EXPECT_GT(charts.at("timeline").points, 0) << device;
        EXPECT_GT(charts.at("timeline").ink, 0) << device << ": outcomes drawn";
        EXPECT_GT(charts.at("polltime").ink, 0) << device << ": poll times drawn";
    }
    EXPECT_GT(Charts(dom, 12).at("registers").ink, 0) << "device 12's values drawn";
    EXPECT_EQ(Charts(dom, 13).at("registers").points, 0) << "device 13 never published";
    EXPECT_EQ(Attribute(Tags(dom, "<span id=\"invalid-lines\"[^>]*>")[0], "data-value"), "2");
    // Why device 13 failed, in the page's text: its spell of exceptions at register 60, and its
    // state, first in the summary.
    EXPECT_EQ(Attribute(Tags(dom, "<tr data-device=\"[0-9]+\"[^>]*>")[0], "data-device"), "13");
    EXPECT_EQ(Attribute(Tags(dom, "<tr data-device=\"13\"[^>]*>")[0], "data-state"), "failing");
    EXPECT_EQ(Attribute(Tags(dom, "<tr data-device=\"12\"[^>]*>")[0], "data-state"), "healthy");
    const auto spells = Spells(dom, 13);
    ASSERT_EQ(spells.size(), 1u) << "one fault all along";
    EXPECT_EQ(spells[0].at("outcome"), "exception");
    EXPECT_EQ(spells[0].at("register"), "60");
    EXPECT_EQ(spells[0].at("exception"), "4");
    EXPECT_EQ(spells[0].at("polls"), std::to_string(expected.at(13).polls));
    EXPECT_NE(SummaryRow(dom, 13).find("SERVER DEVICE FAILURE"), std::string::npos) << "the last error";

    // Every event in the table, with its text, and device 13's spell of failed polls; the hostile
    // text stays text.
    const auto rows = Tags(dom, "<tr data-kind=\"[^\"]*\"[^>]*>");
    std::map<std::string, int> kinds;
    for (const std::string& row : rows) {
        ++kinds[Attribute(row, "data-kind")];
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"alarm raised", 1},
                                                 {"alarm cleared", 1},
                                                 {"AO report", 1},
                                                 {"control", 1},
                                                 {"cache load", 1},
                                                 {"polls failed", 1}}));
    EXPECT_NE(dom.find("当前值55.5高于阈值:50 &lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x"),
              std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(CountOf(dom, "<script"), 3);

    const std::string png = ArtifactPath("report-real-run.png");
    Screenshot(ws, page, png);
    std::cout << "screenshot: " << png << "\n";
}

// 100,000 polls of one device in today's journal format, with every kind of outcome.
std::string SyntheticJournal(std::size_t polls)
{
    const char* const failures[] = {"refused", "connect-timeout", "no-reply", "exception", "closed", "bad-reply"};
    std::string text;
    long long t = 1797600000000;
    for (std::size_t i = 0; i < polls; ++i) {
        t += 1000;
        std::string outcome = "published";
        if (i % 97 == 5) {
            outcome = "held-off";
        } else if (i % 23 == 3) {
            outcome = failures[(i / 23) % 6];
        }
        const int ms = static_cast<int>((i * 7919) % 41);
        if (outcome == "published") {
            fieldsim::RegisterValues regs{};
            for (std::size_t r = 0; r < regs.size(); ++r) {
                regs[r] = static_cast<std::uint16_t>((i / 10 + r * 1000 + (i % 60) * r) % 65536);
            }
            text += "{\"t\":" + std::to_string(t) + ",\"device\":21,\"call\":\"SendSP\",\"hex\":\"" +
                    Hex(MakeRecord(21, regs, 2026, 12, 18, 0, 0, 0)) + "\",\"id\":5156,\"len\":63,\"urgent\":false}\n";
        }
        text += "{\"t\":" + std::to_string(t) + ",\"device\":21,\"call\":\"poll\",\"ms\":" + std::to_string(ms) +
                ",\"outcome\":\"" + outcome + "\",\"published\":" + (outcome == "published" ? "true" : "false") +
                ",\"result\":0" + (outcome == "no-reply" ? ",\"register\":60" : "") + "}\n";
        if (i % 10000 == 0) {
            text += "{\"t\":" + std::to_string(t) + ",\"device\":21,\"call\":\"CheckThresholdBool\",\"level\":1,"
                    "\"name\":\"输出电流\",\"alarmId\":\"0012001001003\",\"value\":\"9\",\"desc\":\"当前值9低于阈值:10\","
                    "\"state\":" + ((i / 10000) % 2 ? "false" : "true") + ",\"n\":1}\n";
        }
    }
    return text;
}

TEST_F(DevhostReportInBrowser, HundredThousandRecordsStayDecimatedAndCountedInFull)
{
    constexpr std::size_t kPolls = 100000;
    std::ofstream(journal) << SyntheticJournal(kPolls);
    const std::string page = report({}, "report-100k.html");
    // Every poll's data is in the page, compactly (about 60 bytes a poll).
    EXPECT_LT(fs::file_size(page), 20u * 1024 * 1024);

    const std::string dom = DumpDom(ws, page);
    ExpectNoNetwork(dom);
    const auto expected = ExpectedSummaries(ReadJournalLenient(journal), {});
    ASSERT_EQ(expected.at(21).polls, kPolls);
    ASSERT_EQ(expected.at(21).notPublished.size(), 7u);
    ExpectSummary(dom, 21, expected.at(21));
    const auto charts = Charts(dom, 21);
    ASSERT_EQ(charts.size(), 3u);
    for (const auto& [kind, chart] : charts) {
        EXPECT_TRUE(chart.rendered) << kind;
        EXPECT_GT(chart.ink, 0) << kind;
        // A few points per pixel column, not one per record.
        EXPECT_GT(chart.points, 0) << kind;
        EXPECT_LT(chart.points, 40000) << kind;
    }
    Screenshot(ws, page, ArtifactPath("report-100k.png"));
}

// A copy of `page` without its Content-Security-Policy and with `script` run after the page's own,
// so a test can act as a user on it (the policy would rightly refuse a script it does not know).
std::string WithTestScript(const std::string& page, const std::string& copy, const std::string& script)
{
    std::ifstream in(page, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string html = std::regex_replace(text.str(), std::regex("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"), "");
    const std::size_t end = html.rfind("</body>");
    html.insert(end, "<script>" + script + "</script>");
    std::ofstream(copy, std::ios::binary) << html;
    return copy;
}

TEST_F(DevhostReportInBrowser, ZoomPanAndRegisterPickingMoveAllChartsOfTheDevice)
{
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        const long long t = 1797600000000 + 1000LL * i;
        fieldsim::RegisterValues regs = Ramp(100, 1);
        regs[0] = static_cast<std::uint16_t>(i);
        text += "{\"t\":" + std::to_string(t) + ",\"device\":31,\"call\":\"SendSP\",\"hex\":\"" +
                Hex(MakeRecord(31, regs, 2026, 12, 18, 0, 0, 0)) + "\"}\n{\"t\":" + std::to_string(t) +
                ",\"device\":31,\"call\":\"poll\",\"ms\":" + std::to_string(i % 7) + ",\"published\":true}\n";
    }
    std::ofstream(journal) << text;
    const std::string page = report({}, "report-zoom.html");
    // Each step: the device's view, every chart's x range, and the register chart's point count.
    const std::string script = R"js(
      var section = document.getElementById('device-31'), steps = [];
      var canvases = section.querySelectorAll('canvas');
      function record(name) {
        var ranges = Array.prototype.map.call(canvases, function (c) {
          var x = Chart.getChart(c).scales.x; return Math.round(x.min) + ',' + Math.round(x.max); });
        steps.push(name + '=' + section.getAttribute('data-view') + ';' + ranges.join(';') + ';' +
                   section.querySelector('.chart.registers').getAttribute('data-points'));
      }
      var buttons = section.querySelectorAll('.toolbar button');
      record('start');
      buttons[2].click(); record('zoomin');
      buttons[1].click(); record('panright');
      var canvas = section.querySelector('.chart.registers canvas'), box = canvas.getBoundingClientRect();
      ['mousedown', 'mousemove', 'mouseup'].forEach(function (type, k) {
        canvas.dispatchEvent(new MouseEvent(type, { clientX: box.left + (k ? 400 : 300), clientY: box.top + 100, bubbles: true }));
      });
      record('drag');
      section.querySelector('input[data-register="51"]').click(); record('pick');
      buttons[4].click(); record('reset');
      document.body.setAttribute('data-steps', steps.join(' '));
    )js";
    const std::string dom = DumpDom(ws, WithTestScript(page, ws.path("zoom-test.html"), script));
    const std::string steps = Attribute(Tags(dom, "<body[^>]*>")[0], "data-steps");
    ASSERT_FALSE(steps.empty()) << "the test script did not run";

    struct Step {
        double x0, x1;
        long points;
    };
    std::map<std::string, Step> seen;
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
        const std::string name = step.substr(0, step.find('='));
        std::vector<std::string> parts;
        std::istringstream fields(step.substr(name.size() + 1));
        std::string part;
        while (std::getline(fields, part, ';')) {
            parts.push_back(part);
        }
        ASSERT_EQ(parts.size(), 5u) << step;
        for (std::size_t chart = 1; chart <= 3; ++chart) {
            EXPECT_EQ(parts[chart], parts[0]) << name << ": every chart shows the device's view";
        }
        const std::size_t comma = parts[0].find(',');
        seen[name] = Step{std::stod(parts[0].substr(0, comma)), std::stod(parts[0].substr(comma + 1)),
                          std::stol(parts[4])};
    }
    ASSERT_EQ(seen.size(), 6u) << steps;
    const double first = 1797600000000.0;
    const double last = first + 5000 * 1000.0;  // the last record, at 4999 s, holds for one period
    EXPECT_EQ(seen["start"].x0, first);
    EXPECT_EQ(seen["start"].x1, last);
    EXPECT_NEAR(seen["zoomin"].x1 - seen["zoomin"].x0, (last - first) / 2, 2);
    EXPECT_NEAR((seen["zoomin"].x0 + seen["zoomin"].x1) / 2, (first + last) / 2, 2);
    EXPECT_GT(seen["panright"].x0, seen["zoomin"].x0);
    EXPECT_NEAR(seen["panright"].x1 - seen["panright"].x0, seen["zoomin"].x1 - seen["zoomin"].x0, 2);
    EXPECT_LT(seen["drag"].x1 - seen["drag"].x0, (seen["panright"].x1 - seen["panright"].x0) / 4);
    EXPECT_GE(seen["drag"].x0, seen["panright"].x0);
    EXPECT_LE(seen["drag"].x1, seen["panright"].x1);
    EXPECT_LT(seen["drag"].points, seen["start"].points) << "a narrower view holds fewer records";
    EXPECT_GT(seen["pick"].points, seen["drag"].points) << "r51 added to the plot";
    EXPECT_EQ(seen["reset"].x0, first);
    EXPECT_EQ(seen["reset"].x1, last);
}

// The cells of the events table's rows of failed polls, by data-field, in the table's order.
std::vector<std::map<std::string, std::string>> FailedPollRows(const std::string& dom)
{
    std::vector<std::map<std::string, std::string>> rows;
    const std::regex cellRe("<td data-field=\"([^\"]*)\"[^>]*>([^<]*)</td>");
    std::size_t from = 0;
    while (const std::optional<std::string> row = Inside(dom, "<tr data-kind=\"polls failed\"", "</tr>", from)) {
        std::map<std::string, std::string> fields;
        for (auto c = std::sregex_iterator(row->begin(), row->end(), cellRe); c != std::sregex_iterator(); ++c) {
            fields[(*c)[1]] = (*c)[2];
        }
        rows.push_back(fields);
    }
    return rows;
}

// A run whose workdir holds a signal-ID file naming registers 50 and 52: the journal carries the
// names once per device and the page labels those registers with them; device 13 fails every poll
// at register 60, and its spell is an event row between an alarm raised before it and cleared after;
// the summary sorts by the column clicked.
TEST_F(DevhostReportInBrowser, SignalNamesLabelRegistersFailuresAreEventsAndTheSummarySorts)
{
    ws.write("ini/rizodar7.ini",
             "[AI]\nreg50=0011001001,Supply voltage\nreg52=0011003001,Output current\nvoltage=0011009001,Not a "
             "register\n[ALARM]\ncomm=0012001001,Communication lost\n");
    auto healthy = StartSimulator(Ramp(100, 10), true);
    auto failing = StartSimulator(Ramp(7, 3));
    failing->setFault(fieldsim::Fault::ExceptionFrom, 60);
    const std::string config =
        ws.write("devices.json", ConfigText({{12, healthy->port()}, {13, failing->port()}}, ws.path(""), 0.05));
    const Finished run = RunDevhost({"run", config, "--duration", "0.6", "--journal", journal, "--no-stdin"});
    ASSERT_EQ(run.status, 0) << run.err;

    long long firstFailure = -1;
    std::map<unsigned int, Json::Value> names;
    for (const Json::Value& line : ReadJournal(journal)) {
        const unsigned int device = line["device"].asUInt();
        if (line["call"] == "signals") {
            EXPECT_EQ(names.count(device), 0u) << "one signals line per device";
            EXPECT_EQ(line["file"], "./ini/rizodar7.ini");
            names[device] = line["names"];
        } else if (line["call"] == "poll" && device == 13 && firstFailure < 0) {
            firstFailure = line["t"].asInt64();
        }
    }
    ASSERT_EQ(names.size(), 2u);
    for (const auto& [device, value] : names) {
        EXPECT_EQ(value.getMemberNames(), (std::vector<std::string>{"50", "52"})) << device;
        EXPECT_EQ(value["52"], "Output current");
    }
    ASSERT_GT(firstFailure, 0);
    const auto alarm = [](long long t, bool state) {
        return "{\"t\":" + std::to_string(t) + ",\"device\":12,\"call\":\"CheckThresholdBool\",\"level\":1,"
               "\"name\":\"comm\",\"alarmId\":\"0012001001\",\"value\":\"1\",\"desc\":\"\",\"state\":" +
               (state ? "true" : "false") + ",\"n\":1}\n";
    };
    Append(journal, alarm(firstFailure - 1, true) + alarm(firstFailure + 1, false));

    const std::string page = report({}, "report-signal-names.html");
    Screenshot(ws, page, ArtifactPath("report-signal-names.png"));
    // The events table in view: a copy with the device sections folded away.
    Screenshot(ws,
               WithTestScript(page, ArtifactPath("report-signal-names-events.html"),
                              "document.querySelectorAll('section.device').forEach(function (s) { s.hidden = true; });"),
               ArtifactPath("report-signal-names-events.png"));
    // The register chart's legend; then the summary's device order after each click on a heading.
    const std::string script = R"js(
      var out = [];
      var chart = Chart.getChart(document.querySelector('#device-12 .chart.registers canvas'));
      out.push('legend=' + chart.data.datasets.map(function (d) { return d.label; }).join('|'));
      out.push('picker=' + Array.prototype.map.call(document.querySelectorAll('#device-12 .regpick label'),
        function (l) { return l.textContent.trim(); }).slice(1, 4).join('|'));
      function order(name) {
        out.push(name + '=' + Array.prototype.map.call(document.querySelectorAll('table.summary tbody tr'),
          function (tr) { return tr.getAttribute('data-device'); }).join(','));
      }
      function click(field) { document.querySelector('table.summary th[data-sort="' + field + '"]').click(); }
      order('start');
      click('failures'); order('failures-up');
      click('failures'); order('failures-down');
      click('last-error'); order('last-error-up');
      click('last-error'); order('last-error-down');
      click('device'); order('device-up');
      document.body.setAttribute('data-steps', out.join('\n'));
    )js";
    const std::string dom = DumpDom(ws, WithTestScript(page, ws.path("names-test.html"), script));
    ExpectNoNetwork(dom);
    std::map<std::string, std::string> steps;
    std::istringstream in(Attribute(Tags(dom, "<body[^>]*>")[0], "data-steps"));
    for (std::string step; std::getline(in, step);) {
        steps[step.substr(0, step.find('='))] = step.substr(step.find('=') + 1);
    }
    // The moving registers shown first: r50..r53, two of them under their names.
    EXPECT_EQ(steps["legend"], "r50 Supply voltage|r51|r52 Output current|r53");
    EXPECT_EQ(steps["picker"], "r50 Supply voltage|r51|r52 Output current");
    EXPECT_EQ(steps["start"], "13,12") << "failing first";
    EXPECT_EQ(steps["failures-up"], "12,13");
    EXPECT_EQ(steps["failures-down"], "13,12");
    EXPECT_EQ(steps["last-error-up"], "13,12") << "a device without an error goes last";
    EXPECT_EQ(steps["last-error-down"], "13,12") << "a device without an error goes last";
    EXPECT_EQ(steps["device-up"], "12,13");

    // The events table: device 13's spell with the fault the device section lists, between the
    // alarm raised before it and cleared after it.
    const auto failed = FailedPollRows(dom);
    ASSERT_EQ(failed.size(), 1u);
    const auto spell = Spells(dom, 13).at(0);
    EXPECT_EQ(failed[0].at("device"), "13");
    EXPECT_EQ(failed[0].at("outcome"), "exception");
    EXPECT_EQ(failed[0].at("register"), "r" + spell.at("register"));
    EXPECT_EQ(failed[0].at("exception").substr(0, spell.at("exception").size() + 2), spell.at("exception") + " (");
    EXPECT_FALSE(failed[0].at("error").empty());
    EXPECT_EQ(failed[0].at("count").substr(0, spell.at("polls").size() + 8), spell.at("polls") + " poll(s)");
    std::vector<std::string> kinds;
    for (const std::string& tr : Tags(dom, "<tr data-kind=\"[^\"]*\"")) {
        kinds.push_back(Attribute(tr, "data-kind"));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"alarm raised", "polls failed", "alarm cleared"}));
}

// A site of 50 devices polled every second for a minute: all of them miss polls 20..26 (a site-wide
// outage), device 5 answers polls 10..12 with exceptions at register 60, device 3 is refused from
// poll 50 on.
std::string SiteJournal()
{
    std::string text;
    const long long start = 1797600000000;
    for (unsigned int device = 1; device <= 50; ++device) {
        for (int i = 0; i < 60; ++i) {
            const long long t = start + 1000LL * i + 7 * device;
            const std::string head = "{\"t\":" + std::to_string(t) + ",\"device\":" + std::to_string(device);
            std::string failure;
            if (i >= 20 && i < 27) {
                failure = "\"outcome\":\"no-reply\",\"register\":50,\"error\":\"Connection timed out\",\"requests\":1";
            } else if (device == 5 && i >= 10 && i < 13) {
                failure = "\"outcome\":\"exception\",\"register\":60,\"exceptionCode\":4,\"exceptionName\":"
                          "\"SERVER DEVICE FAILURE\",\"error\":\"Slave device or server failure\",\"requests\":11";
            } else if (device == 3 && i >= 50) {
                failure = "\"outcome\":\"refused\",\"error\":\"Connection refused\",\"requests\":0";
            }
            if (!failure.empty()) {
                text += head + ",\"call\":\"poll\",\"ms\":1,\"published\":false,\"result\":0," + failure + "}\n";
                continue;
            }
            fieldsim::RegisterValues regs = Ramp(100, 1);
            regs[0] = static_cast<std::uint16_t>(1 + i % 5);
            regs[2] = static_cast<std::uint16_t>(2000 + (i * 37) % 300);
            text += head + ",\"call\":\"SendSP\",\"hex\":\"" + Hex(MakeRecord(device, regs, 2026, 12, 18, 0, 0, 0)) +
                    "\"}\n" + head + ",\"call\":\"poll\",\"ms\":2,\"outcome\":\"published\",\"published\":true}\n";
        }
    }
    return text;
}

// The times (Unix ms) at which the register chart of a device breaks its line.
std::vector<long long> Breaks(const std::string& dom, unsigned int device)
{
    std::vector<long long> breaks;
    for (const std::string& tag : Tags(dom, "<div class=\"chart registers\"[^>]*>")) {
        if (Attribute(tag, "data-device") == std::to_string(device)) {
            std::istringstream in(Attribute(tag, "data-breaks"));
            for (std::string t; std::getline(in, t, ',');) {
                breaks.push_back(std::stoll(t));
            }
        }
    }
    return breaks;
}

TEST_F(DevhostReportInBrowser, SiteOutageIsAGapInEveryLineWithItsSpellsAndTroubledDevicesFirst)
{
    std::ofstream(journal) << SiteJournal();
    const std::string page = report({}, "report-site-50.html");
    const std::string dom = DumpDom(ws, page);
    ExpectNoNetwork(dom);

    // Failing first, then the recovered ones; no device is healthy, as all missed the outage's polls.
    const auto rows = Tags(dom, "<tr data-device=\"[0-9]+\"[^>]*>");
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(Attribute(rows[0], "data-device"), "3");
    EXPECT_EQ(Attribute(rows[0], "data-state"), "failing");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(Attribute(rows[i], "data-state"), "recovered") << rows[i];
    }
    // One time range for all: every device's charts show the same view.
    std::set<std::string> views;
    for (const std::string& section : Tags(dom, "<section class=\"device\"[^>]*>")) {
        views.insert(Attribute(section, "data-view"));
    }
    EXPECT_EQ(views.size(), 1u) << "the devices show different time ranges";

    for (const unsigned int device : {1u, 3u, 5u}) {
        SCOPED_TRACE("device " + std::to_string(device));
        const auto spells = Spells(dom, device);
        const auto breaks = Breaks(dom, device);
        ASSERT_FALSE(spells.empty());
        // Each outage that a record follows breaks the line at its first failed poll.
        for (const auto& spell : spells) {
            const long long from = std::stoll(spell.at("from"));
            const long long to = std::stoll(spell.at("to"));
            const bool broken = std::any_of(breaks.begin(), breaks.end(),
                                            [&](long long t) { return t >= from && t <= to; });
            EXPECT_TRUE(broken || spell.at("outcome") == "refused") << "no gap in the line across " << from;
        }
        EXPECT_EQ(spells[device == 5 ? 1 : 0].at("polls"), "7") << "the site outage";
        EXPECT_EQ(spells[device == 5 ? 1 : 0].at("register"), "50");
    }
    const auto exceptions = Spells(dom, 5)[0];
    EXPECT_EQ(exceptions.at("outcome"), "exception");
    EXPECT_EQ(exceptions.at("register"), "60");
    EXPECT_EQ(exceptions.at("exception"), "4");
    EXPECT_EQ(exceptions.at("polls"), "3");
    EXPECT_EQ(exceptions.at("error"), "SERVER DEVICE FAILURE: Slave device or server failure");
    EXPECT_EQ(Spells(dom, 3).back().at("polls"), "10");
    Screenshot(ws, page, ArtifactPath("report-site-50.png"));
}

// The two demos' pages, as their users open them: the demo's register line reaches past its last
// record; the alarms demo counts the tank monitor's records of its own layout without drawing a
// register chart for them, and folds the alarm states reported again into the rows of their changes.
TEST_F(DevhostReportInBrowser, DemoPagesCountEveryRecordAndFoldRepeatedAlarmStates)
{
    const std::string demoPage = ArtifactPath("report-demo.html");
    const Finished demo = RunDevhost({"demo", "--report", demoPage});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string demoDom = DumpDom(ws, demoPage);
    ExpectNoNetwork(demoDom);
    EXPECT_EQ(Field(SummaryRow(demoDom, 12), "records"), "5");
    EXPECT_GT(Charts(demoDom, 12).at("registers").ink, 0);
    Screenshot(ws, demoPage, ArtifactPath("report-demo.png"));

    const std::string alarmsPage = ArtifactPath("report-alarms-demo.html");
    const Finished alarms = RunDevhost({"demo", "--alarms", "--report", alarmsPage});
    ASSERT_EQ(alarms.status, 0) << alarms.err;
    const std::string dom = DumpDom(ws, alarmsPage);
    ExpectNoNetwork(dom);
    for (const unsigned int device : {21u, 22u}) {
        const std::string row = SummaryRow(dom, device);
        EXPECT_EQ(Field(row, "records"), Field(row, "rounds")) << "device " << device << ": every record counted";
        EXPECT_NE(Field(row, "records"), "0");
        EXPECT_EQ(Charts(dom, device).count("registers"), 0u) << "no register chart for another layout";
    }
    EXPECT_EQ(Tags(dom, "<p class=\"note\" data-other-layout=\"[1-9][0-9]*\"").size(), 2u);
    // Every event is on a row or counted on one; the raises and clears have rows of their own.
    std::size_t shown = 0;
    std::size_t folded = 0;
    std::map<std::string, std::size_t> kinds;
    for (const std::string& tr : Tags(dom, "<tr data-kind=\"[^\"]*\" data-repeats=\"[0-9]+\">")) {
        ++shown;
        ++kinds[Attribute(tr, "data-kind")];
        folded += std::stoul(Attribute(tr, "data-repeats"));
    }
    const std::size_t events = std::stoul(Attribute(Tags(dom, "<div id=\"events-table\"[^>]*>")[0], "data-count"));
    EXPECT_EQ(shown + folded, events);
    EXPECT_GT(kinds["alarm raised"], 0u);
    EXPECT_GT(kinds["alarm cleared"], 0u);
    EXPECT_LT(kinds["alarm state unchanged"], 10u) << "one row per alarm at most, not one per round";
    Screenshot(ws, alarmsPage, ArtifactPath("report-alarms-demo.png"));
}

// Names of outcomes and alarms are data: the page draws a journal whose outcome names are those of
// Object.prototype's members, and a poll time at the top of the double range does not stall it.
TEST_F(DevhostReportInBrowser, NamesFromTheJournalAreNeverObjectKeys)
{
    const char* const names[] = {"hasOwnProperty", "valueOf", "__proto__", "constructor", "toString", "published"};
    std::string text;
    for (int i = 0; i < 30; ++i) {
        const std::string outcome = names[i % 6];
        const std::string head = "{\"t\":" + std::to_string(1797600000000LL + 1000 * i) + ",\"device\":7";
        if (outcome == "published") {
            text += head + ",\"call\":\"SendSP\",\"hex\":\"" + Hex(MakeRecord(7, Ramp(i, 1), 2026, 12, 18, 0, 0, 0)) +
                    "\"}\n";
        }
        text += head + ",\"call\":\"poll\",\"ms\":0,\"pollMs\":" + (i == 3 ? "1.7976931348623157e308" : "1.5") +
                ",\"outcome\":\"" + outcome + "\",\"published\":" + (outcome == "published" ? "true" : "false") + "}\n";
    }
    for (int i = 0; i < 2; ++i) {
        text += "{\"t\":" + std::to_string(1797600005000LL + 1000 * i) +
                ",\"device\":7,\"call\":\"CheckThresholdBool\",\"level\":1,\"name\":\"__proto__\",\"alarmId\":"
                "\"__proto__\",\"value\":\"1\",\"desc\":\"x\",\"state\":true,\"n\":1}\n";
    }
    std::ofstream(journal) << text;
    const std::string dom = DumpDom(ws, report({}, "report-names.html"));
    ExpectNoNetwork(dom);
    const auto charts = Charts(dom, 7);
    ASSERT_EQ(charts.size(), 3u);
    EXPECT_EQ(Attribute(Tags(dom, "<div class=\"chart timeline\"[^>]*>")[0], "data-rows"), "7")
        << "six outcomes and the alarm raised";
    for (const auto& [kind, chart] : charts) {
        EXPECT_GT(chart.ink, 0) << kind;
    }
    EXPECT_EQ(Tags(dom, "<tr data-kind=\"alarm raised\" data-repeats=\"1\">").size(), 1u);
    EXPECT_EQ(Spells(dom, 7).size(), 25u) << "each name a fault of its own";
}

// A capture of a devhost run against a fieldsim site (data/site-faults.pcap: tcpdump on lo, the site
// of ExpectReplayTest on ports 1502 and 1503): each server address is a device of the page, labelled
// by it, with the failed polls the wire shows.
TEST_F(DevhostReportInBrowser, CaptureShowsEachServerByAddressWithItsFailedPolls)
{
#ifndef RIZODAR7_CAPTURES
    GTEST_SKIP() << "this build reads no packet captures (RIZODAR7_CAPTURES=OFF)";
#endif
    journal = DEVHOST_TEST_DATA "/site-faults.pcap";
    const std::string dom = DumpDom(ws, report({}, "report-capture.html"));
    ExpectNoNetwork(dom);
    EXPECT_EQ(Tags(dom, "<h2>Device 1: 127.0.0.1:1502</h2>").size(), 1u);
    EXPECT_EQ(Tags(dom, "<h2>Device 2: 127.0.0.1:1503</h2>").size(), 1u);
    struct Spell {
        unsigned int device;
        std::string outcome;
        std::string reg;
        std::string exception;
    };
    const std::vector<Spell> expected{{1, "exception", "60", "4"}, {1, "refused", "–", "–"}, {1, "closed", "55", "–"},
                                      {2, "no-reply", "70", "–"},  {2, "exception", "52", "6"}};
    std::map<unsigned int, std::vector<std::map<std::string, std::string>>> shown{{1, Spells(dom, 1)},
                                                                                   {2, Spells(dom, 2)}};
    std::map<unsigned int, std::size_t> next;
    for (const Spell& spell : expected) {
        SCOPED_TRACE(std::to_string(spell.device) + " " + spell.outcome);
        const auto& rows = shown[spell.device];
        const std::size_t i = next[spell.device]++;
        ASSERT_LT(i, rows.size());
        EXPECT_EQ(rows[i].at("outcome"), spell.outcome);
        EXPECT_EQ(rows[i].at("register"), spell.reg);
        EXPECT_EQ(rows[i].at("exception"), spell.exception);
    }
    EXPECT_EQ(shown[1].size(), 3u);
    EXPECT_EQ(shown[2].size(), 2u);
    for (unsigned int device : {1u, 2u}) {
        const auto charts = Charts(dom, device);
        ASSERT_EQ(charts.size(), 3u) << device;
        for (const auto& [kind, chart] : charts) {
            EXPECT_GT(chart.points, 0) << device << " " << kind;
            EXPECT_GT(chart.ink, 0) << device << " " << kind;
        }
    }
}

}  // namespace
}  // namespace devhost_test
