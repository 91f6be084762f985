// The one reading of a journal's polls that a comparison with the run and a replay share: each
// published poll with its own SendSP record, a cut-off last line left out, any other bad line fatal.
#include "common/journal/RecordedPolls.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace journal {
namespace {

std::string Poll(std::int64_t t, int device, const std::string& outcome)
{
    return R"({"t":)" + std::to_string(t) + R"(,"device":)" + std::to_string(device) +
           R"(,"call":"poll","ms":1,"outcome":")" + outcome + R"(","published":)" +
           (outcome == "published" ? "true" : "false") + "}\n";
}

// A SendSP line whose registers are all `word`.
std::string Sent(std::int64_t t, int device, int word)
{
    std::string regs;
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        regs += (i ? "," : "") + std::to_string(word);
    }
    return R"({"t":)" + std::to_string(t) + R"(,"device":)" + std::to_string(device) +
           R"(,"call":"SendSP","len":63,"regs":[)" + regs + "]}\n";
}

RecordedPolls Read(const std::string& text)
{
    std::istringstream in(text);
    return ReadRecordedPolls(in, "run.jsonl");
}

TEST(RecordedPolls, EachPublishedPollHasTheRecordOfItsRank)
{
    // Device 1's records come before their polls but the third, which follows its poll; device 2's
    // lines run between them, and its one record is no 63-byte record (only bytes).
    const RecordedPolls recorded = Read(Sent(1, 1, 10) + Poll(1, 1, "published") + Poll(2, 2, "refused") +
                                        Poll(3, 1, "held-off") + Sent(4, 1, 11) + Poll(4, 1, "published") +
                                        R"({"t":5,"device":2,"call":"SendSP","hex":"0102"})" "\n" +
                                        Poll(5, 2, "published") + Poll(6, 1, "published") + Sent(6, 1, 12) +
                                        Poll(7, 1, "exception"));
    ASSERT_EQ(recorded.devices.size(), 2u);
    const DevicePolls& first = recorded.devices.at(1);
    ASSERT_EQ(first.polls.size(), 5u);
    EXPECT_EQ(first.published, 3u);
    EXPECT_EQ(first.records, 3u);
    const int words[] = {10, -1, 11, 12, -1};  // -1: no registers
    for (std::size_t i = 0; i < first.polls.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordedPoll& poll = first.polls[i];
        EXPECT_EQ(poll.regs.has_value(), words[i] >= 0);
        if (poll.regs && words[i] >= 0) {
            EXPECT_EQ((*poll.regs)[25], words[i]);
        }
    }
    EXPECT_EQ(first.polls[2].line, 6u);
    EXPECT_EQ(first.polls[2].t, 4);
    const DevicePolls& second = recorded.devices.at(2);
    ASSERT_EQ(second.polls.size(), 2u);
    EXPECT_EQ(second.records, 1u);
    EXPECT_FALSE(second.polls[1].regs.has_value()) << "paired with a record that has no registers";
    EXPECT_FALSE(recorded.cutOffLine.has_value());
    EXPECT_FALSE(recorded.firstPollWithoutOutcome.has_value());
}

// Three published polls of device 1 whose second record is faulty in some way, and device 2's lines
// between them: each poll keeps the record sent during it, or none, never the next one's.
TEST(RecordedPolls, EachPollKeepsItsOwnRecordWhateverBecameOfAnother)
{
    const std::string refused = R"({"t":2001,"device":1,"call":"SendSP","regs":[2,2]})" "\n";
    const struct {
        const char* name;
        std::string second;       // the second poll's record line, if any
        bool refusedAtLine3;      // the second poll names its refused record
        std::size_t unpaired;     // records paired with no poll
    } cases[] = {
        {"refused", refused, true, 0},
        {"missing", "", false, 0},
        {"of another call", R"({"t":2001,"device":1,"call":"SendSp","regs":[2]})" "\n", false, 0},
        {"of another device", Sent(2001, 2, 2), false, 0},
        {"sent after the poll ended", Sent(2500, 1, 2), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordedPolls recorded = Read(Sent(1001, 1, 1) + Poll(1000, 1, "published") + c.second +
                                            Poll(2000, 1, "published") + Poll(2000, 2, "refused") + Sent(3001, 1, 3) +
                                            Poll(3000, 1, "published"));
        const DevicePolls& device = recorded.devices.at(1);
        ASSERT_EQ(device.polls.size(), 3u);
        ASSERT_TRUE(device.polls[0].regs.has_value());
        EXPECT_EQ((*device.polls[0].regs)[0], 1);
        EXPECT_FALSE(device.polls[1].regs.has_value());
        ASSERT_TRUE(device.polls[2].regs.has_value());
        EXPECT_EQ((*device.polls[2].regs)[0], 3);
        EXPECT_EQ(device.polls[1].refusedRecord.has_value(), c.refusedAtLine3);
        if (c.refusedAtLine3 && device.polls[1].refusedRecord) {
            EXPECT_EQ(device.polls[1].refusedRecord->line, 3u);
            EXPECT_EQ(device.polls[1].refusedRecord->reason, "SendSP: \"regs\": expected 26 integers 0..65535");
        }
        EXPECT_EQ(device.unpairedRecords.size(), c.unpaired);
    }
}

TEST(RecordedPolls, ACutOffLastLineIsLeftOutAndAnyOtherBadLineIsFatal)
{
    const RecordedPolls cut = Read(Poll(1, 1, "published") + Sent(1, 1, 3) + R"({"t":2,"device":1,"call":"po)");
    EXPECT_EQ(cut.cutOffLine, 3u);
    EXPECT_EQ(cut.devices.at(1).polls.size(), 1u);

    try {
        Read(Poll(1, 1, "published") + R"({"t":2,"device":1,"call":"poll","ms":1})" "\n" + Poll(3, 1, "refused"));
        ADD_FAILURE() << "read without an error";
    } catch (const JournalError& e) {
        EXPECT_STREQ(e.what(), "run.jsonl:2: poll: \"published\": missing");
    }
}

TEST(RecordedPolls, APollWithoutOutcomeMarksAJournalOfAnOlderDevhost)
{
    const RecordedPolls old = Read(Poll(1, 1, "published") + R"({"t":2,"device":1,"call":"Reset"})" "\n" +
                                   R"({"t":3,"device":1,"call":"poll","ms":1,"published":false})" "\n");
    EXPECT_EQ(old.firstPollWithoutOutcome, 3u);
}

}  // namespace
}  // namespace journal
