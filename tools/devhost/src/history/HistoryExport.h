#pragma once
#include <optional>
#include <string>

#include "history/HistoryStore.h"

namespace devhost {

// The shapes `devhost history` prints records in: decoded lines for a person, CSV and JSON lines
// for spreadsheets and scripts.
enum class HistoryFormat { Text, Csv, Json };

// "text", "csv" or "json"; nothing for anything else.
std::optional<HistoryFormat> ParseHistoryFormat(const std::string& name);

// "time,device,r50,...,r75".
std::string CsvHeader();
// ISO 8601 local time with milliseconds and offset, the data id, the 26 words (empty cells when
// the stored bytes are not one record).
std::string CsvLine(const StoredRecord& record);
// {"t":..., "device":..., "regs":[...], "hex":"..."} with the journal's member names; "regs" only
// when the stored bytes are one record, as in the journal.
std::string JsonLine(const StoredRecord& record);

}  // namespace devhost
