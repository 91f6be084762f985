// `devhost report` as text: what a journal holds never becomes markup or script in the page, bad
// lines are counted, and unusable input is an error.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

// Binary mode keeps the page's bytes as written, which the searches for raw UTF-8 sequences below
// rely on. A file that cannot be opened gives an empty string, so a test needs at least one check
// for text that must be present; checks for absent text alone would pass.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Built during static initialisation, before main, so the harness functions called here must not
// rely on namespace-scope objects of another source file, whose initialisation order is not fixed.
const std::string kRecordHex = Hex(MakeRecord(12, Ramp(1, 1), 2026, 12, 18, 15, 40, 19));

// The newline is part of the result, so calls can be joined directly into a journal. The line
// carries no outcome field, which leaves "published" as the one sign of whether the poll
// succeeded.
std::string PollLine(long long t, bool published)
{
    return "{\"t\":" + std::to_string(t) + ",\"device\":12,\"call\":\"poll\",\"ms\":3,\"published\":" +
           (published ? "true" : "false") + ",\"result\":0}\n";
}

TEST(DevhostReport, JournalTextsNeverBecomeMarkupOrScript)
{
    Workspace ws;
    // Begins by closing a script element, because the journal's data ends up inside one: if the
    // text were copied as it is, the first tag would end the data block and the rest would be
    // parsed as page content.
    const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";
    const std::string journal = ws.write(
        "j.jsonl",
        "{\"t\":1797591018000,\"device\":12,\"call\":\"SendSP\",\"hex\":\"" + kRecordHex + "\",\"id\":5156}\n" +
            PollLine(1797591018000, true) +
            "{\"t\":1797591018050,\"device\":12,\"call\":\"poll\",\"ms\":4,\"published\":false,\"result\":0,"
            "\"outcome\":\"exception\",\"register\":60,\"exceptionCode\":4,\"exceptionName\":\"SERVER DEVICE FAILURE\","
            "\"error\":\"Slave device or server failure\",\"requests\":11}\n" +
            "{\"t\":1797591018100,\"device\":12,\"call\":\"CheckThresholdBool\",\"level\":1,\"name\":\"\\\"><b>温度\","
            "\"alarmId\":\"0012001001\",\"value\":\"20\",\"desc\":\"当前值20高于阈值:10 " + hostile +
            "\",\"state\":true,\"n\":1}\n"
            "{\"t\":1797591018200,\"device\":12,\"call\":\"control\",\"code\":310,\"text\":\"</style><style>x\\u2028\","
            "\"result\":0,\"outLen\":0,\"out\":\"\"}\n"
            "{\"t\":1797591018300,\"device\":12,\"call\":\"error\",\"op\":\"RefreshStatus\",\"message\":\"bad \xff\xfe bytes\"}\n");
    const Finished run = RunDevhost({"report", journal, "-o", ws.path("run.html")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = ReadFile(ws.path("run.html"));
    // The data block, Chart.js and the page's script: no other element opens or closes.
    EXPECT_EQ(CountOf(html, "<script"), 3);
    // The hostile text holds two closing script tags and one opening tag, so a single unescaped
    // copy would give 5 here and 4 above instead of 3 and 3.
    EXPECT_EQ(CountOf(html, "</script"), 3);
    // The control line's text closes and reopens a style element; copied unescaped it would raise
    // both style counts to 2.
    EXPECT_EQ(CountOf(html, "<style"), 1);
    EXPECT_EQ(CountOf(html, "</style"), 1);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // These three bytes are U+2028 in UTF-8. JSON allows the character raw inside a string, but
    // older JavaScript treats it as a line end, so parsing the journal's escape and writing the
    // bare character would not do.
    EXPECT_EQ(html.find("\xe2\x80\xa8"), std::string::npos) << "U+2028 is escaped in the data block";
    EXPECT_EQ(html.find("\xff"), std::string::npos) << "invalid UTF-8 replaced";
    // Each bad byte becomes its own U+FFFD (ef bf bd), so two stand in a row. This also covers
    // \xfe, which the check above does not look for.
    EXPECT_NE(html.find("bad \xef\xbf\xbd\xef\xbf\xbd bytes"), std::string::npos);
    EXPECT_NE(html.find("当前值20高于阈值:10 \\u003c/script\\u003e"), std::string::npos) << "Chinese kept as UTF-8";
    // The surrounding quotes are part of the match, so the detail must be this whole string, with
    // the poll's register, exception, error and request count in that order and nothing before or
    // after.
    EXPECT_NE(html.find("\"register 60, exception 4 (SERVER DEVICE FAILURE), Slave device or server failure, 11 "
                        "request(s)\""),
              std::string::npos)
        << "a failed poll's details go to the timeline";
    // The match stops at the start of the hash, since the digest changes with the script's text.
    // With default-src 'none', whatever the policy does not list is blocked, and an inline script
    // runs if its hash is listed.
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
              std::string::npos);
}

// The value of a field in a device's summary row, "(none)" when the page has no such cell.
std::string SummaryField(const std::string& html, unsigned int device, const std::string& field)
{
    // The closing quote belongs to the search text, so device 1 does not match the row of device
    // 12.
    const std::size_t row = html.find("<tr data-device=\"" + std::to_string(device) + "\" ");
    const std::size_t end = html.find("</tr>", row);
    const std::string cell = "<td data-field=\"" + field + "\" data-value=\"";
    const std::size_t at = html.find(cell, row);
    // The search for the cell runs on to the end of the page, so a field missing from this row
    // could be found in a later device's row; a position beyond this row's end is therefore
    // refused. A missing row leaves the other searches starting at npos, which find nothing and do
    // not throw.
    if (row == std::string::npos || at == std::string::npos || at > end) {
        return "(none)";
    }
    const std::size_t from = at + cell.size();
    return html.substr(from, html.find('"', from) - from);
}

// "3 failed poll(s) of 9" from the run's summary line for the device.
std::pair<std::string, std::string> SummaryCounts(const std::string& out, unsigned int device)
{
    const std::vector<std::string> lines = LinesWith(out, "  device " + std::to_string(device) + ": ");
    if (lines.empty()) {
        // ADD_FAILURE is used because an ASSERT cannot leave a function that returns a value. The
        // failure has to be recorded here: a caller that compares the two counts with each other
        // would find two empty strings equal.
        ADD_FAILURE() << "no summary line for device " << device << " in " << out;
        return {};
    }
    const std::string& line = lines.front();
    const std::size_t failed = line.find(" failed poll(s) of ");
    // For "0 failed poll(s) of 3", the search goes back from just before " failed" to the space in
    // front of the 0, which gives "0"; the rest of the line gives "3". That second part runs to
    // the line's end, so a summary with a dropped-device remark after the count would not yield a
    // bare number.
    const std::size_t before = line.rfind(' ', failed - 1);
    return {line.substr(before + 1, failed - before - 1), line.substr(failed + std::strlen(" failed poll(s) of "))};
}

// Device 12 has no address, so each of its polls is not-configured: no failure, as devhost's own
// summary says. Device 13's field device refuses every connection: every poll a failure.
TEST(DevhostReport, FailuresAreCountedByDevhostsOwnRule)
{
    Workspace ws;
    auto refusing = StartSimulator(Ramp(1, 1), false, fieldsim::Fault::Refuse);
    const std::string config =
        ws.write("devices.json", ConfigText({{12, 1502, 1, ""}, {13, refusing->port()}}, ws.path(""), 0.1));
    // No --rounds is given: device 13 cannot publish, so a round target would go unmet and turn
    // the exit status to 1. The duration ends the run instead.
    const Finished run = RunDevhost({"run", config, "--duration", "1", "--no-stdin", "--report", ws.path("run.html")});
    ASSERT_EQ(run.status, 0) << "failed polls alone do not fail a run: " << run.err;
    const std::string html = ReadFile(ws.path("run.html"));
    const auto [notConfiguredFailed, notConfiguredPolls] = SummaryCounts(run.out, 12);
    EXPECT_EQ(notConfiguredFailed, "0") << run.out;
    // The number of polls in one second depends on timing, so the count is compared between the
    // run's output and the page rather than with a constant. It must not be zero, or the checks
    // that follow would hold for a device that was not polled.
    EXPECT_NE(notConfiguredPolls, "0") << run.out;
    EXPECT_EQ(SummaryField(html, 12, "polls"), notConfiguredPolls);
    EXPECT_EQ(SummaryField(html, 12, "failures"), "0");
    // The value equals the device's whole poll count, so every one of its polls must have been
    // given this outcome.
    EXPECT_NE(html.find("<span class=\"outcome\" data-outcome=\"not-configured\" data-value=\"" +
                        notConfiguredPolls + "\">"),
              std::string::npos);
    const auto [refusedFailed, refusedPolls] = SummaryCounts(run.out, 13);
    EXPECT_EQ(refusedFailed, refusedPolls) << run.out;
    EXPECT_EQ(SummaryField(html, 13, "polls"), refusedPolls);
    EXPECT_EQ(SummaryField(html, 13, "failures"), refusedFailed);
}

// Journals hold outcomes this devhost did not write: an older devhost's polls without one, a newer
// devhost's names. Only held-off and not-configured polls are no failures.
TEST(DevhostReport, FailuresOfEveryKindOfPoll)
{
    Workspace ws;
    // Expected failures are text because they are compared with an HTML attribute. For device 2,
    // the not-configured poll counts nothing, while two refused and one no-descriptor make 3. For
    // device 4, an outcome name devhost does not know still counts, giving 2 with the exception.
    const struct {
        unsigned int device;
        std::vector<std::string> outcomes;  // "" for a poll without an outcome that did not publish
        const char* failures;
    } cases[] = {
        {1, {"published", "held-off", "held-off"}, "0"},
        {2, {"not-configured", "refused", "refused", "no-descriptor"}, "3"},
        {3, {"", "published"}, "1"},
        {4, {"quantum-fault", "exception"}, "2"},
    };
    std::string lines;
    long long t = 1797591018000;
    for (const auto& c : cases) {
        for (const std::string& outcome : c.outcomes) {
            // "published" is derived from the outcome, so the two cannot disagree. An empty
            // outcome leaves the field out altogether instead of writing an empty one, which is
            // how a poll without an outcome is represented.
            lines += "{\"t\":" + std::to_string(t++) + ",\"device\":" + std::to_string(c.device) +
                     ",\"call\":\"poll\",\"ms\":3,\"published\":" + (outcome == "published" ? "true" : "false") +
                     (outcome.empty() ? "" : ",\"outcome\":\"" + outcome + "\"") + "}\n";
        }
    }
    const Finished run = RunDevhost({"report", ws.write("j.jsonl", lines), "-o", ws.path("run.html")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = ReadFile(ws.path("run.html"));
    for (const auto& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device));
        EXPECT_EQ(SummaryField(html, c.device, "failures"), c.failures);
    }
}

TEST(DevhostReport, InvalidLinesAreCountedAndNamedNotFatal)
{
    Workspace ws;
    const std::string journal =
        ws.write("j.jsonl", PollLine(1797591018000, true) + "not json\n" + PollLine(1797591019000, false) +
                                "{\"t\":1797591020000,\"device\":12,\"call\":\"poll\",\"ms\":3}\n\n");
    const Finished run = RunDevhost({"report", journal, "-o", ws.path("run.html")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("2 of 4 line(s) invalid"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("report: " + ws.path("run.html") + " (1 device(s), 2 poll(s), 0 event(s)"),
              std::string::npos)
        << run.out;
    const std::string html = ReadFile(ws.path("run.html"));
    // The numbers named are positions in the journal file, with valid lines counted too, so a user
    // can go straight to the bad ones.
    EXPECT_NE(html.find("<span id=\"invalid-lines\" data-value=\"2\">2 invalid</span> (line 2, 4)"), std::string::npos);
    EXPECT_NE(html.find("<td data-field=\"polls\" data-value=\"2\">"), std::string::npos);
}

TEST(DevhostReport, UnusableInputOrOutputIsAnError)
{
    Workspace ws;
    // The second line is valid JSON but not an object, so it counts as invalid as well and leaves
    // no usable line.
    const std::string garbage = ws.write("garbage.jsonl", "not json\n[1,2]\n");
    const std::string good = ws.write("good.jsonl", PollLine(1797591018000, true));
    // The file exists and is not empty, but it lacks the header of an SQLite database, so it is a
    // readable file of the wrong kind rather than a missing one.
    const std::string notADatabase = ws.write("notes.db", std::string(4096, 'x'));
    struct Case {
        std::vector<std::string> args;
        // Bad arguments, an unusable journal and an unusable output path give 2; a file that is
        // not a history database gives 1.
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"report", ws.path("absent.jsonl"), "-o", ws.path("a.html")}, 2, "cannot be read"},
        {{"report", garbage, "-o", ws.path("b.html")}, 2, "no valid line in 2 line(s)"},
        {{"report", good, "--history", notADatabase, "-o", ws.path("c.html")}, 1, "is not a history database"},
        {{"report", good, "-o", ws.path("no/such/dir/d.html")}, 2, "dir does not exist"},
        {{"report", good}, 2, "--output is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Finished run = RunDevhost(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The case without -o has two arguments, and its last one is the good journal, which does
        // exist. The other cases have at least four and end with the page's path.
        if (c.args.size() > 3) {
            EXPECT_FALSE(std::filesystem::exists(c.args.back())) << "no page for unusable input";
        }
    }
}

// A packet capture given to report or run --expect: read where this build reads captures (this one
// holds no packet, which is named), and refused with a plain statement where it reads none.
TEST(DevhostReport, ACaptureIsReadOrTheBuildSaysItReadsNone)
{
    Workspace ws;
    // A pcap file header (little-endian, microseconds, Ethernet) and no packet.
    const std::string capture = ws.write("site.pcap", std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) +
                                                          std::string(8, '\0') +
                                                          std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8));
    const std::string config = ws.write("devices.json", ConfigText({{1, 1502}}, ws.path(""), 1.0));
#ifdef RIZODAR7_CAPTURES
    // Only the path and the colon are required where captures are read, so the reader's own
    // wording is left open.
    const std::string says = capture + ": ";
#else
    const std::string says = capture + " is a packet capture; this build reads no packet captures";
#endif
    // The element type is spelled out because nested braces give the loop nothing to deduce it
    // from. Both commands must refuse the same file with status 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"report", capture, "-o", ws.path("site.html")}, {"run", config, "--expect", capture, "--no-stdin"}}) {
        SCOPED_TRACE(args[0]);
        const Finished run = RunDevhost(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(ws.path("site.html")));
}

}  // namespace
}  // namespace devhost_test
