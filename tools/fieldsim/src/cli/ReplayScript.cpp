#include "ReplayScript.h"

#include "common/journal/Outcome.h"

#include <algorithm>
#include <map>
#include <string>

namespace fieldsim {
namespace {

constexpr int64_t kDefaultIntervalMs = 1000;  // the gap assumed after a device's only or last poll

using journal::Outcome;
using journal::Served;

// How the replay serves a poll otherwise than recorded, as a note; empty where it serves it as recorded.
std::string Approximation(const journal::PollLine& poll, Outcome outcome, const journal::Replayed& replayed)
{
    const std::optional<Outcome> met = journal::MetOnReplay(replayed.served);
    const bool sameRegister = replayed.reg == 0 || poll.failedRegister == replayed.reg;
    if (!met || (*met == outcome && sameRegister))
        return "";
    if (outcome == Outcome::ConnectTimeout) {
        return "connect-timeout is served as refused: the connect fails at once, not after the timeout";
    }
    std::string note = poll.outcome;
    if (!poll.failedRegister) {
        note += " without a register";
    } else if (!sameRegister) {
        note += " at register " + std::to_string(*poll.failedRegister);
    }
    note += " is served";
    if (*met != outcome)
        note += std::string(" as ") + journal::OutcomeName(*met);
    if (replayed.reg != 0)
        note += sameRegister ? " at its register" : " at register " + std::to_string(replayed.reg);
    return note;
}

struct Kept {
    Step step;
    int64_t t;  // when the poll began
};

void Count(std::map<std::string, int>& counts, const std::string& what)
{
    ++counts[what];
}

}  // namespace

ReplayPlan PlanReplay(const std::vector<RecordedPoll>& polls, int64_t recordingStartMs, bool hasOutcomes,
                      const ReplaySettings& settings)
{
    ReplayPlan plan;
    const int64_t from = settings.fromS ? recordingStartMs + static_cast<int64_t>(*settings.fromS * 1000) : INT64_MIN;
    const int64_t to = settings.toS ? recordingStartMs + static_cast<int64_t>(*settings.toS * 1000) : INT64_MAX;

    std::map<std::string, int> skipped;       // outcome -> polls that made no connection
    std::map<std::string, int> approximated;  // sentence -> polls
    std::vector<Kept> kept;
    std::optional<RegisterValues> last;
    for (const RecordedPoll& recorded : polls) {
        if (recorded.regs) {
            last = recorded.regs;
            break;
        }
    }
    for (const RecordedPoll& recorded : polls) {
        if (recorded.t < from || recorded.t > to) {
            if (recorded.regs && recorded.t < from)
                last = recorded.regs;
            continue;
        }
        const journal::PollLine& poll = recorded.poll;
        // A journal from before outcomes tells only which polls published; the others are left out.
        if (poll.outcome.empty() && !poll.published)
            continue;
        const Outcome outcome = poll.outcome.empty() ? Outcome::Published : journal::OutcomeNamed(poll.outcome);
        const journal::Replayed replayed = journal::ReplayOf(outcome, poll.failedRegister);
        Step step;
        switch (replayed.served) {
        case Served::NoConnection:
            Count(skipped, poll.outcome);
            continue;
        case Served::Record:
            if (recorded.regs)
                last = recorded.regs;
            if (!recorded.regs && !recorded.refusedRecord) {  // a refused record has a note of its own
                Count(approximated, "published polls without the registers of a SendSP record serve the values before");
            }
            break;
        case Served::Refusal:
            step.fault = Fault::Refuse;
            break;
        case Served::SilenceFrom:
            step.fault = Fault::SilentFrom;
            break;
        case Served::ExceptionFrom:
            step.fault = Fault::ExceptionFrom;
            {
                const int code = poll.exceptionCode.value_or(0);
                step.exceptionCode = code >= 1 && code <= 255 ? code : 4;
                break;
            }
        case Served::CloseAt:
            step.fault = Fault::CloseAt;
            break;
        }
        step.faultRegister = replayed.reg;
        const std::string note = Approximation(poll, outcome, replayed);
        if (!note.empty())
            Count(approximated, note);
        step.values = last.value_or(RegisterValues{});
        kept.push_back(Kept{step, recorded.t});
    }

    for (const auto& [outcome, n] : skipped) {
        plan.notes.push_back(std::to_string(n) + " " + outcome + " poll(s) made no connection; the replay moves on");
    }
    for (const auto& [sentence, n] : approximated)
        plan.notes.push_back(sentence + " (" + std::to_string(n) + "x)");
    if (!hasOutcomes && !polls.empty()) {
        plan.notes.push_back("the journal has no poll outcomes: published values only, failed polls left out");
    }
    plan.polls = kept.size();
    if (kept.empty())
        return plan;

    Script& script = plan.script;
    script.speed = settings.speed;
    script.cycle = settings.loop;
    if (settings.timed) {
        // Each recorded poll holds from half-way after the one before, so a poll a little early or late
        // still meets the recorded poll nearest in time.
        script.timed = true;
        const int64_t first = kept.front().t;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            Step step = kept[i].step;
            step.startMs = i == 0 ? 0 : (kept[i - 1].t + kept[i].t) / 2 - first;
            script.steps.push_back(step);
        }
        const int64_t gap = kept.size() > 1 ? kept.back().t - kept[kept.size() - 2].t : kDefaultIntervalMs;
        script.lengthMs = kept.back().t - first + gap;
        return plan;
    }

    // In order, a run of refused polls becomes one closed spell: from the start of the poll before it
    // until half-way between the last refused poll and the next, so a client polling at the recorded
    // pace meets it once per refused poll and the next poll finds the port open again.
    for (std::size_t i = 0; i < kept.size();) {
        if (kept[i].step.fault != Fault::Refuse) {
            script.steps.push_back(kept[i].step);
            ++i;
            continue;
        }
        std::size_t end = i;  // the last refused poll of the run
        while (end + 1 < kept.size() && kept[end + 1].step.fault == Fault::Refuse)
            ++end;
        const int64_t opens = i > 0 ? kept[i - 1].t : kept[i].t;
        int64_t reopens = 0;
        if (end + 1 < kept.size()) {
            reopens = (kept[end].t + kept[end + 1].t) / 2;
        } else {
            reopens = kept[end].t + (i > 0 ? kept[i].t - kept[i - 1].t : kDefaultIntervalMs);
        }
        Step refuse = kept[i].step;
        refuse.refuseMs = static_cast<int>(std::clamp<int64_t>(reopens - opens, 0, 3600 * 1000));
        script.steps.push_back(refuse);
        i = end + 1;
    }
    return plan;
}

}  // namespace fieldsim
