#include <cstring>
#include <string>

#include <json/reader.h>

#include "device/rizodar7.h"

namespace {

// Whether the request text, the first inLen bytes of inBuf, parses as JSON. Sizes that cannot
// describe real memory (negative, or bytes behind a null pointer) count as unparsable, and so does
// a text nested too deeply for the reader, which it reports by throwing instead of failing.
bool RequestParses(const void* inBuf, int inLen)
{
    if (inLen < 0 || (inBuf == nullptr && inLen > 0)) {
        return false;
    }
    const char* begin = static_cast<const char*>(inBuf);
    const std::string text(begin == nullptr ? "" : begin, static_cast<std::size_t>(inLen));
    Json::Value request;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    try {
        return reader.parse(text.data(), text.data() + text.size(), request, true);
    } catch (const Json::Exception&) {
        return false;
    }
}

}  // namespace

// 310 and 320 carry a JSON text and go to the host once it parses; 320 also holds off polling.
// Every other code gets the stored control result first, then goes to the host as well.
int rizodar7::DeviceIoControl(int code, const void* inBuf, int inLen, void* outBuf, int outLen, int& outWritten)
{
    if (code == 310 || code == 320) {
        if (code == 320) {
            pollState_ = 320;
            controlResult_ = -1;
        }
        if (!RequestParses(inBuf, inLen)) {
            return -1;
        }
        return SMDVDevice::DeviceIoControl(code, inBuf, inLen, outBuf, outLen, outWritten);
    }
    const int result = controlResult_;
    if (outLen >= static_cast<int>(sizeof result) && outBuf != nullptr) {
        std::memcpy(outBuf, &result, sizeof result);
        outWritten = static_cast<int>(sizeof result);
    } else {
        outWritten = 0;
    }
    return SMDVDevice::DeviceIoControl(code, inBuf, inLen, outBuf, outLen, outWritten);
}
