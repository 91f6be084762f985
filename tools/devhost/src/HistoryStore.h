#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunEvents.h"

struct sqlite3;

namespace devhost {

class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

    // Stores the records of SaveDeviceHistory calls; every other event is none of its business.
    void operator()(const event::HostCall& e);
    template <typename Other>
    void operator()(const Other&)
    {
    }

    void insert(unsigned int device, std::int64_t timeMs, const std::vector<std::uint8_t>& bytes);
    std::optional<StoredRecord> newest(unsigned int device);
    // The last `count` records (all when 0), of one device or of all, oldest first.
    std::vector<StoredRecord> list(std::optional<unsigned int> device, long long count);

private:
    [[noreturn]] void fail(const std::string& what);

    std::string path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    bool insertFailed_ = false;
};

}  // namespace devhost
