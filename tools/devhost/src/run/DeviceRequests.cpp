/*
 * Packs a device call into a DeviceRunner::Task whose result is published as an event once the
 * call returns. The tasks own their text or bytes, since they run later on a worker, but hold
 * `events` by reference, so the log must outlive them.
 */
#include "run/DeviceRequests.h"

#include <algorithm>

namespace devhost {

inline constexpr int kControlOutputSize = 64;

DeviceRunner::Task MakeControlTask(unsigned int dataId, int code, std::string text, const RunEventLog& events)
{
    return {"DeviceIoControl",
            [dataId, code, text = std::move(text), &events](SMDSocketDevice& device) {
                std::vector<std::uint8_t> output(kControlOutputSize, 0);
                int written = 0;
                const int result = device.DeviceIoControl(code, text.data(), static_cast<int>(text.size()),
                                                          output.data(), kControlOutputSize, written);
                // The reported length is clamped to the buffer before use: -1 gives an empty
                // output, 100 gives 64 bytes.
                output.resize(static_cast<std::size_t>(std::clamp(written, 0, kControlOutputSize)));
                events.publish(event::Control{dataId, code, text, result, output});
            },
            code};
}

DeviceRunner::Task MakeCacheTask(unsigned int dataId, std::vector<std::uint8_t> bytes, std::string origin,
                                 const RunEventLog& events)
{
    return {"LoadFromCache",
            [dataId, bytes = std::move(bytes), origin = std::move(origin), &events](SMDSocketDevice& device) {
                const int result = device.LoadFromCache(bytes.data(), static_cast<int>(bytes.size()));
                events.publish(event::Cache{dataId, origin, bytes.size(), result});
            }};
}

}  // namespace devhost
