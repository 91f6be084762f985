/*
 * Carries out the history listing and the record decoding as plain functions that return an exit
 * code. Both print their results with PrintLine and the problems they foresee with PrintError, so
 * a caller only passes the code on. Neither prints a result line until its input has been read
 * completely, so a foreseen failure leaves no partial listing.
 */
#include "cli/OfflineCommands.h"

#include <cstdio>
#include <filesystem>

#include "outputs/Console.h"
#include "ExitCodes.h"
#include "history/HistoryStore.h"
#include "format/RecordFormat.h"

namespace devhost {

int ListHistory(const std::string& path, std::optional<unsigned int> device, long long last, HistoryFormat format)
{
    std::error_code error;
    // Checked before the store is opened, so that a wrong path is a usage error, while a file the
    // store cannot read is a failure. The error code overload returns false instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) {
        PrintError("devhost: history database " + path + ": no such file (expected a file written by run --history)");
        return kExitUsage;
    }
    std::vector<StoredRecord> records;
    try {
        // The store lives only inside this block and is closed before any output; the records
        // outlive it. Only HistoryError is turned into an exit code, and other exceptions pass
        // through.
        HistoryStore store(path, HistoryStore::Mode::ReadOnly);
        records = store.list(device, last);
    } catch (const HistoryError& e) {
        PrintError(std::string("devhost: ") + e.what());
        return kExitFailure;
    }
    // The header depends on the format alone, so CSV has it even with no records.
    if (format == HistoryFormat::Csv) {
        PrintLine(CsvHeader());
    }
    if (format != HistoryFormat::Text) {
        for (const StoredRecord& stored : records) {
            PrintLine(format == HistoryFormat::Csv ? CsvLine(stored) : JsonLine(stored));
        }
        return kExitOk;
    }
    PrintLine(std::to_string(records.size()) + " record(s)" +
              (device ? " of device " + std::to_string(*device) : std::string()) + " in " + path);
    for (const StoredRecord& stored : records) {
        std::string line = FormatLocalTime(stored.timeMs, false) + "  device " + std::to_string(stored.device) + "  ";
        // A record that cannot be decoded is shown as its size and hex instead of being left out,
        // so the number of lines matches the count.
        if (const auto record = DecodeRecord(stored.bytes)) {
            line += "dataId " + std::to_string(record->dataId) + "  devTime " + FormatDeviceTime(record->devTime) +
                    "  " + FormatRegisters(record->regs);
        } else {
            line += std::to_string(stored.bytes.size()) + " bytes: " + ToHex(stored.bytes);
        }
        PrintLine(line);
    }
    return kExitOk;
}

int DecodeHex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = FromHex(hex);
    } catch (const std::invalid_argument& e) {
        PrintError(std::string("devhost decode: ") + e.what());
        return kExitUsage;
    }
    // Here the hex was readable but is not one record: 64 bytes, for example, are reported against
    // the expected 63.
    const auto record = DecodeRecord(bytes);
    if (!record) {
        PrintError("devhost decode: expected " + std::to_string(kRecordSize) + " bytes (" +
                   std::to_string(2 * kRecordSize) + " hex digits), got " + std::to_string(bytes.size()) + " bytes");
        return kExitUsage;
    }
    PrintLine("dataId   " + std::to_string(record->dataId));
    PrintLine("devTime  " + FormatDeviceTime(record->devTime));
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        char line[64];
        // Values are padded to five columns, enough for 65535, so the hex column lines up; 255
        // gives 0x00ff.
        std::snprintf(line, sizeof line, "reg %d   %5u  0x%04x", kFirstRegister + static_cast<int>(i),
                      static_cast<unsigned>(record->regs[i]), static_cast<unsigned>(record->regs[i]));
        PrintLine(line);
    }
    return kExitOk;
}

}  // namespace devhost
