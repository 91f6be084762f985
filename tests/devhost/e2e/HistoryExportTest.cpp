// `devhost history --format csv|json` read back with a CSV and a JSON parser and compared with what
// SQLite holds; a database that is missing or damaged is an error.
#include <sqlite3.h>
#include <stdlib.h>

#include <ctime>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "Harness.h"

namespace devhost_test {
namespace {


// The fixture lets a devhost child record a short run into a SQLite file, adds one odd row to it
// directly, and reads the table back as the expected rows. Each fixture test then exports that
// same file through another child and walks output lines and rows in step, so both must be in
// insertion order. Expected registers are decoded here from the raw bytes, which keeps the check
// independent of the exporter. The error cases stand apart and need no recorded run.
void InsertRow(const std::string& path, const HistoryRow& row)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file fails here instead of becoming a new empty
    // database, so the recording run must come first. A failed ASSERT leaves only this function;
    // the row count in SetUp then stops the test.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records(device, t, data) VALUES(?, ?, ?)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, row.device);
    sqlite3_bind_int64(stmt, 2, row.t);
    sqlite3_bind_blob(stmt, 3, row.data.data(), static_cast<int>(row.data.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The registers of a stored record as the export shows them: none unless it is one whole record.
std::vector<int> StoredRegisters(const std::vector<std::uint8_t>& data)
{
    std::vector<int> regs;
    if (data.size() != 63) {
        return regs;
    }
    // Registers are little-endian pairs after the 4-byte data id: i = 0 reads bytes 4 and 5 (r50),
    // i = 25 reads bytes 54 and 55 (r75). The last 7 bytes are the device time and are not read.
    // Bytes 0x40 0x9c give 0x9c40 = 40000.
    for (std::size_t i = 0; i < 26; ++i) {
        regs.push_back(data[4 + 2 * i] | (data[5 + 2 * i] << 8));
    }
    return regs;
}

// Splits on bare commas and knows no quoting, which is enough for cells holding only times and
// numbers.
std::vector<std::string> SplitCsv(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) {
        cells.push_back(cell);
    }
    // getline yields no cell after a final comma. A row with 26 empty registers ends in one, and
    // would come out as 27 cells instead of 28.
    if (!line.empty() && line.back() == ',') {
        cells.emplace_back();
    }
    return cells;
}

// "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" as Unix ms and the offset text; nothing if it has another shape.
std::optional<std::pair<long long, std::string>> ParseIsoTime(const std::string& text)
{
    int year, month, day, hour, minute, second, millis, offsetHours, offsetMinutes;
    char sign;
    // The length check is needed because sscanf alone accepts shorter fields and ignores trailing
    // text.
    if (text.size() != 29 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &year, &month, &day,
                                         &hour, &minute, &second, &millis, &sign, &offsetHours,
                                         &offsetMinutes) != 10 ||
        (sign != '+' && sign != '-')) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const long long offset = (sign == '+' ? 1 : -1) * (offsetHours * 60 + offsetMinutes);
    // timegm reads the fields as UTC whatever TZ holds, while mktime would depend on the zone the
    // test has set. Local time minus offset is UTC: 05:30:00+05:30 on 1 January 1970 gives 19800 -
    // 330 * 60 = 0.
    const long long utcSeconds = static_cast<long long>(::timegm(&fields)) - offset * 60;
    return std::make_pair(utcSeconds * 1000 + millis, text.substr(23));
}

// Sets TZ for the devhost children started while it lives.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // unset TZ stays distinct from an empty one, so the destructor can restore either.
        if (const char* old = ::getenv("TZ")) {
            previous_ = old;
        }
        ::setenv("TZ", zone, 1);
    }
    ~TimeZone()
    {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }

private:
    std::optional<std::string> previous_;
};

class DevhostHistoryExport : public ::testing::Test {
protected:
    // Three rounds of moving values from a real run, and one stored blob that is no whole record.
    void SetUp() override
    {
        auto sim = StartSimulator(Ramp(40000, 997), true);
        const std::string config = ws.write("devices.json", ConfigText({{12, sim->port()}}, ws.path(""), 0.05));
        const Finished run = RunDevhost({"run", config, "--rounds", "3", "--history", db, "--no-stdin"});
        ASSERT_EQ(run.status, 0) << run.err;
        InsertRow(db, HistoryRow{77, 1797591018440, {1, 2, 3, 0xfe}});
        rows = ReadHistory(db);
        // Three rounds of one device, plus the inserted row.
        ASSERT_EQ(rows.size(), 4u);
    }

    // Must stay declared before db, whose initializer calls ws.path.
    Workspace ws;
    std::string db = ws.path("history.db");
    std::vector<HistoryRow> rows;
};

TEST_F(DevhostHistoryExport, CsvReadsBackAsTheStoredRecordsInEveryTimeZone)
{
    struct Zone {
        const char* tz;
        const char* offset;
    };
    // POSIX TZ offsets count westward, so their sign is the reverse of the ISO one: "IST-05:30" is
    // +05:30 and "PST8" is -08:00.
    for (const Zone zone : {Zone{"UTC0", "+00:00"}, Zone{"IST-05:30", "+05:30"}, Zone{"PST8", "-08:00"}}) {
        SCOPED_TRACE(zone.tz);
        TimeZone tz(zone.tz);
        const Finished csv = RunDevhost({"history", db, "--format", "csv"});
        ASSERT_EQ(csv.status, 0) << csv.err;
        std::istringstream lines(csv.out);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::string header = "time,device";
        for (int r = 50; r <= 75; ++r) {
            header += ",r" + std::to_string(r);
        }
        EXPECT_EQ(line, header);
        std::size_t index = 0;
        while (std::getline(lines, line)) {
            // Stops on a surplus line before rows is indexed past its end; the index check after
            // the loop catches missing lines.
            ASSERT_LT(index, rows.size()) << line;
            const HistoryRow& row = rows[index++];
            const auto cells = SplitCsv(line);
            ASSERT_EQ(cells.size(), 28u) << line;
            const auto time = ParseIsoTime(cells[0]);
            ASSERT_TRUE(time) << cells[0];
            EXPECT_EQ(time->first, row.t) << cells[0];
            EXPECT_EQ(time->second, zone.offset);
            EXPECT_EQ(cells[1], std::to_string(row.device));
            std::vector<int> regs;
            for (std::size_t c = 2; c < cells.size(); ++c) {
                // Empty cells are skipped, so the 4-byte blob's row compares equal to the empty
                // list from StoredRegisters.
                if (!cells[c].empty()) {
                    regs.push_back(std::stoi(cells[c]));
                }
            }
            EXPECT_EQ(regs, StoredRegisters(row.data)) << line;
        }
        EXPECT_EQ(index, rows.size());
    }
}

TEST_F(DevhostHistoryExport, JsonLinesCarryTheJournalsMembersAndReadBackAsStored)
{
    const Finished json = RunDevhost({"history", db, "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto lines = LinesWith(json.out, "{");
    ASSERT_EQ(lines.size(), rows.size()) << json.out;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Json::Value value;
        ASSERT_TRUE(reader->parse(lines[i].data(), lines[i].data() + lines[i].size(), &value, nullptr)) << lines[i];
        EXPECT_EQ(value["t"].asInt64(), rows[i].t);
        EXPECT_EQ(value["device"].asUInt(), rows[i].device);
        EXPECT_EQ(Bytes(value), rows[i].data);
        EXPECT_EQ(Regs(value), StoredRegisters(rows[i].data)) << lines[i];
        // For a blob that is not 63 bytes the member must be absent, not an empty list; its bytes
        // are still exported in full.
        EXPECT_EQ(value.isMember("regs"), rows[i].data.size() == 63) << lines[i];
    }
}

TEST(DevhostHistoryExportErrors, MissingOrDamagedDatabaseIsAnErrorInEveryFormat)
{
    Workspace ws;
    const std::string notADatabase = ws.write("notes.db", std::string(4096, 'x'));
    struct Case {
        std::string path;
        int status;
        const char* message;
    };
    // Status 2 goes with a path that names no file, status 1 with a file whose content is not a
    // database.
    for (const Case& c : {Case{ws.path("absent.db"), 2, "no such file"}, Case{ws.path(""), 2, ": is a folder"},
                          Case{notADatabase, 1, "is not a history database"}}) {
        for (const char* format : {"text", "csv", "json"}) {
            SCOPED_TRACE(c.path + " " + format);
            const Finished run = RunDevhost({"history", c.path, "--format", format});
            EXPECT_EQ(run.status, c.status);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "") << "no records, no header";
        }
    }
    // The same damaged file gives 1 with a known format, so 2 here shows that the unknown format
    // decides the result.
    EXPECT_EQ(RunDevhost({"history", notADatabase, "--format", "xml"}).status, 2);
}

}  // namespace
}  // namespace devhost_test
