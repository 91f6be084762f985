// `run --expect`: the comparison of a run's polls with a recorded journal, and the reading of it.
#include "expect/ExpectRecording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace devhost {
namespace {

// Fills the registers with consecutive words, so that neighbours differ and a value read from the
// wrong register shows up.
Registers Words(std::uint16_t first)
{
    Registers regs{};
    for (std::size_t i = 0; i < regs.size(); ++i) {
        regs[i] = static_cast<std::uint16_t>(first + i);
    }
    return regs;
}

PollRecord Published(const Registers& regs)
{
    PollRecord poll;
    poll.outcome = "published";
    poll.regs = regs;
    return poll;
}

// Both numbers are optional because failures differ in what they know: in the rows below "refused"
// comes with neither, "closed" with a register, and "exception" with a register and a code.
PollRecord Failed(const std::string& outcome, std::optional<int> reg = std::nullopt,
                  std::optional<int> code = std::nullopt)
{
    PollRecord poll;
    poll.outcome = outcome;
    poll.failedRegister = reg;
    poll.exceptionCode = code;
    return poll;
}

// Takes a register number, not an index; one below kFirstRegister would wrap to a huge index. The
// registers are passed by value, so kA and kB stay as they are.
Registers WithWord(Registers regs, int reg, std::uint16_t value)
{
    regs[static_cast<std::size_t>(reg - kFirstRegister)] = value;
    return regs;
}

// One row: the polls of a single device on both sides, in order.
struct Case {
    const char* name;
    std::vector<PollRecord> recorded;  // device 7's polls in the journal
    std::vector<PollRecord> run;       // and in the run
    std::string want;                  // DescribeDifference of the first difference, empty for none
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class ComparisonTable : public ::testing::TestWithParam<Case> {};

TEST_P(ComparisonTable, FirstDifferenceOfTheDevice)
{
    const Case& c = GetParam();
    ExpectedRun expected;
    expected.path = "run.jsonl";
    std::vector<PollRecord>& recorded = expected.devices[7];
    std::size_t line = 10;
    for (PollRecord poll : c.recorded) {
        // Goes up for left-out polls too, as they also take a line in a journal.
        poll.line = line++;
        // This filters the recording alone. The run's polls go to observe unfiltered, so leaving
        // out the held-off ones on that side is up to the comparison.
        if (IsComparedPoll(poll.outcome)) {
            recorded.push_back(poll);
        }
    }
    RunComparison comparison(expected);
    for (const PollRecord& poll : c.run) {
        comparison.observe(7, poll);
    }
    const std::vector<Difference> differences = comparison.differences();
    if (c.want.empty()) {
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(differences.empty()) << DescribeDifference(differences.front());
    } else {
        // A device yields one difference however many of its polls differ: FirstDifferenceOnly has
        // two unequal polls and still expects one.
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_EQ(DescribeDifference(differences.front()), c.want);
    }
}

// Registers are numbered from 50, so register r holds 50 + r in kA and 150 + r in kB. That gives
// the expected 125 for register 75 and 207 for register 57.
const Registers kA = Words(100);
const Registers kB = Words(200);

INSTANTIATE_TEST_SUITE_P(
    Expect, ComparisonTable,
    ::testing::Values(
        Case{"Equal",
             {Published(kA), Failed("exception", 60, 4), Failed("refused"), Failed("no-reply", 70), Published(kB)},
             {Published(kA), Failed("exception", 60, 4), Failed("refused"), Failed("no-reply", 70), Published(kB)},
             ""},
        Case{"OneRegisterOff",
             {Published(kA), Published(kB)},
             {Published(kA), Published(WithWord(kB, 57, 9))},
             "device 7, poll 2 (line 11): register 57: expected 207, got 9"},
        Case{"MissingPoll",
             {Published(kA), Published(kB), Failed("refused")},
             {Published(kA), Published(kB)},
             "device 7, poll 3 (line 12): outcome: expected refused, got no poll (the run ended after 2)"},
        Case{"ExtraPoll",
             {Published(kA)},
             {Published(kA), Failed("closed", 55)},
             "device 7, poll 2: outcome: expected no poll (the recording holds 1), got closed at register 55"},
        Case{"OtherOutcome",
             {Published(kA), Failed("exception", 60, 4)},
             {Published(kA), Published(kB)},
             "device 7, poll 2 (line 11): outcome: expected exception 4 at register 60, got published"},
        Case{"OtherExceptionCode",
             {Failed("exception", 60, 4)},
             {Failed("exception", 60, 6)},
             "device 7, poll 1 (line 10): outcome: expected exception 4 at register 60, got exception 6 at register 60"},
        Case{"OtherFailedRegister",
             {Failed("closed", 55)},
             {Failed("closed", 56)},
             "device 7, poll 1 (line 10): outcome: expected closed at register 55, got closed at register 56"},
        Case{"FirstDifferenceOnly",
             {Published(kA), Published(kA), Published(kA)},
             {Published(kA), Published(WithWord(kA, 75, 0)), Failed("refused")},
             "device 7, poll 2 (line 11): register 75: expected 125, got 0"},
        // What fieldsim's replay cannot make as recorded, it serves as the nearest it can.
        Case{"ConnectTimeoutServedAsRefused",
             {Failed("connect-timeout"), Failed("connect-timeout")},
             {Failed("refused"), Failed("connect-timeout")},
             ""},
        Case{"BadReplyServedAsClosedAtItsRegister",
             {Failed("bad-reply", 58), Failed("bad-reply", 58)},
             {Failed("closed", 58), Failed("closed", 59)},
             "device 7, poll 2 (line 11): outcome: expected bad-reply at register 58 (replayed as closed at "
             "register 58), got closed at register 59"},
        Case{"FailedWithoutRegisterServedAsRefused",
             {Failed("failed"), Failed("failed", 61)},
             {Failed("refused"), Failed("closed", 61)},
             ""},
        // Held-off and no-descriptor polls are left out on both sides.
        Case{"HeldOffLeftOut",
             {Published(kA), Failed("held-off"), Failed("held-off"), Published(kB)},
             {Failed("held-off"), Published(kA), Failed("no-descriptor"), Published(kB)},
             ""},
        Case{"HeldOffIsNoStandIn",
             {Published(kA), Failed("refused")},
             {Published(kA), Failed("held-off")},
             "device 7, poll 2 (line 11): outcome: expected refused, got no poll (the run ended after 1)"}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(ExpectComparison, SaysDoneAtTheLastRecordedPollOfEachDevice)
{
    ExpectedRun expected;
    expected.devices[1] = {Published(kA), Failed("refused")};
    expected.devices[2] = {Published(kB)};
    RunComparison comparison(expected);
    EXPECT_FALSE(comparison.observe(1, Published(kA)));
    // A held-off poll does not use up a recorded one, so device 1 still waits for its "refused".
    EXPECT_FALSE(comparison.observe(1, Failed("held-off")));
    // True although device 1 has a poll to come: the answer is about the device just observed, not
    // the whole run.
    EXPECT_TRUE(comparison.observe(2, Published(kB)));
    EXPECT_TRUE(comparison.observe(1, Failed("refused")));
    EXPECT_TRUE(comparison.differences().empty());
    // Three polls of device 1 were observed, but the held-off one is not counted.
    EXPECT_EQ(comparison.comparedPolls(1), 2);
}

TEST(ExpectComparison, DevicesOnOneSideOnly)
{
    ExpectedRun expected;
    expected.devices[1] = {Published(kA)};
    expected.devices[2] = {Published(kB), Published(kB)};
    const RunComparison comparison(expected);
    std::vector<std::string> texts;
    // Device 1 is on both sides and is not reported, even though none of its polls was observed:
    // this check is about which devices exist, not about their polls.
    for (const Difference& difference : comparison.compareDevices({1, 3})) {
        texts.push_back(DescribeDifference(difference));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "device 2: expected 2 poll(s), got no such device in this run",
                         "device 3: expected no such device (the recording has none), got a device in this run"}));
    // The order in which the run's ids are given makes no difference.
    EXPECT_TRUE(comparison.compareDevices({2, 1}).empty());
}

// A journal file in the test's temporary directory.
class JournalFile {
public:
    // The process id keeps test processes that run side by side apart. Within one process the name
    // is the same each time, so two of these objects alive at once would share a file.
    explicit JournalFile(const std::string& content)
        : path_(::testing::TempDir() + "expect_" + std::to_string(::getpid()) + ".jsonl")
    {
        // The unnamed stream is closed at the end of this statement, so the content is written out
        // before the reader opens the file. Binary mode keeps bytes as given, such as the zero in
        // the database header.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~JournalFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string RegsJson(const Registers& regs)
{
    std::string text = "[";
    for (std::size_t i = 0; i < regs.size(); ++i) {
        text += (i ? "," : "") + std::to_string(regs[i]);
    }
    return text + "]";
}

TEST(ExpectJournal, PairsEachPublishedPollWithItsDevicesRecordInOrder)
{
    // SendSP lines come before their poll line; device 2's lines interleave with device 1's.
    const JournalFile journal(
        "{\"t\":1,\"device\":1,\"call\":\"SendSP\",\"len\":63,\"regs\":" + RegsJson(kA) + "}\n" +
        "{\"t\":1,\"device\":1,\"call\":\"poll\",\"ms\":1,\"outcome\":\"published\",\"published\":true}\n" +
        "{\"t\":2,\"device\":2,\"call\":\"poll\",\"ms\":1,\"outcome\":\"exception\",\"published\":false,"
        "\"register\":60,\"exceptionCode\":4}\n" +
        "{\"t\":3,\"device\":1,\"call\":\"poll\",\"ms\":0,\"outcome\":\"held-off\",\"published\":false}\n" +
        "{\"t\":4,\"device\":1,\"call\":\"SendSP\",\"len\":63,\"regs\":" + RegsJson(kB) + "}\n" +
        "{\"t\":4,\"device\":1,\"call\":\"poll\",\"ms\":1,\"outcome\":\"published\",\"published\":true}\n" +
        "{\"t\":5,\"device\":2,\"call\":\"poll\",\"outc");  // cut short by a full disk
    // The last line is no valid JSON and has no line end, yet the read succeeds: the cut-off tail
    // is dropped, and device 2 keeps its one poll.
    const ExpectedRun run = ReadExpectedRun(journal.path());
    ASSERT_EQ(run.devices.size(), 2u);
    const std::vector<PollRecord>& first = run.devices.at(1);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].regs, kA);
    // The number is that of the poll line, not of the SendSP line before it that supplied the
    // registers.
    EXPECT_EQ(first[0].line, 2u);
    EXPECT_EQ(first[1].regs, kB);
    EXPECT_EQ(first[1].line, 6u);
    // The held-off poll is missing from the device's list but is counted here.
    EXPECT_EQ(run.leftOut.at(1), 1);
    const std::vector<PollRecord>& second = run.devices.at(2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(DescribeOutcome(second[0]), "exception 4 at register 60");
}

TEST(ExpectJournal, RefusesWhatIsNoJournalWithOutcomes)
{
    // The broken line of the second row has another line after it, so it cannot pass as a cut-off
    // tail. The database row gives the length 16 outright, because the header ends in a zero byte
    // that a plain C string would lose.
    const struct {
        std::string content;
        const char* says;
    } cases[] = {
        {"{\"t\":1,\"device\":1,\"call\":\"poll\",\"ms\":2,\"published\":true}\n", ":1: a poll without \"outcome\""},
        {"not json\n{\"t\":1,\"device\":1,\"call\":\"poll\",\"outcome\":\"published\"}\n", ":1: not valid JSON"},
        {"{\"t\":1,\"device\":1,\"call\":\"SendSP\",\"hex\":\"0c00\"}\n", "holds no poll lines"},
        // A line the reader cannot take names the line and the member.
        {"{\"t\":1,\"device\":1,\"call\":\"poll\",\"outcome\":\"refused\",\"published\":false}\n",
         ":1: poll: \"ms\": missing"},
        {"{\"t\":1,\"device\":1,\"call\":\"CheckThresholdBool\",\"state\":1}\n",
         ":1: CheckThresholdBool: \"state\": expected true or false"},
        {std::string("SQLite format 3\0", 16) + "a database's first page", "is a history database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const JournalFile journal(c.content);
        try {
            ReadExpectedRun(journal.path());
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining rows are still tried.
            ADD_FAILURE() << "read without an error";
        } catch (const ExpectError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace devhost
