/*
 * Turns stored records into CSV or JSON lines. Both builders try DecodeRecord on the bytes and
 * still write a line when it yields nothing, so a record of another size stays visible in the
 * export.
 */
#include "history/HistoryExport.h"

#include "format/IsoTime.h"
#include "format/RecordFormat.h"

namespace devhost {

std::optional<HistoryFormat> ParseHistoryFormat(const std::string& name)
{
    // The match is exact and case-sensitive, so "CSV" gives nothing.
    if (name == "text") {
        return HistoryFormat::Text;
    }
    if (name == "csv") {
        return HistoryFormat::Csv;
    }
    if (name == "json") {
        return HistoryFormat::Json;
    }
    return std::nullopt;
}

std::string CsvHeader()
{
    std::string header = "time,device";
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        header += ",r" + std::to_string(kFirstRegister + static_cast<int>(i));
    }
    return header;
}

std::string CsvLine(const StoredRecord& record)
{
    std::string line = FormatIsoTime(record.timeMs) + "," + std::to_string(record.device);
    const auto decoded = DecodeRecord(record.bytes);
    // The loop runs even without a decoded record, so that each row keeps as many columns as
    // CsvHeader names.
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        line += ',';
        if (decoded) {
            line += std::to_string(decoded->regs[i]);
        }
    }
    return line;
}

std::string JsonLine(const StoredRecord& record)
{
    std::string line = "{\"t\":" + std::to_string(record.timeMs) + ",\"device\":" + std::to_string(record.device);
    if (const auto decoded = DecodeRecord(record.bytes)) {
        line += ",\"regs\":[";
        for (std::size_t i = 0; i < kRegisterCount; ++i) {
            line += (i ? "," : "") + std::to_string(decoded->regs[i]);
        }
        line += "]";
    }
    // The raw bytes are written whether or not they decoded, so nothing stored is lost from the
    // line.
    line += ",\"hex\":\"" + ToHex(record.bytes) + "\"}";
    return line;
}

}  // namespace devhost
