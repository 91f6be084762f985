/*
 * Sets up a devhost run against a simulated device and turns what the run leaves behind into
 * values a test can compare. A test usually starts a simulator, puts its port into a config text,
 * and runs devhost to its end or keeps it as a live child. The journal is then read into JSON
 * lines, narrowed by device and call, and decoded into bytes or registers; printed output and the
 * SQLite history have readers of their own. While devhost is still writing, WaitForJournal is the
 * one to use, because it tolerates an unfinished line where ReadJournal reports a failure. The
 * functions share no state beyond the files they are given.
 */
#include "Harness.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <json/reader.h>

namespace devhost_test {

// Strings go in without escaping, so paths and addresses must not hold quotes or backslashes.
// `extra` is one or more complete members, such as "controls": [...], without a leading comma; it
// is placed after the device list.
std::string ConfigText(const std::vector<DeviceEntry>& devices, const std::string& workdir, double period,
                       const std::string& extra)
{
    std::ostringstream text;
    text << "{\"plugin\": \"" << DEVHOST_TEST_PLUGIN << "\", \"period\": " << period << ", \"workdir\": \""
         << workdir << "\", \"devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        text << (i ? ", " : "") << "{\"dataId\": " << devices[i].dataId << ", \"ip\": \"" << devices[i].ip << "\", \"port\": "
             << devices[i].port << ", \"settings\": {\"appSetting\": {\"b_mode\": " << devices[i].mode << "}}}";
    }
    text << "]" << (extra.empty() ? "" : ", " + extra) << "}";
    return text.str();
}

// The server is already started when it is returned, so its port can go straight into a config.
// The caller owns it and must keep it for as long as devhost should reach it.
std::unique_ptr<fieldsim::Server> StartSimulator(const fieldsim::RegisterValues& values, bool moving,
                                                 fieldsim::Fault fault)
{
    fieldsim::Config config;
    config.values = values;
    config.moving = moving;
    config.fault = fault;
    auto server = std::make_unique<fieldsim::Server>(config);
    server->start();
    return server;
}

fieldsim::RegisterValues Ramp(std::uint16_t first, std::uint16_t step)
{
    fieldsim::RegisterValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The cast wraps modulo 65536: Ramp(65535, 1) gives 65535, 0, 1 and so on.
        values[i] = static_cast<std::uint16_t>(first + step * i);
    }
    return values;
}

// Returns without waiting for any output, and leaves stdin open for commands.
std::unique_ptr<ChildProcess> StartDevhost(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{DEVHOST_TEST_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
}

std::unique_ptr<ChildProcess> StartShell(const std::string& commandLine)
{
    // The whole line is a single argument to sh, so the shell does the splitting, quoting and
    // redirection.
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", commandLine});
}

std::string DevhostProgram()
{
    return DEVHOST_TEST_PROGRAM;
}

// For runs that end by themselves: stdin is closed at once, so no commands can be sent. A run over
// the time limit fails the test and gives status -1.
Finished RunDevhost(const std::vector<std::string>& args)
{
    auto child = StartDevhost(args);
    child->closeStdin();
    const std::optional<int> status = child->waitExit(kRunTimeout);
    EXPECT_TRUE(status.has_value()) << "devhost did not end within the time limit";
    return Finished{status.value_or(-1), child->out(), child->err()};
}

namespace {

// Valid JSON that is not an object, such as a bare number, is refused too, because callers look up
// members by name and JsonCpp throws when that is done on other types.
bool ParseLine(const std::string& line, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(line.data(), line.data() + line.size(), &value, nullptr) && value.isObject();
}

// Lines of `device` and `call` after the first line of `afterCall`, in a possibly growing file.
int CountAfter(const std::string& path, unsigned int device, const std::string& call, const std::string& afterCall)
{
    std::ifstream in(path);
    std::string line;
    // With no `afterCall`, counting starts at the first line.
    bool counting = afterCall.empty();
    int count = 0;
    while (std::getline(in, line)) {
        Json::Value value;
        // The last line may be only half written. It is skipped here and counted on a later call,
        // since each call reads the file from the start.
        if (!ParseLine(line, value) || value["device"].asUInt() != device) {
            continue;
        }
        // The marker line is not counted itself: for poll, control, poll, poll, the polls after
        // "control" are 2. It has to belong to the same device.
        if (!counting) {
            counting = value["call"].asString() == afterCall;
        } else if (value["call"].asString() == call) {
            ++count;
        }
    }
    return count;
}

}  // namespace

// For a journal that is no longer being written. A bad line fails the test but still takes its
// place in the result; a file that can't be opened gives an empty list.
std::vector<Json::Value> ReadJournal(const std::string& path)
{
    std::vector<Json::Value> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Json::Value value;
        EXPECT_TRUE(ParseLine(line, value)) << "journal line is not a JSON object: " << line;
        lines.push_back(value);
    }
    return lines;
}

std::vector<Json::Value> Select(const std::vector<Json::Value>& journal, unsigned int device, const std::string& call)
{
    std::vector<Json::Value> selected;
    for (const Json::Value& line : journal) {
        if (line["device"].asUInt() == device && line["call"].asString() == call) {
            selected.push_back(line);
        }
    }
    return selected;
}

// Reads the whole file again every 20 ms until enough lines are there, and returns false after
// kRunTimeout. A file that does not exist yet counts as 0 lines.
bool WaitForJournal(const std::string& path, unsigned int device, const std::string& call, int count,
                    const std::string& afterCall)
{
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountAfter(path, device, call, afterCall) >= count) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::vector<std::uint8_t> Bytes(const Json::Value& line)
{
    const std::string hex = line["hex"].asString();
    std::vector<std::uint8_t> bytes;
    // Takes two digits at a time, so "0c00" gives 12 and 0. A single digit left at the end is
    // dropped, and no "hex" member gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Gives the same type as Words(), so that journaled and expected registers compare directly. A
// line without "regs" gives an empty list.
std::vector<int> Regs(const Json::Value& line)
{
    std::vector<int> regs;
    for (const Json::Value& word : line["regs"]) {
        regs.push_back(word.asInt());
    }
    return regs;
}

std::vector<int> Words(const fieldsim::RegisterValues& values)
{
    return std::vector<int>(values.begin(), values.end());
}

std::vector<int> PrintedRegisters(const std::string& line)
{
    std::vector<int> words;
    // When the label is absent, find returns npos; the min turns it into the line's length, so
    // substr gives an empty string instead of throwing.
    std::istringstream in(line.substr(std::min(line.find("r50|"), line.size())));
    std::string token;
    while (in >> token) {
        // Tokens that end in a bar are labels: "r50| 300 302" gives 300 and 302.
        if (token.back() == '|') {
            continue;
        }
        words.push_back(std::stoi(token));
    }
    return words;
}

// A line that holds the needle several times is returned once, so the size of the result counts
// lines and not matches.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(needle) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Multi-byte values go low byte first: id 12 becomes 0c 00 00 00, and the year 2024 (0x07E8)
// becomes e8 07. The order is id, registers, then seven bytes of date and time.
std::vector<std::uint8_t> MakeRecord(std::uint32_t dataId, const fieldsim::RegisterValues& regs, int year, int month,
                                     int day, int hour, int minute, int second)
{
    std::vector<std::uint8_t> bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(dataId >> shift));
    }
    for (std::uint16_t word : regs) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    for (int b : {year & 0xFF, year >> 8, month, day, hour, minute, second}) {
        bytes.push_back(static_cast<std::uint8_t>(b));
    }
    return bytes;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Two digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

std::vector<HistoryRow> ReadHistory(const std::string& path)
{
    sqlite3* db = nullptr;
    std::vector<HistoryRow> rows;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT device, t, data FROM records ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
    // The statement stays null when it could not be prepared; the failure is then already reported
    // and the result is empty.
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        // SQLite's blob pointer is valid only until the next step or finalize, so the bytes are
        // copied into the row at once.
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 2));
        rows.push_back({static_cast<unsigned int>(sqlite3_column_int64(stmt, 0)), sqlite3_column_int64(stmt, 1),
                        std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt, 2))});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

}  // namespace devhost_test
