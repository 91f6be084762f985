/*
 * Keeps the facts about each Outcome in one table and answers lookups by indexing it with the enum
 * value or, for a name, by scanning it. Two compile-time checks hold the table to kOutcomes in
 * length and order. ReplayOf turns a recorded outcome into what a replay serves and from which
 * register; MetOnReplay goes on from there, from what is served to the outcome a poll then meets.
 */
#include "common/journal/Outcome.h"

#include <iterator>

#include "common/journal/Record.h"

namespace journal {
namespace {

// The vocabulary: each outcome's name, whether it is a failure of the link, whether a comparison
// with a recording counts it, and what a replay serves for it when the poll names its register.
struct Entry {
    Outcome outcome;
    const char* name;
    bool failure;
    bool compared;
    Served served;
};

// Failure and compared are independent of each other: HeldOff is neither, while NoDescriptor is a
// failure that is not compared.
constexpr Entry kVocabulary[] = {
    {Outcome::Published, "published", false, true, Served::Record},
    {Outcome::HeldOff, "held-off", false, false, Served::NoConnection},
    {Outcome::NotConfigured, "not-configured", false, true, Served::NoConnection},
    {Outcome::InvalidAddress, "invalid-address", true, true, Served::NoConnection},
    {Outcome::Refused, "refused", true, true, Served::Refusal},
    {Outcome::ConnectTimeout, "connect-timeout", true, true, Served::Refusal},
    {Outcome::NoReply, "no-reply", true, true, Served::SilenceFrom},
    {Outcome::Exception, "exception", true, true, Served::ExceptionFrom},
    {Outcome::Closed, "closed", true, true, Served::CloseAt},
    {Outcome::BadReply, "bad-reply", true, true, Served::CloseAt},
    {Outcome::NoDescriptor, "no-descriptor", true, false, Served::NoConnection},
    {Outcome::Failed, "failed", true, true, Served::CloseAt},
};
static_assert(std::size(kVocabulary) == std::size(kOutcomes), "one entry per outcome");

constexpr bool InOrder()
{
    for (std::size_t i = 0; i < std::size(kOutcomes); ++i) {
        if (kVocabulary[i].outcome != kOutcomes[i]) {
            return false;
        }
    }
    return true;
}
static_assert(InOrder(), "the vocabulary lists the outcomes in their order");

const Entry& EntryOf(Outcome outcome)
{
    // Rests on the enum values counting from 0 in the table's order, so a new outcome needs its
    // row at the matching place.
    return kVocabulary[static_cast<std::size_t>(outcome)];
}

}  // namespace

const char* OutcomeName(Outcome outcome)
{
    return EntryOf(outcome).name;
}

Outcome OutcomeNamed(std::string_view name)
{
    for (const Entry& entry : kVocabulary) {
        if (name == entry.name) {
            return entry.outcome;
        }
    }
    // Names must match exactly; an unknown or empty one becomes Failed.
    return Outcome::Failed;
}

bool IsFailure(Outcome outcome)
{
    return EntryOf(outcome).failure;
}

bool IsCompared(Outcome outcome)
{
    return EntryOf(outcome).compared;
}

Replayed ReplayOf(Outcome outcome, std::optional<int> failedRegister)
{
    const Served served = EntryOf(outcome).served;
    // Three kinds of serving go on to work out a register; the others return at once with register
    // 0.
    if (served != Served::SilenceFrom && served != Served::ExceptionFrom && served != Served::CloseAt) {
        return Replayed{served, 0};
    }
    if (!failedRegister && outcome == Outcome::Failed) {
        // A failure of no request (a local error before any was sent) is nearest to a refusal.
        return Replayed{Served::Refusal, 0};
    }
    // NoReply with a register inside the window is served as silence from that register; with
    // none, or one outside the window, the silence starts at kFirstRegister.
    const bool inWindow = failedRegister && *failedRegister >= kFirstRegister && *failedRegister <= kLastRegister;
    return Replayed{served, inWindow ? *failedRegister : kFirstRegister};
}

const char* ExceptionName(int code)
{
    switch (code) {
    case 1:
        return "ILLEGAL FUNCTION";
    case 2:
        return "ILLEGAL DATA ADDRESS";
    case 3:
        return "ILLEGAL DATA VALUE";
    case 4:
        return "SERVER DEVICE FAILURE";
    case 5:
        return "ACKNOWLEDGE";
    case 6:
        return "SERVER DEVICE BUSY";
    case 7:
        return "NEGATIVE ACKNOWLEDGE";
    case 8:
        return "MEMORY PARITY ERROR";
    case 10:
        return "GATEWAY PATH UNAVAILABLE";
    case 11:
        return "GATEWAY TARGET DEVICE FAILED TO RESPOND";
    // Codes without a case above, such as 0 or 9, end here.
    default:
        return "UNKNOWN EXCEPTION";
    }
}

// Not an exact inverse of ReplayOf, since several outcomes share one way of serving:
// ConnectTimeout is served as Refusal and comes back as Refused, BadReply is served as CloseAt and
// comes back as Closed.
std::optional<Outcome> MetOnReplay(Served served)
{
    switch (served) {
    case Served::Record:
        return Outcome::Published;
    case Served::NoConnection:
        return std::nullopt;
    case Served::Refusal:
        return Outcome::Refused;
    case Served::SilenceFrom:
        return Outcome::NoReply;
    case Served::ExceptionFrom:
        return Outcome::Exception;
    case Served::CloseAt:
        return Outcome::Closed;
    }
    return std::nullopt;
}

}  // namespace journal
