#include "Recording.h"

#include <json/json.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fieldsim {
namespace {

constexpr std::size_t kRecordSize = 63;
constexpr std::size_t kRegistersOffset = 4;

bool isSqlite(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[16] = {};
    file.read(header, sizeof header);
    return file.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0;
}

std::optional<RegisterValues> registers(const Json::Value& regs) {
    if (!regs.isArray() || regs.size() != kRegisterCount) return std::nullopt;
    RegisterValues values{};
    for (Json::ArrayIndex i = 0; i < regs.size(); ++i) {
        if (!regs[i].isUInt() || regs[i].asUInt() > 65535) return std::nullopt;
        values[i] = static_cast<uint16_t>(regs[i].asUInt());
    }
    return values;
}

Recording readJournal(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::invalid_argument("--replay: cannot read '" + path + "': " + std::strerror(errno));
    Recording recording;
    std::map<uint32_t, std::vector<RegisterValues>> published;  // SendSP registers per device, in order
    bool sawOutcome = false;
    bool sawPoll = false;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (line.empty()) continue;
        Json::Value entry;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &entry, &errors) || !entry.isObject()) {
            if (file.peek() == EOF) {
                recording.notes.push_back("the last line (" + std::to_string(number) + ") is cut short; left out");
                break;
            }
            throw std::invalid_argument("--replay: " + path + ":" + std::to_string(number) + ": not a JSON object");
        }
        const Json::Value& call = entry["call"];
        const Json::Value& device = entry["device"];
        if (!call.isString() || !device.isUInt()) continue;
        const uint32_t id = device.asUInt();
        if (call.asString() == "SendSP") {
            if (const auto regs = registers(entry["regs"])) published[id].push_back(*regs);
            continue;
        }
        if (call.asString() != "poll") continue;
        sawPoll = true;
        RecordedPoll poll;
        poll.t = entry["t"].asInt64();
        poll.ms = entry["ms"].asInt64();
        if (entry.isMember("outcome")) {
            sawOutcome = true;
            poll.outcome = entry["outcome"].asString();
        } else {
            poll.outcome = entry["published"].asBool() ? "published" : "";
        }
        if (entry["register"].isInt()) poll.failedRegister = entry["register"].asInt();
        if (entry["exceptionCode"].isInt()) poll.exceptionCode = entry["exceptionCode"].asInt();
        recording.devices[id].push_back(poll);
    }
    if (!sawPoll) throw std::invalid_argument("--replay: " + path + " holds no poll lines of a devhost journal");
    recording.hasOutcomes = sawOutcome;

    // The i-th published poll of a device published the i-th record of that device.
    for (auto& [id, polls] : recording.devices) {
        const std::vector<RegisterValues>& records = published[id];
        std::size_t next = 0;
        for (RecordedPoll& poll : polls) {
            if (poll.outcome != "published") continue;
            if (next < records.size()) poll.regs = records[next++];
        }
        if (next < records.size() || std::count_if(polls.begin(), polls.end(), [](const RecordedPoll& p) {
                                         return p.outcome == "published" && !p.regs;
                                     }) > 0) {
            recording.notes.push_back("device " + std::to_string(id) + ": published polls and SendSP records differ in number (" +
                                      std::to_string(records.size()) + " records); matched in order");
        }
    }
    return recording;
}

Recording readHistory(const std::string& path) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* rawStatement = nullptr;
    if (opened != SQLITE_OK ||
        sqlite3_prepare_v2(raw, "SELECT device, t, data FROM records ORDER BY id", -1, &rawStatement, nullptr) != SQLITE_OK) {
        throw std::invalid_argument("--replay: " + path + " is not a devhost history database: " + sqlite3_errmsg(raw));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    Recording recording;
    recording.history = true;
    recording.hasOutcomes = false;
    int skipped = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rawStatement)) == SQLITE_ROW) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(rawStatement, 2));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(rawStatement, 2));
        if (data == nullptr || size != kRecordSize) {
            ++skipped;
            continue;
        }
        RecordedPoll poll;
        poll.t = sqlite3_column_int64(rawStatement, 1);
        poll.outcome = "published";
        RegisterValues values{};
        for (std::size_t i = 0; i < kRegisterCount; ++i) {
            const uint8_t* at = data + kRegistersOffset + 2 * i;
            values[i] = static_cast<uint16_t>(at[0] | (at[1] << 8));
        }
        poll.regs = values;
        recording.devices[static_cast<uint32_t>(sqlite3_column_int64(rawStatement, 0))].push_back(poll);
    }
    if (step != SQLITE_DONE) {
        throw std::invalid_argument("--replay: cannot read " + path + ": " + sqlite3_errmsg(raw));
    }
    if (skipped > 0) recording.notes.push_back(std::to_string(skipped) + " record(s) not 63 bytes long; left out");
    if (recording.devices.empty()) throw std::invalid_argument("--replay: " + path + " holds no records");
    return recording;
}

}  // namespace

Recording readRecording(const std::string& path) { return isSqlite(path) ? readHistory(path) : readJournal(path); }

}  // namespace fieldsim
