#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Error.h"

struct sqlite3;

namespace devhost {

class HistoryError : public tools::Error {
public:
    explicit HistoryError(const std::string& message) : tools::Error(tools::kExitFailure, message) {}
};

struct StoredRecord {
    long long rowId = 0;
    unsigned int device = 0;  // data id of the device that saved it
    std::int64_t timeMs = 0;  // Unix time of the SaveDeviceHistory call
    std::vector<std::uint8_t> bytes;
};

// The --history database: every SaveDeviceHistory record, in the table
//   records(id INTEGER PRIMARY KEY, device INTEGER, t INTEGER, data BLOB)
// with `t` in Unix milliseconds. Newest means last inserted.
class HistoryStore {
public:
    enum class Mode { ReadWrite, ReadOnly };
    // Throws HistoryError naming the file when it cannot be opened or is not a history database.
    HistoryStore(const std::string& path, Mode mode);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Stores the records in one transaction; the empty text when they are stored, else why not.
    std::string insert(const std::vector<StoredRecord>& records);
    // These throw HistoryError when the database cannot be read (a corrupt file, for one).
    std::optional<StoredRecord> newest(unsigned int device);
    // The last `count` records (all when 0), of one device or of all, oldest first. Throws
    // HistoryError when the database cannot be read to its end.
    std::vector<StoredRecord> list(std::optional<unsigned int> device, long long count);
    const std::string& path() const { return path_; }

private:
    [[noreturn]] void fail(const std::string& what);
    void QuickCheck();

    std::string path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace devhost
