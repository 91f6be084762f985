/*
 * Formats a copy of the board's rows into the text lines of the table, without touching the
 * terminal. FormatTable first works out how many registers and device rows the given size has room
 * for, and sorts by trouble only if some rows must be left out. It then builds the title, header,
 * device rows, an optional line of counts for the rest, and the rule. Header, DeviceLine and
 * PrefixWidth share the width constants and must agree on the gaps between columns.
 */
#include "outputs/live/LiveTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace devhost::live {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kHighlight = "\x1b[7m";  // reverse video: a register that changed in the last round
// Ends reverse video alone. A full reset here would also end the faint attribute that a stale row
// needs for its remaining registers.
constexpr const char* kHighlightOff = "\x1b[27m";
constexpr const char* kFaint = "\x1b[2m";

// Column widths in characters, without the gaps between columns.
constexpr int kLinkWidth = 11;
constexpr int kAgeWidth = 7;
constexpr int kRoundsWidth = 8;
constexpr int kFailuresWidth = 7;
// Room for "exception 4 r60", which takes 15.
constexpr int kOutcomeWidth = 16;
constexpr int kMsWidth = 8;
constexpr int kRegisterWidth = 6;

// A line being built: text with attributes, and how many characters of it show.
struct Line {
    std::string text;
    int shown = 0;

    void add(const std::string& cell)
    {
        text += cell;
        shown += static_cast<int>(cell.size());
    }
    void attribute(const char* sgr) { text += sgr; }
};

// `text` cut or padded to `width`, on the right or the left.
std::string Cell(const std::string& text, int width, bool alignRight)
{
    const std::size_t w = static_cast<std::size_t>(width);
    // Cutting keeps the first characters whichever way the cell is aligned, so a long value never
    // pushes the later columns out of place.
    if (text.size() >= w) {
        return text.substr(0, w);
    }
    const std::string pad(w - text.size(), ' ');
    return alignRight ? pad + text : text + pad;
}

// An empty string leaves the terminal's default colour, as for a device that is not started,
// started or finished.
const char* LinkColour(DeviceRow::Link link)
{
    switch (link) {
    case DeviceRow::Link::Up:
        return "\x1b[32m";
    case DeviceRow::Link::Down:
    case DeviceRow::Link::Dropped:
        return "\x1b[1;31m";
    case DeviceRow::Link::HeldOff:
    case DeviceRow::Link::NotConfigured:
        return "\x1b[33m";
    default:
        return "";
    }
}

std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Looks at all rows, including those that may not be shown, so the column does not change width as
// rows move in and out of view.
int IdWidth(const std::vector<DeviceRow>& rows)
{
    std::size_t width = 6;  // "device"
    for (const DeviceRow& row : rows) {
        width = std::max(width, std::to_string(row.dataId).size());
    }
    return static_cast<int>(width);
}

int PrefixWidth(int idWidth)
{
    // Follows the cells and gaps of Header and DeviceLine, so a change to either belongs here too.
    // With the smallest id width of 6 it comes to 71.
    return idWidth + 2 + kLinkWidth + 1 + kAgeWidth + 1 + kRoundsWidth + 1 + kFailuresWidth + 2 + kOutcomeWidth + 1 +
           kMsWidth;
}

std::string Header(int idWidth, std::size_t registers)
{
    std::string text = Cell("device", idWidth, true) + "  " + Cell("link", kLinkWidth, false) + " " +
                       Cell("for", kAgeWidth, true) + " " + Cell("rounds", kRoundsWidth, true) + " " +
                       Cell("fails", kFailuresWidth, true) + "  " + Cell("last poll", kOutcomeWidth, false) + " " +
                       Cell("ms", kMsWidth, true);
    for (std::size_t i = 0; i < registers; ++i) {
        text += Cell("r" + std::to_string(kFirstRegister + static_cast<int>(i)), kRegisterWidth, true);
    }
    return text;
}

// May end with the faint attribute still on; FormatTable appends the reset.
Line DeviceLine(const DeviceRow& row, std::int64_t nowMs, int idWidth, std::size_t registers)
{
    Line line;
    line.add(Cell(std::to_string(row.dataId), idWidth, true) + "  ");
    line.attribute(LinkColour(row.link));
    line.add(Cell(LinkName(row.link), kLinkWidth, false));
    line.attribute(kReset);
    line.add(" " + Cell(FormatAge(nowMs - row.linkSinceMs), kAgeWidth, true) + " " +
             Cell(std::to_string(row.rounds), kRoundsWidth, true) + " " +
             Cell(std::to_string(row.failures), kFailuresWidth, true) + "  " +
             Cell(row.lastOutcome, kOutcomeWidth, false) + " " +
             Cell(row.polls > 0 ? Milliseconds(row.lastPollMs) : "", kMsWidth, true));
    if (row.regs) {
        // The newest record's values, faint while the link is not up: they are not current.
        const bool stale = row.link != DeviceRow::Link::Up;
        if (stale) {
            line.attribute(kFaint);
        }
        for (std::size_t i = 0; i < registers; ++i) {
            const std::string value = std::to_string((*row.regs)[i]);
            // The padding is added apart from the value so that the highlight covers the digits
            // only. The subtraction is unsigned and relies on a value having at most
            // kRegisterWidth digits: 65535 gets one blank before it.
            line.add(std::string(static_cast<std::size_t>(kRegisterWidth) - value.size(), ' '));
            if (row.changed[i]) {
                line.attribute(kHighlight);
            }
            line.add(value);
            if (row.changed[i]) {
                line.attribute(kHighlightOff);
            }
        }
    }
    return line;
}

// Where a row goes when not every device fits: down and dropped first, then those neither up nor
// down (held off, no address, not started...), then the ones that are up.
int Trouble(DeviceRow::Link link)
{
    switch (link) {
    case DeviceRow::Link::Down:
    case DeviceRow::Link::Dropped:
        return 0;
    // Finished shares the last rank with up, since neither asks for attention.
    case DeviceRow::Link::Up:
    case DeviceRow::Link::Finished:
        return 2;
    default:
        return 1;
    }
}

struct Counts {
    long long up = 0;
    long long down = 0;
    long long other = 0;
    long long rounds = 0;
    long long failures = 0;
};

// Serves both the title, over all rows, and the line for the rows left out. Each row falls in
// exactly one of up, down and other, so the three add up to the number of rows; an empty range
// gives zeros.
Counts Count(std::vector<DeviceRow>::const_iterator begin, std::vector<DeviceRow>::const_iterator end)
{
    Counts counts;
    for (auto row = begin; row != end; ++row) {
        if (row->link == DeviceRow::Link::Up) {
            ++counts.up;
        } else if (row->link == DeviceRow::Link::Down || row->link == DeviceRow::Link::Dropped) {
            ++counts.down;
        } else {
            ++counts.other;
        }
        counts.rounds += row->rounds;
        counts.failures += row->failures;
    }
    return counts;
}

std::string CountText(const Counts& c)
{
    return std::to_string(c.up) + " up, " + std::to_string(c.down) + " down, " + std::to_string(c.other) + " other";
}

// Cuts a plain line to what fits.
std::string Fit(const std::string& text, int columns)
{
    // One column stays free so that the cursor does not reach the edge and wrap. The cut counts
    // bytes, so attributes have to be added afterwards or an escape sequence could be split or
    // counted as text.
    return text.substr(0, static_cast<std::size_t>(std::max(columns - 1, 0)));
}

std::string Clock(std::int64_t nowMs)
{
    const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

std::string FormatAge(std::int64_t ms)
{
    // A negative age, possible when the clock is set back, shows as "0s". Otherwise the two
    // largest units are kept and the rest is dropped: 245000 ms is 245 s, giving "4m05s", and 7380
    // s gives "2h03m".
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    char text[32];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60));
    }
    return text;
}

int OutputRows(int screenRows)
{
    // A quarter of the screen but at least three rows: 24 rows give 6, and 8 rows give 3.
    return std::max(3, screenRows / 4);
}

std::vector<std::string> FormatTable(std::vector<DeviceRow> rows, std::int64_t nowMs, int screenRows, int columns)
{
    const int idWidth = IdWidth(rows);
    // At 120 columns and an id width of 6 this is 120 - 1 - 71 = 48, room for 8 registers of 6
    // characters. A negative result counts as no room and leaves the registers out.
    const int room = columns - 1 - PrefixWidth(idWidth);
    const std::size_t registers =
        std::min<std::size_t>(kRegisterCount, static_cast<std::size_t>(std::max(room, 0) / kRegisterWidth));
    // Title, header and rule take three lines; the rest of the table is device rows.
    const int deviceLines = std::max(1, screenRows - OutputRows(screenRows) - 3);
    const bool allFit = rows.size() <= static_cast<std::size_t>(deviceLines);
    // The line that counts the hidden devices takes one device row. A screen of 24 rows has 24 - 6
    // - 3 = 15 device lines, so 15 devices all show, while 16 show as 14 rows and a line counting
    // 2.
    const std::size_t shown = allFit ? rows.size() : static_cast<std::size_t>(deviceLines - 1);
    // The sort is stable, which keeps the config's order within each rank, and works on this
    // function's own copy. When all rows fit they are left alone, so a device keeps its place as
    // its link changes.
    if (!allFit) {
        // A device that is down never hides among the ones counted below the table.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const DeviceRow& a, const DeviceRow& b) { return Trouble(a.link) < Trouble(b.link); });
    }

    std::vector<std::string> lines;
    std::string title = "devhost --live  " + Clock(nowMs) + "  " + std::to_string(rows.size()) +
                        " device(s): " + CountText(Count(rows.begin(), rows.end()));
    if (registers == 0) {
        title += "; registers need a wider terminal";
    } else if (registers < kRegisterCount) {
        title += "; registers r" + std::to_string(kFirstRegister) + "..r" +
                 std::to_string(kFirstRegister + static_cast<int>(registers) - 1) + " of r" +
                 std::to_string(kFirstRegister) + "..r" +
                 std::to_string(kFirstRegister + static_cast<int>(kRegisterCount) - 1) + " fit";
    }
    lines.push_back("\x1b[1m" + Fit(title, columns) + kReset);
    lines.push_back(Fit(Header(idWidth, registers), columns));
    for (std::size_t i = 0; i < shown; ++i) {
        lines.push_back(DeviceLine(rows[i], nowMs, idWidth, registers).text + kReset);
    }
    if (!allFit) {
        // The sort has put the least troubled rows at the end, so these counts cover exactly the
        // ones not drawn.
        const Counts rest = Count(rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end());
        lines.push_back(
            Fit("  ... and " + std::to_string(rows.size() - shown) +
                    " more device(s) below the terminal's height (troubled ones first): " + CountText(rest) + "; " +
                    std::to_string(rest.rounds) + " rounds, " + std::to_string(rest.failures) + " failures",
                columns));
    }
    const std::string rule = "-- output of the plugin and devhost; type quit (or Ctrl-C) to stop ";
    std::string ruleLine = Fit(rule, columns);
    // Dashes fill the rule up to columns - 1; a rule that was cut gets none.
    ruleLine +=
        std::string(static_cast<std::size_t>(std::max(columns - 1 - static_cast<int>(ruleLine.size()), 0)), '-');
    lines.push_back(ruleLine);
    return lines;
}

}  // namespace devhost::live
