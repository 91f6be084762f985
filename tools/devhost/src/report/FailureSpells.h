#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/RunJournal.h"

namespace devhost::report {

// Whether polls of this outcome count as failures: by devhost's rule, and always for a poll of a
// journal from before outcomes that did not publish (such a journal does not say why).
bool IsFailure(const OutcomeSeen& outcome);

// Consecutive failed polls of a device with the same fault: outcome, register, exception and
// library text. A poll that is no failure ends a spell; a change of fault starts the next one.
struct FailureSpell {
    std::int64_t from = 0;   // start of its first poll
    std::int64_t to = 0;     // start of its last poll
    std::int64_t until = 0;  // when the next poll began, or the last one ended: the outage's end
    std::size_t polls = 0;
    std::size_t outcome = 0;      // index into RunJournal::outcomes
    const Poll* first = nullptr;  // the poll that tells the fault
};

std::vector<FailureSpell> FailureSpells(const RunJournal& journal, const DeviceRun& device);

}  // namespace devhost::report
