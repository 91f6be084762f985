// The outcome vocabulary: a journal's names are a file format, and which outcomes are failures,
// which are compared and what a replay serves are rules every reader shares.
#include "common/journal/Outcome.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

namespace journal {
namespace {

struct Row {
    Outcome outcome;
    const char* name;
    bool failure;
    bool compared;
    Replayed atRegister60;     // what the replay serves for the poll failing at register 60
    Replayed withoutRegister;  // and for the poll whose line names no register
};

// The vocabulary as journals already on disk spell it: a row changes only with a reason every
// reader of old journals can live with.
const Row kRows[] = {
    {Outcome::Published, "published", false, true, {Served::Record, 0}, {Served::Record, 0}},
    {Outcome::HeldOff, "held-off", false, false, {Served::NoConnection, 0}, {Served::NoConnection, 0}},
    {Outcome::NotConfigured, "not-configured", false, true, {Served::NoConnection, 0}, {Served::NoConnection, 0}},
    {Outcome::InvalidAddress, "invalid-address", true, true, {Served::NoConnection, 0}, {Served::NoConnection, 0}},
    {Outcome::Refused, "refused", true, true, {Served::Refusal, 0}, {Served::Refusal, 0}},
    {Outcome::ConnectTimeout, "connect-timeout", true, true, {Served::Refusal, 0}, {Served::Refusal, 0}},
    {Outcome::NoReply, "no-reply", true, true, {Served::SilenceFrom, 60}, {Served::SilenceFrom, 50}},
    {Outcome::Exception, "exception", true, true, {Served::ExceptionFrom, 60}, {Served::ExceptionFrom, 50}},
    {Outcome::Closed, "closed", true, true, {Served::CloseAt, 60}, {Served::CloseAt, 50}},
    {Outcome::BadReply, "bad-reply", true, true, {Served::CloseAt, 60}, {Served::CloseAt, 50}},
    {Outcome::NoDescriptor, "no-descriptor", true, false, {Served::NoConnection, 0}, {Served::NoConnection, 0}},
    {Outcome::Failed, "failed", true, true, {Served::CloseAt, 60}, {Served::Refusal, 0}},
};

void ExpectReplayed(const Replayed& got, const Replayed& want)
{
    EXPECT_EQ(static_cast<int>(got.served), static_cast<int>(want.served));
    EXPECT_EQ(got.reg, want.reg);
}

TEST(OutcomeVocabulary, EveryOutcomeHasItsNameAndItsRules)
{
    ASSERT_EQ(std::size(kRows), std::size(kOutcomes)) << "a row for every outcome";
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kOutcomes[i], row.outcome) << "the outcomes in the order a reader expects them";
        EXPECT_STREQ(OutcomeName(row.outcome), row.name);
        EXPECT_EQ(OutcomeNamed(row.name), row.outcome);
        EXPECT_EQ(IsFailure(row.outcome), row.failure);
        EXPECT_EQ(IsCompared(row.outcome), row.compared);
        ExpectReplayed(ReplayOf(row.outcome, 60), row.atRegister60);
        ExpectReplayed(ReplayOf(row.outcome, std::nullopt), row.withoutRegister);
    }
}

TEST(OutcomeVocabulary, ANameOutsideTheVocabularyFollowsFailed)
{
    for (const char* name : {"quantum-fault", "Published", "refused ", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OutcomeNamed(name), Outcome::Failed);
    }
}

TEST(OutcomeVocabulary, ARegisterOutsideTheRecordIsReplayedAtTheFirst)
{
    const struct {
        int reg;
        int served;
    } cases[] = {{50, 50}, {75, 75}, {49, 50}, {76, 50}, {-1, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(ReplayOf(Outcome::Closed, c.reg).reg, c.served);
    }
}

TEST(OutcomeVocabulary, TheReplayedOutcomeIsTheRecordedOneWhereTheReplayCanMakeIt)
{
    // Only what loopback cannot make, or devhost's side decides, is served as something else.
    for (const Outcome outcome : kOutcomes) {
        SCOPED_TRACE(OutcomeName(outcome));
        const std::optional<Outcome> met = MetOnReplay(ReplayOf(outcome, 60).served);
        const bool approximated = outcome == Outcome::ConnectTimeout || outcome == Outcome::BadReply ||
                                  outcome == Outcome::Failed;
        if (!IsCompared(outcome) || outcome == Outcome::NotConfigured || outcome == Outcome::InvalidAddress) {
            EXPECT_FALSE(met.has_value()) << "no connection: the replay moves on";
        } else if (approximated) {
            EXPECT_NE(met, outcome);
        } else {
            EXPECT_EQ(met, outcome);
        }
    }
}

}  // namespace
}  // namespace journal
