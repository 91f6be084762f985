/*
 * Keeps device records in one SQLite table, where the row id gives the order of insertion. The
 * constructor opens the file, sets up and checks it when writing is allowed, and confirms the
 * expected columns. After that insert, newest and list share the one connection, each holding
 * mutex_ throughout, and rows reach callers through ReadRow, which rejects bad ones. Opening and
 * reading report failure by throwing HistoryError, whereas insert returns the reason as text.
 */
#include "history/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/journal/Bounds.h"

namespace devhost {
namespace {

// A prepared statement that finalizes itself.
class Statement {
public:
    // When preparing fails, stmt_ stays null, which sqlite3_finalize accepts, so the destructor
    // needs no test.
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// Throws HistoryError naming the row when its data id or time is none a journal holds, rather than
// cutting an id to 32 bits and merging it into another device's records.
StoredRecord ReadRow(sqlite3_stmt* stmt, const std::string& path)
{
    StoredRecord record;
    record.rowId = sqlite3_column_int64(stmt, 0);
    const std::int64_t device = sqlite3_column_int64(stmt, 1);
    record.timeMs = sqlite3_column_int64(stmt, 2);
    std::string fault = journal::FaultOfStored(device, record.timeMs);
    if (sqlite3_column_type(stmt, 1) != SQLITE_INTEGER || sqlite3_column_type(stmt, 2) != SQLITE_INTEGER) {
        fault = "device and t must be integers";
    }
    if (!fault.empty()) {
        throw HistoryError("history database " + path + ": record id " + std::to_string(record.rowId) + ": " + fault);
    }
    record.device = static_cast<unsigned int>(device);
    // The blob belongs to the statement and lasts only until its next step or finalize, hence the
    // copy. An empty blob comes back as a null pointer and leaves bytes empty.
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
    // Without the create flag, a read-only open of a missing file fails instead of leaving a new
    // empty database behind.
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        fail("cannot be opened");
    }
    // Waits up to two seconds for a lock held by another connection before a call gives up as
    // busy.
    sqlite3_busy_timeout(db_, 2000);
    if (mode == Mode::ReadWrite) {
        // The index on (device, id) lets newest find a device's last row without scanning the
        // table or sorting.
        const char* schema =
            "PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS records("
            "id INTEGER PRIMARY KEY, device INTEGER NOT NULL, t INTEGER NOT NULL, data BLOB NOT NULL);"
            "CREATE INDEX IF NOT EXISTS records_by_device ON records(device, id);";
        if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail("is not a usable history database");
        }
        // SQLite opens a write-protected file for reading only, without a word.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            // The destructor does not run when the constructor throws, so each failing path closes
            // the connection itself. No SQLite error lies behind this case, so fail() would have
            // no fitting reason to add.
            sqlite3_close(db_);
            db_ = nullptr;
            throw HistoryError("history database " + path_ + " is read-only (expected a file devhost may write)");
        }
        QuickCheck();
    }
    // LIMIT 0 reads no rows; preparing the statement is enough to expose a missing table or
    // column.
    Statement probe(db_, "SELECT id, device, t, data FROM records LIMIT 0");
    if (!probe.ok()) {
        fail("is not a history database (expected a table records(id, device, t, data))");
    }
}

HistoryStore::~HistoryStore()
{
    sqlite3_close(db_);
}

void HistoryStore::QuickCheck()
{
    std::string problem;
    {
        // The inner scope finalizes the statement before the close below, since sqlite3_close
        // refuses while one is open. The argument 1 stops the check at the first problem.
        Statement check(db_, "PRAGMA quick_check(1)");
        const int step = check.ok() ? sqlite3_step(check.get()) : SQLITE_ERROR;
        const unsigned char* text = step == SQLITE_ROW ? sqlite3_column_text(check.get(), 0) : nullptr;
        problem = text != nullptr ? reinterpret_cast<const char*>(text) : sqlite3_errmsg(db_);
    }
    if (problem != "ok") {
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("history database " + path_ + " is corrupt: " + problem);
    }
}

void HistoryStore::fail(const std::string& what)
{
    // The message belongs to the connection, so it is copied before the close.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError("history database " + path_ + " " + what + ": " + reason);
}

std::string HistoryStore::insert(const std::vector<StoredRecord>& records)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
    // through the batch.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(db_);
    }
    Statement insert(db_, "INSERT INTO records(device, t, data) VALUES(?, ?, ?)");
    bool done = insert.ok();
    for (std::size_t i = 0; done && i < records.size(); ++i) {
        const StoredRecord& record = records[i];
        // A statement that has been stepped must be reset before it takes new values.
        sqlite3_reset(insert.get());
        sqlite3_bind_int64(insert.get(), 1, record.device);
        sqlite3_bind_int64(insert.get(), 2, record.timeMs);
        sqlite3_bind_blob(insert.get(), 3, record.bytes.data(), static_cast<int>(record.bytes.size()),
                          SQLITE_TRANSIENT);
        done = sqlite3_step(insert.get()) == SQLITE_DONE;
    }
    if (done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        return {};
    }
    // Read before ROLLBACK, which would replace the message with its own outcome. The rollback
    // drops the whole batch, so no part of it stays stored.
    const std::string reason = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return reason;
}

std::optional<StoredRecord> HistoryStore::newest(unsigned int device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Ordering by id, not by t, keeps the answer right when the clock has been set back.
    Statement query(db_, "SELECT id, device, t, data FROM records WHERE device = ? ORDER BY id DESC LIMIT 1");
    if (!query.ok()) {
        throw HistoryError("history database " + path_ + " cannot be read: " + sqlite3_errmsg(db_));
    }
    sqlite3_bind_int64(query.get(), 1, device);
    const int step = sqlite3_step(query.get());
    // Finishing without a row means the device has no records, which is no error.
    if (step == SQLITE_DONE) {
        return std::nullopt;
    }
    if (step != SQLITE_ROW) {
        throw HistoryError("history database " + path_ + " cannot be read: " + sqlite3_errmsg(db_));
    }
    return ReadRow(query.get(), path_);
}

std::vector<StoredRecord> HistoryStore::list(std::optional<unsigned int> device, long long count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement query(db_,
                    "SELECT id, device, t, data FROM records WHERE (?1 IS NULL OR device = ?1) "
                    "ORDER BY id DESC LIMIT ?2");
    std::vector<StoredRecord> records;
    if (!query.ok()) {
        throw HistoryError("history database " + path_ + " cannot be read: " + sqlite3_errmsg(db_));
    }
    // An unbound parameter is NULL in SQLite, so leaving ?1 alone makes the condition true for
    // every device.
    if (device) {
        sqlite3_bind_int64(query.get(), 1, *device);
    }
    // SQLite treats a negative LIMIT as no limit, so a count of 0 or less lists everything.
    sqlite3_bind_int64(query.get(), 2, count > 0 ? count : -1);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        records.push_back(ReadRow(query.get(), path_));
    }
    // A database damaged part way ends the listing with an error, not with the records read so far.
    if (step != SQLITE_DONE) {
        throw HistoryError("history database " + path_ + " cannot be read: " + sqlite3_errmsg(db_));
    }
    // The query runs newest first so that LIMIT keeps the last rows: of ids 1 to 5 with count 2 it
    // reads 5, 4, and the caller gets 4, 5.
    std::reverse(records.begin(), records.end());
    return records;
}

}  // namespace devhost
