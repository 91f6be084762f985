#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "run/DeviceRunner.h"

namespace devhost {

// DeviceIoControl(code, text) with a 64-byte output buffer; result and output go to `events`.
DeviceRunner::Task MakeControlTask(unsigned int dataId, int code, std::string text, const RunEventLog& events);
// LoadFromCache(bytes); `origin` says where the bytes came from.
DeviceRunner::Task MakeCacheTask(unsigned int dataId, std::vector<std::uint8_t> bytes, std::string origin,
                                 const RunEventLog& events);

}  // namespace devhost
