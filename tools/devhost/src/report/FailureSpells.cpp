/*
 * Walks a device's polls in order and merges neighbouring failures with one fault into spells. A
 * spell points into device.polls, so it is valid only while that vector stays unchanged.
 */
#include "report/FailureSpells.h"

#include <cmath>

namespace devhost::report {
namespace {

bool SameFault(const Poll& a, const Poll& b)
{
    return a.outcome == b.outcome && a.failedRegister == b.failedRegister && a.exceptionCode == b.exceptionCode &&
           a.error == b.error;
}

}  // namespace

bool IsFailure(const OutcomeSeen& outcome)
{
    return !outcome.outcome || journal::IsFailure(*outcome.outcome);
}

std::vector<FailureSpell> FailureSpells(const RunJournal& journal, const DeviceRun& device)
{
    std::vector<FailureSpell> spells;
    bool open = false;
    for (const Poll& poll : device.polls) {
        // Whatever poll comes next fixes the end of the open spell, a published one too.
        if (open) {
            spells.back().until = poll.t;
        }
        if (!IsFailure(journal.outcomes[poll.outcome])) {
            open = false;
            continue;
        }
        if (!open || !SameFault(*spells.back().first, poll)) {
            spells.push_back(FailureSpell{poll.t, poll.t, poll.t, 0, poll.outcome, &poll});
            open = true;
        }
        FailureSpell& spell = spells.back();
        spell.to = poll.t;
        // A provisional end, kept when no poll follows: a poll at 1000 that took 12.3 ms ends at
        // 1013.
        spell.until = poll.t + static_cast<std::int64_t>(std::ceil(poll.ms));
        ++spell.polls;
    }
    return spells;
}

}  // namespace devhost::report
