#include "ReplayScript.h"

#include <algorithm>
#include <map>

namespace fieldsim {
namespace {

constexpr int64_t kDefaultIntervalMs = 1000;  // the gap assumed after a device's only or last poll

// The register a failed request was for; the first one where the journal named none.
int failedAt(const RecordedPoll& poll) {
    return poll.failedRegister >= kFirstRegister && poll.failedRegister <= kLastRegister ? poll.failedRegister
                                                                                          : kFirstRegister;
}

struct Kept {
    Step step;
    int64_t t;  // when the poll began
};

void count(std::map<std::string, int>& counts, const std::string& what) { ++counts[what]; }

}  // namespace

ReplayPlan planReplay(const std::vector<RecordedPoll>& polls, int64_t recordingStartMs, bool hasOutcomes,
                      const ReplaySettings& settings) {
    ReplayPlan plan;
    const int64_t from = settings.fromS ? recordingStartMs + static_cast<int64_t>(*settings.fromS * 1000) : INT64_MIN;
    const int64_t to = settings.toS ? recordingStartMs + static_cast<int64_t>(*settings.toS * 1000) : INT64_MAX;

    std::map<std::string, int> skipped;      // outcome -> polls that made no connection
    std::map<std::string, int> approximated;  // sentence -> polls
    std::vector<Kept> kept;
    std::optional<RegisterValues> last;
    for (const RecordedPoll& poll : polls) {
        if (poll.regs) {
            last = poll.regs;
            break;
        }
    }
    for (const RecordedPoll& poll : polls) {
        if (poll.t < from || poll.t > to) {
            if (poll.regs && poll.t < from) last = poll.regs;
            continue;
        }
        Step step;
        const std::string& outcome = poll.outcome;
        if (outcome == "published") {
            if (poll.regs) last = poll.regs;
            if (!poll.regs) count(approximated, "published polls without their SendSP record serve the values before");
        } else if (outcome.empty() || outcome == "held-off" || outcome == "not-configured" ||
                   outcome == "invalid-address" || outcome == "no-descriptor") {
            if (!outcome.empty()) count(skipped, outcome);
            continue;
        } else if (outcome == "refused") {
            step.fault = Fault::Refuse;
        } else if (outcome == "connect-timeout") {
            step.fault = Fault::Refuse;
            count(approximated, "connect-timeout is served as refused: the connect fails at once, not after the timeout");
        } else if (outcome == "no-reply") {
            step.fault = Fault::SilentFrom;
            step.faultRegister = failedAt(poll);
        } else if (outcome == "exception") {
            step.fault = Fault::ExceptionFrom;
            step.faultRegister = failedAt(poll);
            step.exceptionCode = poll.exceptionCode >= 1 && poll.exceptionCode <= 255 ? poll.exceptionCode : 4;
        } else if (outcome == "closed") {
            step.fault = Fault::CloseAt;
            step.faultRegister = failedAt(poll);
        } else if (poll.failedRegister != 0) {
            step.fault = Fault::CloseAt;  // bad-reply, failed and anything newer: the request fails there
            step.faultRegister = failedAt(poll);
            count(approximated, outcome + " is served as closed at its register");
        } else {
            step.fault = Fault::Refuse;
            count(approximated, outcome + " without a register is served as refused");
        }
        step.values = last.value_or(RegisterValues{});
        if (outcome == "published" && poll.regs) step.values = poll.regs;
        kept.push_back(Kept{step, poll.t});
    }

    for (const auto& [outcome, n] : skipped) {
        plan.notes.push_back(std::to_string(n) + " " + outcome + " poll(s) made no connection; the replay moves on");
    }
    for (const auto& [sentence, n] : approximated) plan.notes.push_back(sentence + " (" + std::to_string(n) + "x)");
    if (!hasOutcomes && !polls.empty()) {
        plan.notes.push_back("the journal has no poll outcomes: published values only, failed polls left out");
    }
    plan.polls = kept.size();
    if (kept.empty()) return plan;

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
        while (end + 1 < kept.size() && kept[end + 1].step.fault == Fault::Refuse) ++end;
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
