/*
 * Loads a recorded run of any supported kind into one Recording, so that replay code need not care
 * where the polls came from. The file's leading bytes choose one of three readers, and each fills
 * the same map of polls by device. What a reader has to leave out or alter becomes a note, while a
 * file that yields no device at all is refused with an exception. Polls keep the order in which
 * their source gives them.
 */
#include "Recording.h"

#include "common/CaptureInput.h"
#include "common/journal/Bounds.h"
#include "common/journal/Outcome.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fieldsim {
namespace {

bool IsSqlite(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char header[16] = {};
    file.read(header, sizeof header);
    // The literal's 15 characters and its terminating NUL make up the 16 bytes compared. A shorter
    // or unopenable file fails the gcount test and is then tried as a journal.
    return file.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0;
}

Recording ReadJournal(const std::string& path)
{
    journal::RecordedPolls recorded;
    // The journal's own exception type is turned into the one this reader promises, with the
    // option put in front.
    try {
        std::ifstream file = journal::OpenJournal(path);
        recorded = journal::ReadRecordedPolls(file, path);
    } catch (const journal::JournalError& e) {
        throw std::invalid_argument(std::string("--replay: ") + e.what());
    }
    if (recorded.devices.empty()) {
        throw std::invalid_argument("--replay: " + path + " holds no poll lines of a devhost journal");
    }
    Recording recording;
    recording.hasOutcomes = !recorded.firstPollWithoutOutcome;
    if (recorded.cutOffLine) {
        recording.notes.push_back("the last line (" + std::to_string(*recorded.cutOffLine) +
                                  ") is cut short; left out");
    }
    for (auto& [id, device] : recorded.devices) {
        const std::string name = "device " + std::to_string(id) + ": ";
        // The notes are gathered from the polls before they are moved into the recording below;
        // after the move there would be nothing to go through.
        for (const RecordedPoll& poll : device.polls) {
            if (poll.refusedRecord) {
                recording.notes.push_back(name + "the poll of line " + std::to_string(poll.line) +
                                          " serves the values before: its SendSP record is unreadable (" + path + ":" +
                                          std::to_string(poll.refusedRecord->line) + ": " + poll.refusedRecord->reason +
                                          ")");
            }
        }
        if (!device.unpairedRecords.empty()) {
            recording.notes.push_back(name + std::to_string(device.unpairedRecords.size()) +
                                      " SendSP record(s) sent during no published poll, from line " +
                                      std::to_string(device.unpairedRecords.front()) + "; left out");
        }
        recording.devices[id] = std::move(device.polls);
    }
    return recording;
}

Recording ReadHistory(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite can hand back a handle even when opening fails, so it is owned before the result is
    // tested. It is declared before the statement and thus destroyed after it, which matters
    // because sqlite3_close refuses a connection with an unfinalized statement.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* rawStatement = nullptr;
    // Ordered by id, not by t, so polls come in the order of their ids even if the clock was set
    // back during the run.
    if (opened != SQLITE_OK || sqlite3_prepare_v2(raw, "SELECT device, t, data, id FROM records ORDER BY id", -1,
                                                  &rawStatement, nullptr) != SQLITE_OK) {
        throw std::invalid_argument("--replay: " + path + " is not a devhost history database: " + sqlite3_errmsg(raw));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    Recording recording;
    recording.history = true;
    recording.hasOutcomes = false;
    int skipped = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rawStatement)) == SQLITE_ROW) {
        const std::int64_t device = sqlite3_column_int64(rawStatement, 0);
        const std::int64_t t = sqlite3_column_int64(rawStatement, 1);
        std::string fault = journal::FaultOfStored(device, t);
        // SQLite converts silently when asked for an integer: a text such as "abc" would read as 0
        // and pass for a real value. The column type is therefore checked too, and its message
        // replaces the other.
        if (sqlite3_column_type(rawStatement, 0) != SQLITE_INTEGER ||
            sqlite3_column_type(rawStatement, 1) != SQLITE_INTEGER)
            fault = "device and t must be integers";
        if (!fault.empty()) {
            throw std::invalid_argument("--replay: " + path + ": record id " +
                                        std::to_string(sqlite3_column_int64(rawStatement, 3)) + ": " + fault);
        }
        // A NULL or empty blob comes back as a null pointer and is handed on as an empty vector.
        // The bytes are copied before the next step, which would invalidate the pointer.
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(rawStatement, 2));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(rawStatement, 2));
        RecordedPoll poll;
        poll.regs =
            journal::RegistersOf(data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size));
        // An unusable row is counted and left out, unlike a bad device or t, which refuses the
        // whole file. The device gets no map entry from it, so a database with nothing but such
        // rows ends in the "holds no records" refusal.
        if (!poll.regs) {
            ++skipped;
            continue;
        }
        poll.t = t;
        poll.poll.published = true;
        // The query has no outcome to read, so each row gets the name of a published one, which
        // PlanReplay turns back into its enum value.
        poll.poll.outcome = journal::OutcomeName(journal::Outcome::Published);
        recording.devices[static_cast<uint32_t>(device)].push_back(poll);
    }
    // The loop ends on anything but a row, and only SQLITE_DONE means that all rows were read.
    // After an error midway, the part already read is thrown away.
    if (step != SQLITE_DONE) {
        throw std::invalid_argument("--replay: cannot read " + path + ": " + sqlite3_errmsg(raw));
    }
    if (skipped > 0)
        recording.notes.push_back(std::to_string(skipped) + " record(s) not 63 bytes long; left out");
    if (recording.devices.empty())
        throw std::invalid_argument("--replay: " + path + " holds no records");
    return recording;
}

Recording ReadCapture(const std::string& path)
{
    journal::CapturedPolls captured = tools::ReadCapture(path, "--replay");
    Recording recording;
    recording.captured = std::move(captured.devices);
    for (const journal::CaptureNote& note : captured.notes) {
        // Packet 0 marks a note that belongs to no single packet, so it gets no prefix.
        recording.notes.push_back(note.packet == 0 ? note.text
                                                   : "packet " + std::to_string(note.packet) + ": " + note.text);
    }
    // The map's keys are the indexes that DeviceName and the --device lookup use with the captured
    // list, so both must come from the same capture.
    for (auto& [index, device] : captured.polls.devices)
        recording.devices[index] = std::move(device.polls);
    if (recording.devices.empty())
        throw std::invalid_argument("--replay: " + path + " holds no Modbus TCP poll");
    return recording;
}

}  // namespace

Recording ReadRecording(const std::string& path)
{
    // The journal is the fallback: it has no magic to test, so a file of an unknown kind ends up
    // in its reader.
    if (tools::IsPacketCaptureFile(path))
        return ReadCapture(path);
    return IsSqlite(path) ? ReadHistory(path) : ReadJournal(path);
}

}  // namespace fieldsim
