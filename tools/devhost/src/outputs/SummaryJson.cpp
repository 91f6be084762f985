/*
 * Builds the run's summary as a JSON tree and writes it to a file. SummaryJson makes the root and
 * appends one DeviceJson object per device in the order given, with PollTimes and LastError
 * filling its nested parts. A part with nothing to tell is null rather than left out, so these
 * members are there for every device. WriteSummaryJson turns the tree into text before
 * WriteFileWhole touches the disk.
 */
#include "outputs/SummaryJson.h"

#include <cmath>
#include <memory>

#include <json/writer.h>

#include "outputs/LinkState.h"
#include "outputs/OutputFile.h"
#include "format/Utf8.h"

namespace devhost {
namespace {

// To the microsecond, as the journal gives poll times.
double Ms(double ms)
{
    // 12.34567 becomes 12345.67, rounds to 12346 and returns as 12.346.
    return std::round(ms * 1000) / 1000;
}

Json::Value PollTimes(const DeviceTally::Counts& counts)
{
    // Without polls there is no time to take a percentile of.
    if (counts.polls == 0) {
        return Json::Value(Json::nullValue);
    }
    Json::Value times(Json::objectValue);
    times["median"] = Ms(DeviceTally::PollTimeMs(counts, 0.5));
    times["p95"] = Ms(DeviceTally::PollTimeMs(counts, 0.95));
    times["p99"] = Ms(DeviceTally::PollTimeMs(counts, 0.99));
    return times;
}

// The last failed poll, with the journal's member names for its outcome.
Json::Value LastError(const DeviceTally::Counts& counts)
{
    if (!counts.lastFailure) {
        return Json::Value(Json::nullValue);
    }
    const PollOutcome& poll = *counts.lastFailure;
    Json::Value error(Json::objectValue);
    error["t"] = static_cast<Json::Int64>(poll.startMs);
    error["outcome"] = OutcomeName(poll.outcome);
    // Unlike the null members, the register and the exception code are left out when the poll has
    // none.
    if (poll.failedRegister) {
        error["register"] = *poll.failedRegister;
    }
    if (poll.exceptionCode) {
        error["exceptionCode"] = *poll.exceptionCode;
    }
    error["text"] = DescribeFailure(poll) + (poll.error.empty() ? "" : ": " + poll.error);
    return error;
}

Json::Value DeviceJson(const RunSummary::Device& device)
{
    Json::Value out(Json::objectValue);
    out["dataId"] = device.dataId;
    // The cast picks one constructor: where Json::Int64 is long, a plain long long would be
    // ambiguous.
    out["polls"] = static_cast<Json::Int64>(device.polls);
    out["rounds"] = static_cast<Json::Int64>(device.rounds);
    out["failed"] = static_cast<Json::Int64>(device.counts.failed);
    Json::Value outcomes(Json::objectValue);
    for (const auto& [outcome, n] : device.counts.byOutcome) {
        outcomes[OutcomeName(outcome)] = static_cast<Json::Int64>(n);
    }
    out["outcomes"] = outcomes;
    out["pollMs"] = PollTimes(device.counts);
    out["lastError"] = LastError(device.counts);
    out["dropped"] = device.dropped.empty() ? Json::Value(Json::nullValue) : Json::Value(device.dropped);
    return out;
}

}  // namespace

Json::Value SummaryJson(const RunSummary& summary)
{
    Json::Value root(Json::objectValue);
    root["reason"] = summary.reason;
    root["seconds"] = std::round(summary.seconds * 1000) / 1000;
    Json::Value devices(Json::arrayValue);
    for (const RunSummary::Device& device : summary.devices) {
        devices.append(DeviceJson(device));
    }
    root["devices"] = devices;
    return root;
}

void WriteSummaryJson(const std::string& path, const RunSummary& summary)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    // With "decimal" the precision counts digits after the point. As significant digits, 3 would
    // reduce 12345.678 to 1.23e+04.
    builder["precisionType"] = "decimal";
    builder["precision"] = 3;  // what Ms() kept
    // Texts from the plugin (a dropped device's exception) may hold any bytes; the file stays UTF-8.
    WriteFileWhole(path, Json::writeString(builder, ValidUtf8(SummaryJson(summary))) + "\n");
}

}  // namespace devhost
