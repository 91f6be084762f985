#include "report/CapturedRun.h"

#include <vector>

#include "common/CaptureInput.h"
#include "common/journal/Members.h"

namespace devhost::report {

RunJournal ReadCapturedRun(const std::string& path, std::vector<std::string>& notes)
{
    const journal::CapturedPolls capture = tools::ReadCapture(path, "report");
    for (const journal::CaptureNote& note : capture.notes) {
        notes.push_back(note.packet == 0 ? note.text : "packet " + std::to_string(note.packet) + ": " + note.text);
    }
    // Each poll becomes the lines a journal has for it: the registers it published (a SendSP line),
    // then the poll, so that the page is built as for a journal.
    std::vector<journal::Line> lines;
    for (const auto& [index, device] : capture.polls.devices) {
        for (const journal::RecordedPoll& poll : device.polls) {
            if (poll.regs) {
                lines.push_back(journal::Line{poll.line, poll.t, index, journal::call::kSendSP,
                                              journal::RecordLine{std::nullopt, poll.regs}});
            }
            lines.push_back(journal::Line{poll.line, poll.t, index, journal::call::kPoll, poll.poll});
        }
    }
    RunJournal run = RunJournalOfLines(lines);
    for (const journal::CapturedDevice& device : capture.devices) {
        const auto found = run.devices.find(device.index);
        if (found != run.devices.end()) {
            found->second.label = device.address;
        }
    }
    return run;
}

}  // namespace devhost::report
