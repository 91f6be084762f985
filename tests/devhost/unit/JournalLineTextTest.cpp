/*
 * Builds host-call entries and poll outcomes from shared tables of hard cases, and writes each one
 * both directly and through a Json::Value. LinesOf compares the two texts and returns the direct
 * lines joined, which the tests pass to a JournalReader to see that they parse. NaN and infinity
 * have a test of their own, because there the values read back matter too. Calls that carry whole
 * settings objects are compared without the reader.
 */
#include "outputs/JournalWriter.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/journal/JournalReader.h"
#include "hostemu/Journal.h"

// The journal's directly formatted lines against jsoncpp's formatting of the same objects, byte for
// byte, on hostile text and awkward numbers; and the journal reader takes every one of them.
namespace devhost {
namespace {

namespace ev = hostemu::ev;

// Bytes 1 to 255 in order, then a NUL with "end" behind it, so that text cut at the NUL shows up
// as a missing tail. The NUL needs the counted std::string constructor: appending the literal "\0"
// would add nothing.
std::string EveryByte()
{
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes + std::string(1, '\0') + "end";
}

// Strings a device or its settings could put into a line.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t\x01\x1f\x7f",
    std::string("nul \0 inside", 12),
    "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",  // é 中 U+1F600
    "\xC2\x80\xC2\x9B[31m",                    // C1 controls, CSI
    "\xFF\xC0\xAF\xED\xA0\x80\xE4\xB8",        // never UTF-8: lead bytes, overlong, surrogate, cut short
    EveryByte(),
};

// Values whose digits are easy to get wrong: -0.0f has a sign to keep, 1e-40f is subnormal, and
// 0.1f widened to double is 0.10000000149011612 rather than 0.1.
const std::vector<float> kFloats = {
    0.0f, -0.0f, 0.1f, 3.0f, -2.5f, 1e20f, 1e-40f, 123456789.0f, std::numeric_limits<float>::max()};
// The order is relied on: the read-back test expects NaN, then plus infinity, then minus infinity
// at indexes 0 to 2.
const std::vector<double> kNonFinite = {std::nan(""), HUGE_VAL, -HUGE_VAL};

std::vector<hostemu::Event> Events()
{
    const std::vector<std::uint8_t> record(60, 0xA5);  // one whole record: the line has its "regs"
    std::vector<std::uint8_t> counting(60);
    for (std::size_t i = 0; i < counting.size(); ++i) {
        // The cast wraps modulo 256: index 37 gives 259, which is stored as 3. Neighbouring bytes
        // differ, so swapped or repeated bytes would show, which the constant record above cannot
        // reveal.
        counting[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Payloads that are empty or shorter than a record stand beside whole ones, and the largest
    // size_t and the smallest int test the ends of the number formatting.
    std::vector<hostemu::Event> events = {
        ev::SendSP{7, record, true},
        ev::SendSP{-1, counting, false},
        ev::SendSP{0, {}, false},
        ev::SendSP{3, {1, 2, 3}, true},
        ev::Reset{},
        ev::DoBatchCheckThreshold{0, false},
        ev::DoBatchCheckThreshold{std::numeric_limits<std::size_t>::max(), true},
        ev::SaveDeviceHistory{counting},
        ev::SaveDeviceHistory{{0xFF}},
        ev::DeviceIoControl{320, {1}, 1, -4, {}, 0, std::numeric_limits<int>::min()},
    };
    for (const std::string& text : kTexts) {
        // The added "!" matters for the text that ends in a cut-short UTF-8 sequence: the sequence
        // is met once at the end of a string and once with another byte after it.
        events.push_back(ev::CheckThreshold{text, text + "!", 1.5f, -3});
        events.push_back(ev::CheckThresholdBool{-2, text, "a" + text, text, "d" + text, true, 65535});
        events.push_back(ev::CheckAOReport{text, 0.25f});
    }
    for (float value : kFloats) {
        events.push_back(ev::CheckThreshold{"s", "n", value, 0});
        events.push_back(ev::CheckAOReport{"s", value});
    }
    return events;
}

// Starts from one complete successful poll and changes copies of it, so that fields that are set,
// reset or never set all reach the formatter.
std::vector<PollOutcome> Polls()
{
    PollOutcome published;
    published.dataId = 4294967295u;
    published.startMs = 1766000000123;
    published.durationMs = 12;
    published.exactMs = 12.3456789;
    published.published = true;
    published.requests = 26;
    // 1e6 / 3 is a double division, 333333.33 and so on, whose digits do not end; the formatter
    // must round it as jsoncpp does.
    published.roundTrips = RoundTrips{0.0004, 0.1, 1e6 / 3};

    PollOutcome exception = published;
    exception.published = false;
    exception.result = -1;
    exception.outcome = Outcome::Exception;
    exception.exceptionCode = 4;
    exception.failedRegister = 60;
    exception.error = "Slave device or server failure";
    // With the optional emptied, the poll line is compared without round trips as well as with
    // them.
    exception.roundTrips.reset();

    PollOutcome unknownException = exception;
    unknownException.exceptionCode = 200;

    PollOutcome held;
    held.outcome = Outcome::HeldOff;
    held.startMs = -5;
    // Negative zero, together with a start time before 1970, checks that signs survive in both
    // number kinds.
    held.exactMs = -0.0;

    std::vector<PollOutcome> polls = {published, exception, unknownException, held};
    for (const std::string& text : kTexts) {
        PollOutcome failed = exception;
        failed.outcome = Outcome::Failed;
        // The copy comes from an exception, so its code must be cleared; failedRegister stays 60,
        // which gives a line with a register but no exception code.
        failed.exceptionCode.reset();
        failed.error = text;
        polls.push_back(failed);
    }
    // The range runs from zero, through values far below a microsecond, to 1e300, which takes 301
    // digits in fixed notation.
    for (double ms : {0.0, 0.0005, 1e-7, 999999999.999, 1e300}) {
        PollOutcome timed = published;
        timed.exactMs = ms;
        timed.roundTrips = RoundTrips{ms, ms, ms};
        polls.push_back(timed);
    }
    return polls;
}

std::vector<hostemu::JournalEntry> Entries(const std::vector<hostemu::Event>& events)
{
    std::vector<hostemu::JournalEntry> entries;
    for (const hostemu::Event& event : events) {
        // The index serves as device number and as time offset, so the device named in a LinesOf
        // failure message is the event's position in the list.
        const auto n = static_cast<unsigned>(entries.size());
        entries.push_back(hostemu::JournalEntry{1766000000000 + n, nullptr, n, event});
    }
    return entries;
}

// The direct line of each entry and poll, which must be jsoncpp's; all of them, one after another.
std::string LinesOf(const std::vector<hostemu::JournalEntry>& entries, const std::vector<PollOutcome>& polls)
{
    std::string journal;
    for (const hostemu::JournalEntry& entry : entries) {
        const std::string direct = JournalWriter::HostCallLine(entry);
        // EXPECT is needed here, since gtest's ASSERT macros return without a value and this
        // function returns a string. It also lets the remaining lines be compared after a
        // mismatch.
        EXPECT_EQ(direct, JournalWriter::Format(JournalWriter::HostCallJson(entry)))
            << "entry " << entry.dataId << ": " << hostemu::CallName(entry.event);
        journal += direct;
    }
    for (const PollOutcome& poll : polls) {
        const std::string direct = JournalWriter::PollLine(poll);
        EXPECT_EQ(direct, JournalWriter::Format(JournalWriter::PollJson(poll))) << "poll " << poll.exactMs;
        journal += direct;
    }
    return journal;
}

TEST(JournalLineText, HostCallAndPollLinesAreThoseOfJsoncppByteForByte)
{
    const std::vector<PollOutcome> polls = Polls();
    const std::string journal = LinesOf(Entries(Events()), polls);
    // Events() is called again just for its size; it builds the same list on each call.
    const std::size_t lines = Events().size() + polls.size();

    // Every line is one line of the file, and the reader takes it as a line of its call.
    std::istringstream in(journal);
    journal::JournalReader reader(in);
    std::size_t read = 0;
    while (const auto line = reader.next()) {
        const auto* good = std::get_if<journal::Line>(&*line);
        EXPECT_NE(good, nullptr) << "line " << read << ": " << reader.text() << ": "
                                 << (good ? "" : std::get<journal::BadLine>(*line).reason);
        ++read;
    }
    EXPECT_FALSE(reader.failed());
    // The count catches a newline from one of the texts that was written unescaped: it would split
    // one journal line into two.
    EXPECT_EQ(read, lines);
}

// A device may report NaN or infinity, which JSON lacks: the journal still reads back, with the values.
TEST(JournalLineText, NonFiniteValuesAreWrittenByNameAndReadBack)
{
    std::vector<hostemu::Event> events;
    std::vector<PollOutcome> polls;
    // Each value gives two host calls and one poll, so the three values make nine lines. The cast
    // to float keeps NaN and both infinities.
    for (double value : kNonFinite) {
        events.push_back(ev::CheckThreshold{"s", "n", static_cast<float>(value), 0});
        events.push_back(ev::CheckAOReport{"s", static_cast<float>(value)});
        PollOutcome poll;
        poll.exactMs = value;
        poll.roundTrips = RoundTrips{value, value, value};
        polls.push_back(poll);
    }
    std::istringstream in(LinesOf(Entries(events), polls));
    journal::JournalReader reader(in);
    std::vector<double> reports;
    std::size_t read = 0;
    while (const auto line = reader.next()) {
        const auto* good = std::get_if<journal::Line>(&*line);
        // ASSERT, because the line is dereferenced right below.
        ASSERT_NE(good, nullptr) << reader.text() << ": " << std::get<journal::BadLine>(*line).reason;
        if (const auto* report = std::get_if<journal::AOReportLine>(&good->body)) {
            reports.push_back(report->value);
        }
        ++read;
    }
    EXPECT_EQ(read, events.size() + polls.size());
    ASSERT_EQ(reports.size(), kNonFinite.size());
    // NaN compares unequal even to itself, so isnan is the only usable check here.
    EXPECT_TRUE(std::isnan(reports[0]));
    EXPECT_EQ(reports[1], HUGE_VAL);
    EXPECT_EQ(reports[2], -HUGE_VAL);
}

// Older journals hold jsoncpp's null for a NaN value; a name the journal never writes is refused.
TEST(JournalLineText, ReaderTakesAnOlderNullAndRefusesOtherTexts)
{
    // The line ends stand outside the raw strings, where \n would be a backslash and an n. The
    // first line holds the null, the second the text "inf".
    std::istringstream in(R"({"t":1,"device":2,"call":"CheckAOReport","signalId":"s","value":null})" "\n"
                          R"({"t":2,"device":2,"call":"CheckAOReport","signalId":"s","value":"inf"})" "\n");
    journal::JournalReader reader(in);
    const auto older = reader.next();
    ASSERT_TRUE(older && std::holds_alternative<journal::Line>(*older));
    const auto* report = std::get_if<journal::AOReportLine>(&std::get<journal::Line>(*older).body);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(std::isnan(report->value));
    const auto other = reader.next();
    // A refused line comes back as a BadLine with its reason; it is not reported as the end of the
    // journal.
    ASSERT_TRUE(other && std::holds_alternative<journal::BadLine>(*other));
    EXPECT_NE(std::get<journal::BadLine>(*other).reason.find("\"value\": expected a number"), std::string::npos)
        << std::get<journal::BadLine>(*other).reason;
}

TEST(JournalLineText, CallsMadeOncePerRunKeepTheirSettingsAsJsoncppWritesThem)
{
    Json::Value settings(Json::objectValue);
    settings["ip"] = "127.0.0.1";
    settings["list"].append(1.5);
    // An invalid UTF-8 byte and a newline inside a nested array check that the escaping also holds
    // deep within the settings.
    settings["list"].append("\xFF\n");
    // Both calls are wrapped in hostemu::Event because a braced list in a range-for needs elements
    // of one type.
    for (const hostemu::Event& event :
         {hostemu::Event{ev::Init{2, settings}}, hostemu::Event{ev::InitSetting{settings, 1}}}) {
        const hostemu::JournalEntry entry{1, nullptr, 2, event};
        EXPECT_EQ(JournalWriter::HostCallLine(entry), JournalWriter::Format(JournalWriter::HostCallJson(entry)));
    }
}

}  // namespace
}  // namespace devhost
