#pragma once
// The names in a devhost journal: the members of its lines and the calls they record. The writer
// and every reader use these; members are never renamed or removed, so older readers keep reading
// newer journals.

namespace journal {

namespace member {
// Every line.
inline constexpr const char* kTime = "t";  // Unix time in milliseconds
inline constexpr const char* kDevice = "device";
inline constexpr const char* kCall = "call";
// poll
inline constexpr const char* kPublished = "published";
inline constexpr const char* kResult = "result";  // also of cache, control and several host calls
inline constexpr const char* kMs = "ms";
inline constexpr const char* kPollMs = "pollMs";
inline constexpr const char* kOutcome = "outcome";
inline constexpr const char* kRequests = "requests";
inline constexpr const char* kRegister = "register";
inline constexpr const char* kError = "error";
inline constexpr const char* kExceptionCode = "exceptionCode";
inline constexpr const char* kExceptionName = "exceptionName";
inline constexpr const char* kRoundTrips = "rtt_ms";
inline constexpr const char* kMin = "min";
inline constexpr const char* kMedian = "median";
inline constexpr const char* kMax = "max";
// SendSP, SaveDeviceHistory
inline constexpr const char* kId = "id";
inline constexpr const char* kUrgent = "urgent";
inline constexpr const char* kLen = "len";  // also of cache
inline constexpr const char* kHex = "hex";
inline constexpr const char* kRegs = "regs";
// CheckThreshold, CheckAOReport
inline constexpr const char* kSignalId = "signalId";
inline constexpr const char* kSignalName = "signalName";
inline constexpr const char* kValue = "value";  // also of CheckThresholdBool
inline constexpr const char* kCount = "count";
// CheckThresholdBool
inline constexpr const char* kLevel = "level";
inline constexpr const char* kName = "name";
inline constexpr const char* kAlarmId = "alarmId";
inline constexpr const char* kDesc = "desc";
inline constexpr const char* kState = "state";
inline constexpr const char* kN = "n";
// DoBatchCheckThreshold
inline constexpr const char* kSize = "size";
// DeviceIoControl, control
inline constexpr const char* kCode = "code";
inline constexpr const char* kInLen = "inLen";
inline constexpr const char* kOutLen = "outLen";
inline constexpr const char* kText = "text";
inline constexpr const char* kOut = "out";
// Init, InitSetting
inline constexpr const char* kIndex = "index";
inline constexpr const char* kSettings = "settings";
// cache
inline constexpr const char* kFrom = "from";
// error
inline constexpr const char* kOp = "op";
inline constexpr const char* kMessage = "message";
// signals
inline constexpr const char* kFile = "file";
inline constexpr const char* kNames = "names";
}  // namespace member

namespace call {
// Calls devhost makes into a device.
inline constexpr const char* kPoll = "poll";
inline constexpr const char* kCache = "cache";
inline constexpr const char* kControl = "control";
inline constexpr const char* kError = "error";
// Not a call: the signal names a device's signal-ID file gives its registers, written once as the
// device starts.
inline constexpr const char* kSignals = "signals";
// Calls a device makes into the host that readers look into; the writer names every host call as
// the host emulation does (hostemu::CallName), and a test holds the two in agreement.
inline constexpr const char* kSendSP = "SendSP";
inline constexpr const char* kSaveDeviceHistory = "SaveDeviceHistory";
inline constexpr const char* kCheckThreshold = "CheckThreshold";
inline constexpr const char* kCheckThresholdBool = "CheckThresholdBool";
inline constexpr const char* kCheckAOReport = "CheckAOReport";
}  // namespace call

}  // namespace journal
