#pragma once
#include <optional>
#include <string_view>

namespace journal {

// Why a poll published or did not: a poll line's "outcome", in one fixed vocabulary. In the order a
// reader expects them: success, the outcomes that are no fault of the link, then the failures from
// the first step of a poll to the last.
enum class Outcome {
    Published,
    HeldOff,         // the device keeps its busy state (control 320) and does not poll
    NotConfigured,   // no address
    InvalidAddress,  // not an address the plugin will use
    Refused,
    ConnectTimeout,
    NoReply,       // a request timed out
    Exception,     // the device answered with a Modbus exception
    Closed,        // the peer closed the connection
    BadReply,      // a reply libmodbus could not accept (transaction, function, length...)
    NoDescriptor,  // the process ran out of file descriptors
    Failed,        // anything else
};

inline constexpr Outcome kOutcomes[] = {
    Outcome::Published, Outcome::HeldOff,        Outcome::NotConfigured, Outcome::InvalidAddress,
    Outcome::Refused,   Outcome::ConnectTimeout, Outcome::NoReply,       Outcome::Exception,
    Outcome::Closed,    Outcome::BadReply,       Outcome::NoDescriptor,  Outcome::Failed,
};

// "published", "held-off", ...: the name a journal writes.
const char* OutcomeName(Outcome outcome);
// What a reader shows for a poll that did not publish, in a journal written before polls carried
// an outcome; no journal holds it.
inline constexpr const char* kNotPublished = "not-published";
// The outcome a journal's name stands for. A name outside the vocabulary (written by a newer
// devhost) follows the rules of Failed, the outcome that stands for anything else.
Outcome OutcomeNamed(std::string_view name);
// Held-off and not-configured polls publish nothing but are no failures of the device's link.
bool IsFailure(Outcome outcome);
// Held-off and no-descriptor polls make no connection for a reason on devhost's side (a control
// 320, the process's descriptor limit) and a replay moves past them, so a comparison of a run with
// a recording leaves them out on both sides.
bool IsCompared(Outcome outcome);
// "SERVER DEVICE FAILURE" for Modbus exception code 4, and so on; "UNKNOWN EXCEPTION" for codes
// Modbus does not define: a poll line's "exceptionName".
const char* ExceptionName(int code);

// What fieldsim's replay serves for a recorded poll.
enum class Served {
    Record,         // the registers of the poll's SendSP record
    NoConnection,   // nothing: the plugin made no connection, the replay moves on to the next poll
    Refusal,        // the port refuses the connection
    SilenceFrom,    // the requests from `reg` on are never answered
    ExceptionFrom,  // the requests from `reg` on get the recorded exception
    CloseAt,        // the request for `reg` closes the connection
};

struct Replayed {
    Served served = Served::Record;
    int reg = 0;  // for SilenceFrom, ExceptionFrom and CloseAt
};

// What the replay serves for a recorded poll of `outcome` that failed at `failedRegister`. What it
// cannot make on loopback it serves as the nearest it can: connect-timeout as a refusal, bad-reply
// and failed as a close at their register (failed without one as a refusal). A failure without a
// register, or with one outside the record's 50..75, is replayed at register 50.
Replayed ReplayOf(Outcome outcome, std::optional<int> failedRegister);
// The outcome a client of the replay meets where it serves `served`; none for NoConnection.
std::optional<Outcome> MetOnReplay(Served served);

}  // namespace journal
