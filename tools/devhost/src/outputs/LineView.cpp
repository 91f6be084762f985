/*
 * Turns the events of a run into text lines for a person watching. A host call goes through the
 * CallLine visitor, whose empty text means that no line is printed; the other handlers here build
 * one line each from the event's own fields. Lines on standard output begin with the local time
 * and the device number from Prefix, while a device error goes to PrintError without a time. The
 * start event also goes to links_, the object that follows each device's link from one poll to the
 * next.
 */
#include "outputs/LineView.h"

#include <iomanip>
#include <sstream>

#include "config/Config.h"
#include "outputs/Console.h"
#include "format/RecordFormat.h"
#include "hostemu/EmulatedHost.h"

namespace devhost {
namespace {

std::string Prefix(std::int64_t timeMs, unsigned int dataId)
{
    return FormatLocalTime(timeMs, true) + " device " + std::to_string(dataId) + "  ";
}

std::string Number(float value)
{
    // Nine significant digits tell any two float values apart, and short values stay short: 230.5
    // prints as 230.5, but 0.1f as 0.100000001.
    std::ostringstream text;
    text << std::setprecision(9) << value;
    return text.str();
}

// The line of one host call, or the empty text for calls that only the journal shows.
struct CallLine {
    std::string operator()(const hostemu::ev::SendSP& e) const
    {
        // Bytes that do not decode as a record are still shown, as their count and a hex dump.
        if (const auto record = DecodeRecord(e.bytes)) {
            return "record " + std::to_string(e.id) + "  " + FormatRegisters(record->regs);
        }
        return "SendSP " + std::to_string(e.id) + " with " + std::to_string(e.bytes.size()) +
               " bytes: " + ToHex(e.bytes);
    }
    std::string operator()(const hostemu::ev::CheckThreshold& e) const
    {
        return "threshold check  " + e.signalId + " \"" + e.signalName + "\" = " + Number(e.value) + " (count " +
               std::to_string(e.count) + ")";
    }
    std::string operator()(const hostemu::ev::CheckThresholdBool& e) const
    {
        std::string line = std::string(e.state ? "ALARM ON   " : "alarm off  ") + "level " + std::to_string(e.level) +
                           "  " + e.alarmId + " \"" + e.signalName + "\" = " + e.valueText;
        if (!e.description.empty()) {
            line += "  " + e.description;
        }
        return line;
    }
    std::string operator()(const hostemu::ev::CheckAOReport& e) const
    {
        return "AO report  " + e.signalId + " = " + Number(e.value);
    }
    // Takes every event type without an overload above, so a new type added to the variant
    // compiles and prints nothing until it gets its own overload.
    template <typename Other>
    std::string operator()(const Other&) const
    {
        return {};
    }
};

}  // namespace

void LineView::operator()(const event::HostCall& e)
{
    const hostemu::JournalEntry& record = e.entry;
    const std::string line = std::visit(CallLine{}, record.event);
    if (!line.empty()) {
        PrintLineUnflushed(Prefix(record.timeMs, record.dataId) + line);
    }
}

void LineView::operator()(const event::Start& e)
{
    // Must come before the device's first poll event, since the "down" line quotes the endpoint
    // stored here.
    links_(e);
    const DeviceConfig& device = e.device;
    const int initResult = e.initResult;
    const int initSettingResult = e.initSettingResult;
    PrintLine(Prefix(hostemu::NowUnixMs(), device.dataId) + "started: " + device.ip + ":" +
              std::to_string(device.port) + ", Init -> " + std::to_string(initResult) + ", InitSetting -> " +
              std::to_string(initSettingResult));
}

void LineView::operator()(const event::Cache& e)
{
    PrintLine(Prefix(hostemu::NowUnixMs(), e.dataId) + "LoadFromCache(" + std::to_string(e.length) + " bytes from " +
              e.origin + ") -> " + std::to_string(e.result));
}

void LineView::operator()(const event::Control& e)
{
    std::string line = "control " + std::to_string(e.code) + " " + e.text + " -> result " + std::to_string(e.result) +
                       ", output " + std::to_string(e.output.size()) + " byte(s)";
    // Without output the line ends at "output 0 byte(s)", with no colon after it.
    if (!e.output.empty()) {
        line += ": " + ToHex(e.output);
    }
    PrintLine(Prefix(hostemu::NowUnixMs(), e.dataId) + line);
}

void LineView::operator()(const event::Error& e)
{
    PrintError("device " + std::to_string(e.dataId) + ": " + e.operation + " failed: " + e.message +
               " (device dropped; the others keep running)");
}

void LineView::operator()(const event::Stop& e)
{
    PrintLine(Prefix(hostemu::NowUnixMs(), e.dataId) + std::to_string(e.rounds) + " round(s) published, polling ends");
}

}  // namespace devhost
