/*
 * Stores device records in a SQLite table and reads them back, either the newest one of a device
 * or a run of the latest. The constructor opens the database, creates the table when writing is
 * allowed and proves the columns exist, so later calls can rely on them. Host call events lead to
 * `insert` only when they carry a SaveDeviceHistory record. Inserts and queries share one
 * connection and take the same mutex.
 */
#include "HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>

#include "Console.h"

namespace devhost {
namespace {

// A prepared statement that finalizes itself.
class Statement {
public:
    // When preparing fails, SQLite leaves the statement null, and finalizing null does nothing, so
    // the destructor needs no check.
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

StoredRecord ReadRow(sqlite3_stmt* stmt)
{
    StoredRecord record;
    record.rowId = sqlite3_column_int64(stmt, 0);
    record.device = static_cast<unsigned int>(sqlite3_column_int64(stmt, 1));
    record.timeMs = sqlite3_column_int64(stmt, 2);
    // The blob pointer belongs to the statement and dies with its next step or finalize, hence the
    // copy into the record. SQLite returns null for a zero-length blob, which leaves `bytes`
    // empty.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 3));
    const int size = sqlite3_column_bytes(stmt, 3);
    if (data != nullptr && size > 0) {
        record.bytes.assign(data, data + size);
    }
    return record;
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path, Mode mode) : path_(path)
{
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        fail("cannot be opened");
    }
    // A lock held by another connection is waited for up to two seconds before a call gives up as
    // busy.
    sqlite3_busy_timeout(db_, 2000);
    if (mode == Mode::ReadWrite) {
        const char* schema =
            "PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS records("
            "id INTEGER PRIMARY KEY, device INTEGER NOT NULL, t INTEGER NOT NULL, data BLOB NOT NULL);"
            "CREATE INDEX IF NOT EXISTS records_by_device ON records(device, id);";
        if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail("is not a usable history database");
        }
    }
    // LIMIT 0 fetches no row; preparing the query is the test. It is the only table check in
    // read-only mode, and it also catches an existing `records` table with other columns, which
    // CREATE TABLE IF NOT EXISTS leaves alone.
    Statement probe(db_, "SELECT id, device, t, data FROM records LIMIT 0");
    if (!probe.ok()) {
        fail("is not a history database (expected a table records(id, device, t, data))");
    }
}

HistoryStore::~HistoryStore()
{
    sqlite3_close(db_);
}

void HistoryStore::fail(const std::string& what)
{
    // The message has to be copied before the close, as it belongs to the connection. The close
    // happens here because a constructor that throws never reaches its destructor.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError("history database " + path_ + " " + what + ": " + reason);
}

void HistoryStore::operator()(const event::HostCall& e)
{
    const hostemu::JournalEntry& record = e.entry;
    if (const auto* saved = std::get_if<hostemu::ev::SaveDeviceHistory>(&record.event)) {
        insert(record.dataId, record.timeMs, saved->bytes);
    }
}

void HistoryStore::insert(unsigned int device, std::int64_t timeMs, const std::vector<std::uint8_t>& bytes)
{
    // In each method the lock is declared before the statement, so the statement is finalized
    // while the mutex is still held.
    std::lock_guard<std::mutex> lock(mutex_);
    Statement insert(db_, "INSERT INTO records(device, t, data) VALUES(?, ?, ?)");
    bool done = insert.ok();
    if (done) {
        sqlite3_bind_int64(insert.get(), 1, device);
        sqlite3_bind_int64(insert.get(), 2, timeMs);
        sqlite3_bind_blob(insert.get(), 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        done = sqlite3_step(insert.get()) == SQLITE_DONE;
    }
    // One message, not one per record, when the database stops taking records.
    if (!done && !insertFailed_) {
        // Nothing resets this flag, so a later success followed by another failure stays silent;
        // inserts are still attempted.
        insertFailed_ = true;
        PrintError("history database " + path_ + ": a record could not be stored: " + sqlite3_errmsg(db_));
    }
}

std::optional<StoredRecord> HistoryStore::newest(unsigned int device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement query(db_, "SELECT id, device, t, data FROM records WHERE device = ? ORDER BY id DESC LIMIT 1");
    if (!query.ok()) {
        return std::nullopt;
    }
    sqlite3_bind_int64(query.get(), 1, device);
    if (sqlite3_step(query.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return ReadRow(query.get());
}

std::vector<StoredRecord> HistoryStore::list(std::optional<unsigned int> device, long long count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement query(db_,
                    "SELECT id, device, t, data FROM records WHERE (?1 IS NULL OR device = ?1) "
                    "ORDER BY id DESC LIMIT ?2");
    std::vector<StoredRecord> records;
    if (!query.ok()) {
        return records;
    }
    // Without a device, parameter 1 stays unbound and therefore NULL, which makes the WHERE clause
    // true for every row.
    if (device) {
        sqlite3_bind_int64(query.get(), 1, *device);
    }
    // SQLite reads a negative LIMIT as no limit, so a count of 0 returns all rows.
    sqlite3_bind_int64(query.get(), 2, count > 0 ? count : -1);
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        records.push_back(ReadRow(query.get()));
    }
    // Descending order makes LIMIT keep the latest rows: of ids 1 to 5 with count 2, the query
    // gives 5, 4 and the caller gets 4, 5.
    std::reverse(records.begin(), records.end());
    return records;
}

}  // namespace devhost
