/*
 * Builds the run report as one self-contained HTML page from a journal already read. HtmlReport
 * finds the time range, then joins the source note, the summary table, a section per device and a
 * JSON block that the page's script draws from. The tables are complete text on their own; the
 * charts and the events table start as empty elements. Cells carry the exact value in data-value
 * beside the rounded or formatted one. Styles and scripts are inlined and admitted by their
 * hashes, so their text must go into the page unchanged.
 */
#include "report/HtmlReport.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/journal/Record.h"
#include "format/IsoTime.h"
#include "report/FailureSpells.h"
#include "report/HtmlText.h"
#include "report/ReportAssets.h"
#include "report/ReportSummary.h"

namespace devhost::report {
namespace {

constexpr std::size_t kSpellsListed = 300;  // per device; the timeline shows every failed poll

// A CSP source for an inline element: 'sha256-<base64 of the digest>', from the hex digest the
// build computed.
std::string HashSource(const char* hexDigest)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Two hex digits make one byte, "4f" giving 0x4f; a single digit left at the end is ignored.
    for (const char* p = hexDigest; p[0] != '\0' && p[1] != '\0'; p += 2) {
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    }
    std::string out;
    // Three bytes form a 24-bit group that is written as four 6-bit characters. A 32-byte digest
    // makes ten full groups and one of two bytes, so 44 characters with a single "=" at the end.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first: where char is signed, a byte of 0x80 or more
        // would otherwise be negative and set bits outside its place in the group.
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // A missing second or third byte was left as zero bits in the group; the "=" in its place
        // tells the decoder not to produce it.
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return "'sha256-" + out + "'";
}

// `format` must take exactly one double. snprintf cuts a longer text off at 39 characters; "%.17g"
// stays well below that and gives enough digits to read the same double back.
std::string Number(double value, const char* format)
{
    char text[40];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A figure with its exact value in data-value, for scripts and tests, and a rounded one to read.
std::string FigureCell(const char* field, const std::optional<double>& value)
{
    // A missing figure gets a dash and no data-value, so a reader of the attribute can tell it
    // from a real 0.
    if (!value) {
        return std::string("<td data-field=\"") + field + "\">–</td>";
    }
    return std::string("<td data-field=\"") + field + "\" data-value=\"" + Number(*value, "%.17g") + "\">" +
           Number(*value, "%.1f") + "</td>";
}

std::string CountCell(const char* field, std::size_t value)
{
    return std::string("<td data-field=\"") + field + "\" data-value=\"" + std::to_string(value) + "\">" +
           std::to_string(value) + "</td>";
}

std::string TimeCell(const char* field, const std::optional<std::int64_t>& t)
{
    if (!t) {
        return std::string("<td data-field=\"") + field + "\">–</td>";
    }
    // data-value holds the raw milliseconds, which order correctly as numbers whatever offset the
    // readable time is shown in.
    return std::string("<td data-field=\"") + field + "\" data-value=\"" + std::to_string(*t) + "\">" +
           EscapeHtml(FormatIsoTime(*t)) + "</td>";
}

std::string OptionalCell(const char* field, const std::optional<int>& value)
{
    // A value that is present goes through CountCell, which takes an unsigned number, so it must
    // not be negative.
    return value ? CountCell(field, static_cast<std::size_t>(*value))
                 : std::string("<td data-field=\"") + field + "\">–</td>";
}

// The fault of a failed poll as a sentence: outcome, then where and why.
std::string FaultText(const RunJournal& journal, const Poll& poll)
{
    // The outcome's name stands alone when the poll has no detail; otherwise the two are joined as
    // "name: detail". The result is not escaped, so a caller that puts it into HTML has to do
    // that.
    return journal.outcomes[poll.outcome].name + (poll.detail.empty() ? "" : ": " + poll.detail);
}

std::string SummaryRow(const RunJournal& journal, const DeviceRun& device, const DeviceSummary& summary)
{
    const std::string id = std::to_string(device.id);
    // The same word serves as data-state, as CSS class and as the visible text, so renaming a
    // health state also affects the stylesheet's selectors.
    const char* health = HealthName(summary.health);
    // The state's data-value is its rank, by which the page sorts troubled devices first.
    std::string html = "<tr data-device=\"" + id + "\" data-state=\"" + health + "\"><td class=\"state " + health +
                       "\" data-field=\"state\" data-value=\"" + std::to_string(static_cast<int>(summary.health)) +
                       "\">" + health + "</td><td data-field=\"device\" data-value=\"" + id + "\"><a href=\"#device-" +
                       id + "\">" + id + "</a></td>";
    html += CountCell("polls", summary.polls) + CountCell("rounds", summary.published) +
            CountCell("failures", summary.failures);
    // This counts all polls that did not publish, held-off and not-configured ones included, so it
    // can exceed the failures column: 10 polls with 6 published and 3 failures show 4 here.
    html +=
        "<td data-field=\"not-published\" data-value=\"" + std::to_string(summary.polls - summary.published) + "\">";
    if (summary.notPublished.empty()) {
        html += "none";
    }
    for (const auto& [outcome, count] : summary.notPublished) {
        html += "<span class=\"outcome\" data-outcome=\"" + EscapeHtml(outcome) + "\" data-value=\"" +
                std::to_string(count) + "\">" + EscapeHtml(outcome) + " " + std::to_string(count) + "</span>";
    }
    html += "</td>";
    // The cell's data-value is the time of the failure, so sorting by this column orders devices
    // by when they last failed, not by the error text.
    if (summary.lastFailure) {
        html += "<td data-field=\"last-error\" data-value=\"" + std::to_string(summary.lastFailure->t) +
                "\"><span class=\"time\">" + EscapeHtml(FormatIsoTime(summary.lastFailure->t)) + "</span> " +
                EscapeHtml(FaultText(journal, *summary.lastFailure)) + "</td>";
    } else {
        html += "<td data-field=\"last-error\">none</td>";
    }
    return html + FigureCell("median-ms", summary.medianMs) + FigureCell("p95-ms", summary.p95Ms) +
           CountCell("records", summary.records) + TimeCell("first-record", summary.firstRecord) +
           TimeCell("last-record", summary.lastRecord) + "</tr>";
}

// One row per device, the troubled ones first: failing, then recovered, then healthy.
std::string SummaryTable(const RunJournal& journal)
{
    // The pointers lead into journal.devices, which is not changed while the table is built. The
    // summary is computed once per device and serves the sort, the counts and the row.
    std::vector<std::pair<DeviceSummary, const DeviceRun*>> rows;
    for (const auto& [id, device] : journal.devices) {
        rows.emplace_back(Summarize(journal, device), &device);
    }
    // Ordering is by the numeric value of the health state, lowest first. Being stable, the sort
    // leaves devices with the same state in the order journal.devices gives them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first.health < b.first.health; });
    std::size_t count[3] = {0, 0, 0};
    for (const auto& row : rows) {
        // The state's value is the index, so the states must be 0 for failing, 1 for recovered and
        // 2 for healthy: the sentence below relies on that order, and a fourth state would need a
        // larger array.
        ++count[static_cast<int>(row.first.health)];
    }
    std::string html = "<p class=\"health\" id=\"health\">" + std::to_string(count[0]) + " failing, " +
                       std::to_string(count[1]) + " recovered, " + std::to_string(count[2]) +
                       " healthy (failing: the last poll that published or failed, failed; recovered: polls "
                       "failed, then it published again).</p>";
    // Each heading names the field it sorts by (report.js); the rows come sorted by state.
    html +=
        "<table class=\"summary\"><thead><tr><th data-sort=\"state\" aria-sort=\"ascending\">state</th>"
        "<th data-sort=\"device\">device</th><th data-sort=\"polls\">polls</th><th data-sort=\"rounds\">rounds "
        "(published)</th><th data-sort=\"failures\">failures (held-off and not-configured not counted)</th>"
        "<th data-sort=\"not-published\">not published, by outcome</th><th data-sort=\"last-error\">last "
        "error</th><th data-sort=\"median-ms\">median poll ms</th><th data-sort=\"p95-ms\">p95 poll ms</th>"
        "<th data-sort=\"records\">records</th><th data-sort=\"first-record\">first record</th>"
        "<th data-sort=\"last-record\">last record</th></tr></thead><tbody>";
    for (const auto& [summary, device] : rows) {
        html += SummaryRow(journal, *device, summary);
    }
    return html + "</tbody></table>";
}

// The failed polls of a device, spell by spell, as text: what a copy of the page without its
// script still tells.
std::string SpellsTable(const RunJournal& journal, const DeviceRun& device)
{
    const std::vector<FailureSpell> spells = FailureSpells(journal, device);
    // Summed over all spells before any are cut from the listing, so the heading and data-failed
    // stay true for a device with more spells than the table shows.
    std::size_t failed = 0;
    for (const FailureSpell& spell : spells) {
        failed += spell.polls;
    }
    std::string html = "<div class=\"spells\" data-spells=\"" + std::to_string(spells.size()) + "\" data-failed=\"" +
                       std::to_string(failed) + "\"><div class=\"chart-title\">Failed polls: ";
    if (spells.empty()) {
        return html + "none</div></div>";
    }
    html += std::to_string(failed) + " in " + std::to_string(spells.size()) +
            " spell(s) of the same fault</div><table><thead><tr><th>from</th><th>to</th><th>polls</th>"
            "<th>outcome</th><th>register</th><th>exception</th><th>error</th></tr></thead><tbody>";
    // Spells come in time order, so the cap keeps the earliest ones. With 305 spells, 300 rows are
    // written and the line after the table says 5 are not listed.
    for (std::size_t i = 0; i < spells.size() && i < kSpellsListed; ++i) {
        const FailureSpell& spell = spells[i];
        const Poll& poll = *spell.first;
        const std::string outcome = EscapeHtml(journal.outcomes[spell.outcome].name);
        // The error cell puts the exception's name before the library's text when both are known,
        // as "name: text", and shows the name alone when there is no text. Without a named
        // exception it is just the text, which may be empty.
        html += "<tr class=\"spell\" data-outcome=\"" + outcome + "\">" + TimeCell("from", spell.from) +
                TimeCell("to", spell.to) + CountCell("polls", spell.polls) + "<td data-field=\"outcome\">" + outcome +
                "</td>" + OptionalCell("register", poll.failedRegister) +
                OptionalCell("exception", poll.exceptionCode) + "<td data-field=\"error\">" +
                EscapeHtml(poll.exceptionCode && !poll.exceptionName.empty()
                               ? poll.exceptionName + (poll.error.empty() ? "" : ": " + poll.error)
                               : poll.error) +
                "</td></tr>";
    }
    html += "</tbody></table>";
    if (spells.size() > kSpellsListed) {
        html += "<p>… and " + std::to_string(spells.size() - kSpellsListed) +
                " later spell(s) not listed; the timeline shows every failed poll.</p>";
    }
    return html + "</div>";
}

// Tells where the data came from and how much of it could be read. firstT and lastT are the range
// HtmlReport worked out over all devices.
std::string SourceNote(const RunJournal& journal, const ReportSource& source, std::int64_t firstT, std::int64_t lastT)
{
    std::string html = "<p>Journal <code>" + EscapeHtml(source.journalPath) +
                       "</code>: " + std::to_string(journal.lines) +
                       " line(s), <span id=\"invalid-lines\" data-value=\"" + std::to_string(journal.invalidLines) +
                       "\">" + std::to_string(journal.invalidLines) + " invalid</span>";
    if (!journal.firstInvalid.empty()) {
        html += " (line";
        for (std::size_t i = 0; i < journal.firstInvalid.size(); ++i) {
            html += (i ? ", " : " ") + std::to_string(journal.firstInvalid[i]);
        }
        html += journal.invalidLines > journal.firstInvalid.size() ? ", …)" : ")";
    }
    html += ", " + std::to_string(journal.devices.size()) + " device(s).";
    if (!source.historyPath.empty()) {
        html += " History database <code>" + EscapeHtml(source.historyPath) +
                "</code>: " + std::to_string(journal.historyRecords) +
                " record(s) not in the journal added to the plots.";
    }
    // substr(23) takes what follows the date, time and milliseconds, as in
    // "2001-02-03T04:05:06.789", which is 23 characters long; the rest is the UTC offset. It
    // depends on FormatIsoTime keeping that width: a shorter text would make substr throw.
    html += "</p><p>From " + EscapeHtml(FormatIsoTime(firstT)) + " to " + EscapeHtml(FormatIsoTime(lastT)) +
            "; times in the charts are in UTC" + EscapeHtml(FormatIsoTime(firstT).substr(23)) + ".</p>";
    return html;
}

// The colour of an outcome's row on the timeline; none: a poll of a journal from before outcomes
// that did not publish.
const char* OutcomeColor(const std::optional<journal::Outcome>& outcome)
{
    if (!outcome) {
        return "#e53935";
    }
    // There is no default case, so a compiler that checks switches over enums can point out an
    // outcome added without a colour. The return after the switch covers a value that matches none
    // of the cases.
    switch (*outcome) {
    case journal::Outcome::Published:
        return "#2e9d48";
    case journal::Outcome::HeldOff:
        return "#6f8fb8";
    case journal::Outcome::NotConfigured:
        return "#9b7bc4";
    case journal::Outcome::InvalidAddress:
        return "#c2185b";
    case journal::Outcome::Refused:
        return "#e53935";
    case journal::Outcome::ConnectTimeout:
        return "#f4511e";
    case journal::Outcome::NoReply:
        return "#fb8c00";
    case journal::Outcome::Exception:
        return "#d81b60";
    case journal::Outcome::Closed:
        return "#8e24aa";
    case journal::Outcome::BadReply:
        return "#6d4c41";
    case journal::Outcome::NoDescriptor:
        return "#3949ab";
    case journal::Outcome::Failed:
        return "#b71c1c";
    }
    return "#b71c1c";
}

// Integers as a JSON array, each the difference to the one before (the first one as it is).
void AppendDeltas(std::string& out, const std::vector<std::int64_t>& values)
{
    // 1000, 1005, 1003 become [1000,5,-2], and an empty list becomes []. Neighbouring values tend
    // to be close, which keeps the numbers short; a reader must add them up from the start, so no
    // element can be dropped or reordered.
    out += '[';
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(values[i] - previous);
        previous = values[i];
    }
    out += ']';
}

// The data the page's script draws from: every poll, record and event, compactly.
std::string DataJson(const RunJournal& journal, int tzMinutes, std::int64_t firstT, std::int64_t lastT)
{
    // Each device's data is written by column rather than by poll or record: the arrays t, ms and
    // o all have one entry per poll, and the same index in each means the same poll.
    std::string out = "{\"tz\":" + std::to_string(tzMinutes) + ",\"range\":[" + std::to_string(firstT) + "," +
                      std::to_string(lastT) + "],\"outcomes\":[";
    for (std::size_t i = 0; i < journal.outcomes.size(); ++i) {
        const OutcomeSeen& outcome = journal.outcomes[i];
        // An outcome without a known value compares unequal to Published, so it is written as not
        // published, while IsFailure counts it as a failure. The position in this list is the
        // number that polls and outages refer to.
        out += std::string(i ? "," : "") + "{\"name\":" + JsonString(outcome.name) + ",\"color\":\"" +
               OutcomeColor(outcome.outcome) +
               "\",\"published\":" + (outcome.outcome == journal::Outcome::Published ? "true" : "false") +
               ",\"failure\":" + (IsFailure(outcome) ? "true" : "false") + "}";
    }
    out += "],\"eventKinds\":[";
    // Event rows further down carry the numeric value of their kind, so this list can be indexed
    // by that number just when entry i is the kind whose value is i.
    for (std::size_t i = 0; i < std::size(kEventKinds); ++i) {
        out += (i ? "," : "") + JsonString(EventKindName(kEventKinds[i]));
    }
    out += "],\"devices\":[";
    const char* deviceSeparator = "";
    for (const auto& [id, device] : journal.devices) {
        out += deviceSeparator;
        deviceSeparator = ",";
        std::vector<std::int64_t> times;
        // One buffer serves the poll times, the record times and each register column in turn; it
        // is reserved for the longer of the two lists and cleared before each reuse.
        times.reserve(std::max(device.polls.size(), device.records.size()));
        for (const Poll& poll : device.polls)
            times.push_back(poll.t);
        out += "{\"id\":" + std::to_string(id) + ",\"polls\":{\"t\":";
        AppendDeltas(out, times);
        out += ",\"ms\":[";
        for (std::size_t i = 0; i < device.polls.size(); ++i) {
            out += (i ? "," : "") + Number(device.polls[i].ms, "%.17g");
        }
        out += "],\"o\":[";
        for (std::size_t i = 0; i < device.polls.size(); ++i) {
            out += (i ? "," : "") + std::to_string(device.polls[i].outcome);
        }
        out += "],\"d\":[";
        // Details are written sparsely, as pairs of poll index and text: if only the fourth poll
        // has one, the array is [[3,"..."]]. The separator has its own variable because the loop
        // index says nothing about whether an entry was already written.
        const char* detailSeparator = "";
        for (std::size_t i = 0; i < device.polls.size(); ++i) {
            if (!device.polls[i].detail.empty()) {
                // The brackets make a std::string first; without them the separator and the
                // literal would be two pointers, which cannot be added.
                out += detailSeparator + ("[" + std::to_string(i) + ",") + JsonString(device.polls[i].detail) + "]";
                detailSeparator = ",";
            }
        }
        out += "]},\"span\":[" + std::to_string(device.firstLine) + "," + std::to_string(device.lastLine) +
               "],\"records\":{\"t\":";
        times.clear();
        for (const Record& record : device.records)
            times.push_back(record.t);
        AppendDeltas(out, times);
        out += ",\"r\":[";
        // One array per register, each running over all records. A register that keeps its value
        // then costs a single 0 per record after the first, and all the columns have the length of
        // the record times.
        for (std::size_t r = 0; r < kRegisterCount; ++r) {
            times.clear();
            for (const Record& record : device.records)
                times.push_back(record.regs[r]);
            if (r)
                out += ',';
            AppendDeltas(out, times);
        }
        // Records of another layout are given as a number only; their contents do not reach the
        // page.
        out += "],\"otherLayout\":" + std::to_string(device.otherLayoutRecords.size()) + "},\"names\":[";
        for (int r = journal::kFirstRegister; r <= journal::kLastRegister; ++r) {
            const auto name = device.registerNames.find(r);
            // A register without a name still gets an empty string, so that the position in the
            // array keeps telling the register: position 0 is kFirstRegister.
            out += (r == journal::kFirstRegister ? "" : ",") +
                   JsonString(name == device.registerNames.end() ? "" : name->second);
        }
        // Each outage: from, until, then for the events table its polls, outcome, register,
        // exception code and name, and the library's text.
        out += "],\"outages\":[";
        const char* spellSeparator = "";
        // The spells are worked out again here without the table's limit, so the data hold the
        // outages that the text listing leaves out.
        for (const FailureSpell& spell : FailureSpells(journal, device)) {
            const Poll& poll = *spell.first;
            // A missing register or exception code is written as null rather than 0, because the
            // array is read by position and each entry must keep its place.
            out += spellSeparator + ("[" + std::to_string(spell.from) + ",") + std::to_string(spell.until) + "," +
                   std::to_string(spell.polls) + "," + std::to_string(spell.outcome) + "," +
                   (poll.failedRegister ? std::to_string(*poll.failedRegister) : "null") + "," +
                   (poll.exceptionCode ? std::to_string(*poll.exceptionCode) : "null") + "," +
                   JsonString(poll.exceptionName) + "," + JsonString(poll.error) + "]";
            spellSeparator = ",";
        }
        out += "],\"events\":[";
        for (std::size_t i = 0; i < device.events.size(); ++i) {
            out += (i ? "," : "") + std::to_string(device.events[i]);
        }
        out += "]}";
    }
    out += "],\"events\":[";
    for (std::size_t i = 0; i < journal.events.size(); ++i) {
        // An event is an array in fixed order: time, device, kind, level, name, id, value, text.
        // Changing that order means changing the page's script with it.
        const Event& e = journal.events[i];
        out += (i ? ",[" : "[") + std::to_string(e.t) + "," + std::to_string(e.device) + "," +
               std::to_string(static_cast<int>(e.kind)) + "," + JsonString(e.level) + "," + JsonString(e.name) + "," +
               JsonString(e.id) + "," + JsonString(e.value) + "," + JsonString(e.text) + "]";
    }
    return out + "]}";
}

}  // namespace

std::string HtmlReport(const RunJournal& journal, const ReportSource& source)
{
    // With no devices both ends stay 0, and the page shows the Unix epoch as its range.
    std::int64_t firstT = 0;
    std::int64_t lastT = 0;
    bool any = false;
    for (const auto& [id, device] : journal.devices) {
        // Records can lie outside the span of the device's journal lines, for instance those added
        // from the history database, so both ends are widened to include them. Taking front() and
        // back() requires the records to be in time order.
        const std::int64_t first =
            device.records.empty() ? device.firstLine : std::min(device.firstLine, device.records.front().t);
        const std::int64_t last =
            device.records.empty() ? device.lastLine : std::max(device.lastLine, device.records.back().t);
        // The first device sets the range instead of being compared with the initial 0, which min
        // would otherwise keep: a start of 5000 against 0 would give 0.
        firstT = any ? std::min(firstT, first) : first;
        lastT = any ? std::max(lastT, last) : last;
        any = true;
    }
    // Everything is forbidden but the inline scripts and the stylesheet whose hashes are named, so
    // the page loads nothing from elsewhere. An inline script or style added later stays blocked
    // until its hash is listed here too.
    const std::string csp = "default-src 'none'; script-src " + HashSource(kChartJsSha256) + " " +
                            HashSource(kReportJsSha256) + "; style-src " + HashSource(kReportCssSha256) +
                            "; base-uri 'none'; form-action 'none'";
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
        csp +
        "\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>devhost report: " +
        EscapeHtml(source.journalPath) + "</title>\n<style>";
    // Written directly between the tags: the browser hashes the exact text of the element, so even
    // an added line break would make the hash differ and the styles be refused. The same holds for
    // both scripts below.
    html += kReportCss;
    html += "</style></head>\n<body>\n<header><h1>devhost run report</h1>" +
            SourceNote(journal, source, firstT, lastT) + "</header>\n";
    html += "<section id=\"summary\"><h2>Summary</h2>" + SummaryTable(journal) + "</section>\n";
    // The section's id is the target of the device link in the summary row. The empty device-body
    // element is left for the script, while the failed polls are already there as text.
    for (const auto& [id, device] : journal.devices) {
        const std::string name = std::to_string(id);
        html += "<section class=\"device\" id=\"device-" + name + "\" data-device=\"" + name + "\"><h2>Device " + name +
                (device.label.empty() ? "" : ": " + EscapeHtml(device.label)) + "</h2>" + SpellsTable(journal, device) +
                "<div class=\"device-body\"></div></section>\n";
    }
    html +=
        "<section id=\"events\"><h2>Events</h2><p>Alarms raised and cleared (CheckThresholdBool), analog-output "
        "reports (CheckAOReport), controls, cache loads and errors, " +
        std::to_string(journal.events.size()) +
        " in all; among them in time order each device's failed polls, one row per spell of the same fault.</p><div "
        "id=\"events-table\" data-count=\"" +
        std::to_string(journal.events.size()) + "\"></div></section>\n";
    html += "<div id=\"probe\" hidden></div>\n<script type=\"application/json\" id=\"report-data\">";
    // One offset, the one in force at firstT, is given for the whole page, in line with the source
    // note, which also takes it from firstT.
    html += DataJson(journal, UtcOffsetMinutes(firstT), firstT, lastT);
    html += "</script>\n<script>";
    // Inline scripts run as the parser reaches them, so the order matters: the elements and the
    // data block come first, then the chart code, then the report's own script, which can use all
    // of them.
    html += kChartJs;
    html += "</script>\n<script>";
    html += kReportJs;
    html += "</script>\n</body></html>\n";
    return html;
}

}  // namespace devhost::report
