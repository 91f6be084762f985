#pragma once
// A journal line to and from its JSON object, by the member names of Members.h.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include <json/value.h>

#include "common/journal/Lines.h"

namespace journal {

// The line a JSON value holds, or why it holds none. Every line needs "t", "device" and "call"; a
// poll needs "published" and "ms", a record "hex" or "regs", an alarm "state", a signals line "names". Other members may be
// missing (older journals lack some), but a member that is there must be of its kind.
std::variant<Line, BadLine> LineOf(const Json::Value& value, std::size_t number);

// A new line's first members: "t", "device" and "call".
Json::Value Head(std::int64_t t, std::uint32_t device, const char* call);
// Adds a poll's members; optional ones only where they apply.
void AddPoll(Json::Value& line, const PollLine& poll);
// Adds a record's "len", "hex" and, for bytes that are one record, "regs".
void AddRecord(Json::Value& line, const std::vector<std::uint8_t>& bytes);
// Adds a signals line's "file" and "names".
void AddSignals(Json::Value& line, const SignalsLine& signals);

// JSON has no NaN or infinity, and a device may report either: the journal writes them as the
// strings "NaN", "Infinity" and "-Infinity", and reads them back (and null, older journals' NaN).
// NonFiniteName is null for a finite value.
const char* NonFiniteName(double value);
Json::Value NumberValue(double value);

}  // namespace journal
