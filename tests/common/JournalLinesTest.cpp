// Journal lines written by the module's writer side read back as they were; lines a journal
// cannot hold are named with their line and reason; a last line a full disk cut short is told apart.
#include "common/journal/JournalReader.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include "hostemu/Journal.h"
#include "common/journal/LineJson.h"
#include "common/journal/Members.h"
#include "common/journal/Outcome.h"

namespace journal {
namespace {

// Builds journal text in memory, runs it through JournalReader and compares the results; one test
// only compares call names. The round-trip tests start a line with Head, fill it with a function
// such as AddPoll and serialize it with Text, while the others spell the JSON out so that it can
// be malformed. ReadAll collects each result as a Line or a BadLine, and OnlyLine unwraps the
// result of a one-line journal. The last test calls the reader directly, because it must look at
// the stream between two calls of next().
std::string Text(const Json::Value& line)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write the whole value on one line; with line breaks
    // inside, the reader would take one value for several journal lines.
    builder["indentation"] = "";
    return Json::writeString(builder, line) + "\n";
}

// Drains the reader until next() returns an empty optional, keeping good and bad lines in file
// order. The check of failed() comes after the loop, so a stop for that reason is not taken for
// the end of the text. It is an EXPECT because an ASSERT cannot be used in a function that returns
// a value.
std::vector<std::variant<Line, BadLine>> ReadAll(const std::string& text)
{
    std::istringstream in(text);
    JournalReader reader(in);
    std::vector<std::variant<Line, BadLine>> read;
    while (auto next = reader.next()) {
        read.push_back(std::move(*next));
    }
    EXPECT_FALSE(reader.failed());
    return read;
}

// Returns a reference into the caller's vector, so the vector must be kept in a variable:
// OnlyLine(ReadAll(text)) would dangle after its statement. If there is no good first line it
// records a failure and returns a static empty Line, which outlives the call. With more than one
// result it also records a failure, but still returns the first.
const Line& OnlyLine(const std::vector<std::variant<Line, BadLine>>& read)
{
    EXPECT_EQ(read.size(), 1u);
    if (read.empty() || !std::holds_alternative<Line>(read.front())) {
        ADD_FAILURE() << (read.empty() ? "nothing read" : std::get<BadLine>(read.front()).reason);
        static const Line none;
        return none;
    }
    return std::get<Line>(read.front());
}

// Register i holds firstWord + 1000 * i, stored low byte first from byte 4 on. With firstWord 7
// the last one, i = 25, is 25007 (0x61AF), so byte 54 is 0xAF and byte 55 is 0x61. The differing
// words make a shifted index or swapped bytes show.
std::vector<std::uint8_t> RecordBytes(std::uint16_t firstWord)
{
    std::vector<std::uint8_t> bytes(63, 0);
    bytes[0] = 12;
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        // The cast wraps above 65535, which happens in the last register once firstWord exceeds
        // 40535.
        const auto word = static_cast<std::uint16_t>(firstWord + 1000 * i);
        bytes[4 + 2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        bytes[5 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
    }
    return bytes;
}

// Every outcome, as a failed poll with all its members and as the bare poll an older devhost wrote.
TEST(JournalLines, EveryPollReadsBackAsWritten)
{
    std::vector<PollLine> polls;
    for (const Outcome outcome : kOutcomes) {
        PollLine poll;
        poll.published = outcome == Outcome::Published;
        poll.result = -3;
        poll.ms = 512;
        poll.pollMs = 511.625;
        poll.outcome = OutcomeName(outcome);
        poll.requests = 11;
        poll.failedRegister = 60;
        // The escaped bytes are one character in UTF-8, so the text also has to get through the
        // JSON unchanged where it is not ASCII.
        poll.error = "Slave device or server failure \xe6\xb8\xa9";
        poll.exceptionCode = 4;
        poll.exceptionName = "SERVER DEVICE FAILURE";
        // Read back with exact equality below. 0.015 has no exact binary form, so the journal text
        // must carry enough digits to give the same double again.
        poll.roundTrips = RoundTrips{0.015, 0.25, 3.5};
        polls.push_back(poll);
    }
    // This poll leaves roundTrips empty, so the comparison below also covers a member that must
    // stay absent rather than come back as zeros.
    polls.push_back(PollLine{});
    polls.back().ms = 2000;
    polls.back().outcome = "quantum-fault";  // a newer devhost's outcome keeps its name

    std::string text;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        // Each line gets its own time, so lines read in the wrong order would show. The device is
        // the largest 32-bit unsigned value, which a signed 32-bit step on the way would turn into
        // -1.
        Json::Value line = Head(1797591018440 + static_cast<std::int64_t>(i), 4294967295u, call::kPoll);
        AddPoll(line, polls[i]);
        text += Text(line);
    }
    const auto read = ReadAll(text);
    // An ASSERT, because the loop below indexes read by the positions of polls.
    ASSERT_EQ(read.size(), polls.size());
    for (std::size_t i = 0; i < polls.size(); ++i) {
        SCOPED_TRACE(polls[i].outcome);
        // The message is evaluated only when the assertion fails, which is when the result does
        // hold a BadLine; otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Line>(read[i])) << std::get<BadLine>(read[i]).reason;
        const Line& line = std::get<Line>(read[i]);
        EXPECT_EQ(line.number, i + 1);
        EXPECT_EQ(line.t, 1797591018440 + static_cast<std::int64_t>(i));
        EXPECT_EQ(line.device, 4294967295u);
        EXPECT_EQ(line.call, "poll");
        const PollLine& got = std::get<PollLine>(line.body);
        const PollLine& want = polls[i];
        EXPECT_EQ(got.published, want.published);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.ms, want.ms);
        EXPECT_EQ(got.pollMs, want.pollMs);
        EXPECT_EQ(got.outcome, want.outcome);
        EXPECT_EQ(got.requests, want.requests);
        EXPECT_EQ(got.failedRegister, want.failedRegister);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.exceptionCode, want.exceptionCode);
        EXPECT_EQ(got.exceptionName, want.exceptionName);
        // Stops the test if only one side has round trips, since the members are then read through
        // both optionals.
        ASSERT_EQ(got.roundTrips.has_value(), want.roundTrips.has_value());
        if (want.roundTrips) {
            EXPECT_EQ(got.roundTrips->min, want.roundTrips->min);
            EXPECT_EQ(got.roundTrips->median, want.roundTrips->median);
            EXPECT_EQ(got.roundTrips->max, want.roundTrips->max);
        }
    }
}

TEST(JournalLines, RecordsReadBackWithTheirRegistersOnlyWhenTheyAreOneRecord)
{
    // One record has the full 63 bytes and the other has five. Both must keep their bytes exactly,
    // but only the full one may yield registers.
    const std::vector<std::uint8_t> whole = RecordBytes(7);
    const std::vector<std::uint8_t> other = {1, 2, 0xab, 0xcd, 0xef};
    std::string text;
    for (const auto* bytes : {&whole, &other}) {
        Json::Value line = Head(1, 12, call::kSendSP);
        AddRecord(line, *bytes);
        text += Text(line);
    }
    const auto read = ReadAll(text);
    ASSERT_EQ(read.size(), 2u);
    const auto& first = std::get<RecordLine>(std::get<Line>(read[0]).body);
    EXPECT_EQ(first.bytes, whole);
    ASSERT_TRUE(first.regs.has_value());
    EXPECT_EQ((*first.regs)[0], 7);
    // The last register pins the end of the decoding: 7 + 1000 * 25 = 25007.
    EXPECT_EQ((*first.regs)[25], 25007);
    const auto& second = std::get<RecordLine>(std::get<Line>(read[1]).body);
    EXPECT_EQ(second.bytes, other);
    EXPECT_FALSE(second.regs.has_value());
}

TEST(JournalLines, EditedRegistersWinOverTheBytes)
{
    // A person turns a field problem into a test by editing "regs"; every reader then sees the edit.
    Json::Value line = Head(1, 12, call::kSendSP);
    AddRecord(line, RecordBytes(7));
    // RecordBytes(7) put 4007 in this register, at bytes 12 and 13, and those bytes stay as they
    // were. A reader that decoded the bytes in spite of "regs" would return 4007 instead of 9.
    line[member::kRegs][4] = 9;
    const auto read = ReadAll(Text(line));
    const RecordLine& record = std::get<RecordLine>(OnlyLine(read).body);
    ASSERT_TRUE(record.regs.has_value());
    EXPECT_EQ((*record.regs)[4], 9);
}

TEST(JournalLines, EachCallReadsAsItsKind)
{
    // Written by hand rather than with the Add functions, so the member names themselves are
    // pinned. Some lines carry members that no check below looks at, such as "n", and must still
    // read.
    const std::string text =
        R"({"t":1,"device":12,"call":"CheckThresholdBool","level":2,"name":"温度","alarmId":"0012001001","value":"20","desc":"高于阈值","state":true,"n":1})"
        "\n"
        R"({"t":2,"device":12,"call":"CheckAOReport","signalId":"0012002001","value":12.5})"
        "\n"
        R"({"t":3,"device":12,"call":"control","code":320,"text":"{\"signal_id\":\"a\"}","result":0,"outLen":0,"out":""})"
        "\n"
        R"({"t":4,"device":12,"call":"cache","from":"the history database","len":63,"result":1})"
        "\n"
        R"({"t":5,"device":12,"call":"error","op":"RefreshStatus","message":"boom"})"
        "\n"
        R"({"t":6,"device":12,"call":"Init","index":0,"settings":{"appSetting":{"b_mode":1}}})"
        "\n";
    const auto read = ReadAll(text);
    ASSERT_EQ(read.size(), 6u);
    const auto& alarm = std::get<AlarmLine>(std::get<Line>(read[0]).body);
    EXPECT_EQ(alarm.level, 2);
    EXPECT_EQ(alarm.name, "温度");
    EXPECT_EQ(alarm.alarmId, "0012001001");
    EXPECT_EQ(alarm.value, "20");
    EXPECT_EQ(alarm.desc, "高于阈值");
    EXPECT_TRUE(alarm.state);
    const auto& report = std::get<AOReportLine>(std::get<Line>(read[1]).body);
    EXPECT_EQ(report.signalId, "0012002001");
    EXPECT_EQ(report.value, 12.5);
    const auto& control = std::get<ControlLine>(std::get<Line>(read[2]).body);
    EXPECT_EQ(control.code, 320);
    // The text is itself JSON inside a JSON string. Reading removes one level of escaping and
    // leaves the inner object as plain text.
    EXPECT_EQ(control.text, "{\"signal_id\":\"a\"}");
    const auto& cache = std::get<CacheLine>(std::get<Line>(read[3]).body);
    EXPECT_EQ(cache.from, "the history database");
    EXPECT_EQ(cache.len, 63u);
    EXPECT_EQ(cache.result, 1);
    const auto& error = std::get<ErrorLine>(std::get<Line>(read[4]).body);
    EXPECT_EQ(error.op, "RefreshStatus");
    EXPECT_EQ(error.message, "boom");
    // A call without a line type of its own is no error: it becomes an OtherLine and keeps its
    // name in call.
    EXPECT_TRUE(std::holds_alternative<OtherLine>(std::get<Line>(read[5]).body));
    EXPECT_EQ(std::get<Line>(read[5]).call, "Init");
}

TEST(JournalLines, SignalNamesReadBackByRegister)
{
    SignalsLine signals;
    signals.file = "./ini/rizodar7.ini";
    // Uses both ends of the register range, and an empty name, which must come back as an entry
    // and not be dropped.
    signals.names = {{kFirstRegister, "Supply voltage"}, {52, "流量"}, {kLastRegister, ""}};
    Json::Value line = Head(1, 12, call::kSignals);
    AddSignals(line, signals);
    const auto read = ReadAll(Text(line));
    const SignalsLine& got = std::get<SignalsLine>(OnlyLine(read).body);
    EXPECT_EQ(got.file, signals.file);
    EXPECT_EQ(got.names, signals.names);
}

TEST(JournalLines, TheCallNamesAreTheHostEmulationsOwn)
{
    // STREQ compares the characters, not the pointers. If a call is renamed on one side only, this
    // fails before journals carry a name the reader does not match.
    EXPECT_STREQ(hostemu::CallName(hostemu::ev::SendSP{}), call::kSendSP);
    EXPECT_STREQ(hostemu::CallName(hostemu::ev::SaveDeviceHistory{}), call::kSaveDeviceHistory);
    EXPECT_STREQ(hostemu::CallName(hostemu::ev::CheckThreshold{}), call::kCheckThreshold);
    EXPECT_STREQ(hostemu::CallName(hostemu::ev::CheckThresholdBool{}), call::kCheckThresholdBool);
    EXPECT_STREQ(hostemu::CallName(hostemu::ev::CheckAOReport{}), call::kCheckAOReport);
}

TEST(JournalLines, ALineThatIsNoJournalLineSaysWhy)
{
    // The tail of a valid poll without braces, time or device, so that a case can put a faulty "t"
    // or "device" in front of it and have nothing else wrong.
    const std::string poll = R"("call":"poll","published":false,"ms":1)";
    // Each reason is only the beginning of the expected message. Columns count from 1: in
    // {"t":1e999 the value starts at column 6, after five characters. The nesting cases go past
    // 1024 levels once with brackets left open and once with all of them closed, so depth alone is
    // enough to refuse a line. Register names are tried just below the range (49), with a leading
    // zero (052) and with a prefix (reg52).
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"not json", "not valid JSON at column 1: Syntax error: value, object or array expected."},
        {"[1,2]", "not a JSON object"},
        {R"({"t":1,"device":1,"call":"poll","published":true,"ms":1} {})",
         "not valid JSON at column 58: Extra non-whitespace after JSON value."},
        {std::string(2000, '['), "not valid JSON: nested deeper than 1024 levels"},
        {R"({"t":1,"device":1,"call":"Init","settings":)" + std::string(1100, '[') + std::string(1100, ']') + "}",
         "not valid JSON: nested deeper than 1024 levels"},
        {R"({"t":1e999,"device":1,)" + poll + "}", "not valid JSON at column 6: '1e999' is not a number."},
        {R"({"t":NaN,"device":1,)" + poll + "}", "not valid JSON at column 6: Syntax error"},
        {R"({"device":1,)" + poll + "}", "\"t\": missing"},
        {R"({"t":"5","device":1,)" + poll + "}", "\"t\": expected an integer -8640000000000000..8640000000000000"},
        {R"({"t":1.5,"device":1,)" + poll + "}", "\"t\": expected an integer -8640000000000000..8640000000000000"},
        {R"({"t":1e300,"device":1,)" + poll + "}", "\"t\": expected an integer -8640000000000000..8640000000000000"},
        {R"({"t":18446744073709551615,"device":1,)" + poll + "}", "\"t\": expected an integer -8640000000000000.."},
        {R"({"t":-9223372036854775808,"device":1,)" + poll + "}", "\"t\": expected an integer -8640000000000000.."},
        {R"({"t":8640000000000001,"device":1,)" + poll + "}", "\"t\": expected an integer -8640000000000000.."},
        {R"({"t":1,"device":-1,)" + poll + "}", "\"device\": expected an integer 0..4294967295"},
        {R"({"t":1,"device":1,"call":7})", "\"call\": expected a string"},
        {R"({"t":1,"device":1,"call":"poll","ms":1})", "poll: \"published\": missing"},
        {R"({"t":1,"device":1,"call":"poll","published":true,"ms":"3"})", "poll: \"ms\": expected an integer"},
        {R"({"t":1,"device":1,"call":"poll","published":true,"ms":-1})",
         "poll: \"ms\": expected an integer 0..8640000000000000"},
        {R"({"t":1,"device":1,"call":"poll","published":"yes","ms":1})", "poll: \"published\": expected true or false"},
        {R"({"t":1,"device":1,)" + poll + R"(,"outcome":5})", "poll: \"outcome\": expected a string"},
        {R"({"t":1,"device":1,)" + poll + R"(,"rtt_ms":{"min":1}})", "poll: \"rtt_ms\": expected an object"},
        {R"({"t":1,"device":1,"call":"SendSP"})", "SendSP: \"hex\": missing"},
        {R"({"t":1,"device":1,"call":"SendSP","hex":"0g"})", "SendSP: \"hex\": not a hex digit at position 2"},
        {R"({"t":1,"device":1,"call":"SaveDeviceHistory","hex":"00","regs":[70000]})",
         "SaveDeviceHistory: \"regs\": expected 26 integers 0..65535"},
        {R"({"t":1,"device":1,"call":"CheckThresholdBool","alarmId":"a"})", "CheckThresholdBool: \"state\": missing"},
        {R"({"t":1,"device":1,"call":"signals","file":"x"})", "signals: \"names\": missing"},
        {R"({"t":1,"device":1,"call":"signals","names":["a"]})",
         "signals: \"names\": expected an object of register numbers 50..75 to strings"},
        {R"({"t":1,"device":1,"call":"signals","names":{"49":"a"}})", "signals: \"names\": expected an object"},
        {R"({"t":1,"device":1,"call":"signals","names":{"052":"a"}})", "signals: \"names\": expected an object"},
        {R"({"t":1,"device":1,"call":"signals","names":{"reg52":"a"}})", "signals: \"names\": expected an object"},
        {R"({"t":1,"device":1,"call":"signals","names":{"52":7}})", "signals: \"names\": expected an object"},
        {R"({"t":1,"device":1,"call":"control","code":"320"})", "control: \"code\": expected an integer"},
    };
    // All cases go into one journal, so case i is line i + 1. That holds only while no case
    // contains a newline or is blank.
    std::string text;
    for (const auto& c : cases) {
        text += c.text + "\n";
    }
    // Each bad line is one of its own: the line after it reads as usual.
    text += R"({"t":1,"device":1,)" + poll + "}\n";
    const auto read = ReadAll(text);
    ASSERT_EQ(read.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Some cases are thousands of characters long, so the trace shows just their start.
        SCOPED_TRACE(cases[i].text.substr(0, 80));
        ASSERT_TRUE(std::holds_alternative<BadLine>(read[i]));
        const BadLine& bad = std::get<BadLine>(read[i]);
        EXPECT_EQ(bad.number, i + 1);
        EXPECT_EQ(bad.reason.substr(0, cases[i].reason.size()), cases[i].reason) << bad.reason;
        EXPECT_FALSE(bad.cutOff);
        // A line whose first members read ("call: \"member\": ...") says whose it is.
        const bool headRead = cases[i].reason.find(": \"") != std::string::npos && cases[i].reason[0] != '"';
        // For example, poll: "ms": expected an integer contains a colon, a space and a quote and
        // does not open with a quote, so a head is expected. "t": missing has no such sequence,
        // and the line is reported without one.
        EXPECT_EQ(bad.head.has_value(), headRead);
    }
    EXPECT_TRUE(std::holds_alternative<Line>(read.back()));
    EXPECT_EQ(std::get<BadLine>(read[std::size(cases) - 1]).head->call, "control");
}

TEST(JournalLines, OnlyALastLineWithoutItsNewlineIsCutOff)
{
    const std::string whole = R"({"t":1,"device":1,"call":"poll","published":false,"ms":1})";
    const std::string cut = R"({"t":2,"device":1,"call":"po)";
    const struct {
        const char* name;
        std::string text;
        std::size_t badNumber;
        bool cutOff;
    } cases[] = {
        {"cut at the end", whole + "\n\n" + cut, 3, true},
        {"broken but ended", whole + "\n" + cut + "\n", 2, false},
        {"broken in the middle", cut + "\n" + whole + "\n", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadAll(c.text);
        ASSERT_EQ(read.size(), 2u) << "the blank line is skipped";
        const auto& bad = std::get<BadLine>(read[c.badNumber == 1 ? 0 : 1]);
        EXPECT_EQ(bad.number, c.badNumber);
        EXPECT_EQ(bad.cutOff, c.cutOff);
    }
    // A whole last line without its newline is a line like any other.
    const auto unended = ReadAll(whole);
    EXPECT_EQ(OnlyLine(unended).t, 1);
}

TEST(JournalLines, ALineLongerThanTheBoundIsRefusedAndTheNextOneRead)
{
    // The run of x alone fills the bound, so the members around it push the line past it.
    const std::string longLine = R"({"t":1,"device":1,"call":"Init","settings":")" +
                                 std::string(JournalReader::kMaxLineBytes, 'x') + "\"}";
    const auto read = ReadAll(longLine + "\n" + R"({"t":2,"device":1,"call":"Reset"})" + "\n");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(std::get<BadLine>(read[0]).reason, "longer than 16777216 bytes");
    // The refused line counts as one line however long it is, so the next is number 2.
    EXPECT_EQ(std::get<Line>(read[1]).number, 2u);
}

// Zero bytes without a newline, as /dev/zero gives them, up to `size`; counts what was read.
class ZeroBytes : public std::streambuf {
public:
    explicit ZeroBytes(std::size_t size) : left_(size) {}
    std::size_t served() const { return served_; }

protected:
    // Serves block reads, as std::istream::read makes them. Once left_ is 0 it returns 0, which
    // the stream takes as the end.
    std::streamsize xsgetn(char* out, std::streamsize count) override
    {
        const auto n = static_cast<std::size_t>(std::min<std::streamsize>(count, static_cast<std::streamsize>(left_)));
        std::fill(out, out + n, '\0');
        left_ -= n;
        served_ += n;
        return static_cast<std::streamsize>(n);
    }
    // Reports the end to character-wise reads, so the zeros can be had only through xsgetn, where
    // they are counted.
    int_type underflow() override { return traits_type::eof(); }

private:
    std::size_t left_;
    std::size_t served_ = 0;
};

TEST(JournalLines, AnEndlessLineIsRefusedAtTheBoundNotReadToItsEnd)
{
    // Four times the bound leaves plenty unread after the refusal, so reading to the end would be
    // plain from served().
    ZeroBytes zeros(4 * JournalReader::kMaxLineBytes);
    std::istream in(&zeros);
    JournalReader reader(in);
    const auto first = reader.next();
    ASSERT_TRUE(first.has_value());
    const BadLine& bad = std::get<BadLine>(*first);
    EXPECT_EQ(bad.number, 1u);
    EXPECT_TRUE(bad.tooLong);
    // The reader may overshoot by up to 64 KiB, which leaves room for reading in blocks.
    EXPECT_LE(zeros.served(), JournalReader::kMaxLineBytes + 64 * 1024) << "read past the bound";
    // Asked for more, the reader skips the rest of the line, which here ends with the text.
    EXPECT_FALSE(reader.next().has_value());
    // The second call had to consume everything up to the end while looking for the next line.
    EXPECT_EQ(zeros.served(), 4 * JournalReader::kMaxLineBytes);
}

}  // namespace
}  // namespace journal
