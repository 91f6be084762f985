// Settings JSON text and a signal-ID file → InitSetting in mode 1, 3 or 5, then one round that
// walks whatever the settings loaded.
//
// Input: one mode byte, the settings text, optionally a zero byte followed by the content of the
// device's signal-ID file. The mode byte picks 1, 3 or 5 by its value modulo 3 (so '1', '3' and
// '5' select themselves) and writes it into appSetting.b_mode; with its top bit set, the text's
// own b_mode is left as it is. Without a zero byte the device finds no signal-ID file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <json/reader.h>

#include "device/rizodar7.h"
#include "support/ByteReader.h"
#include "support/PathArguments.h"
#include "support/QuietHost.h"
#include "testkit/TempDir.h"

namespace {

constexpr unsigned int kDataId = 12;
// No ./ini/12.* file exists, so the search settles on the file named after the device type.
constexpr const char* kSignalIdFile = "ini/rizodar7.ini";

void PlaceSignalIdFile(bool present, const std::string& content)
{
    if (!present) {
        std::remove(kSignalIdFile);
        return;
    }
    std::FILE* file = std::fopen(kSignalIdFile, "wb");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0) {
        std::perror(kSignalIdFile);
        std::abort();
    }
}

bool ParseSettings(const std::string& text, Json::Value& settings)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &settings, &errors);
}

// Writes the chosen mode into the settings where the device reads it, if the layout has room.
void ApplyMode(Json::Value& settings, int mode)
{
    if (!settings.isObject()) {
        return;
    }
    Json::Value& appSetting = settings["appSetting"];
    if (appSetting.isNull() || appSetting.isObject()) {
        appSetting["b_mode"] = mode;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::QuietHost();
    fuzzsupport::MakePathArgumentsAbsolute(argc, argv);
    // Removed, with the files the plugin wrote, when the process exits normally.
    static const testkit::TempWorkDir scratch("rizodar7-fuzz");
    std::filesystem::create_directories("ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::ByteReader in(data, size);
    const std::uint8_t modeByte = in.byte();
    const std::string rest = in.rest();
    const std::size_t split = rest.find('\0');
    const std::string settingsText = rest.substr(0, split);
    PlaceSignalIdFile(split != std::string::npos, split == std::string::npos ? "" : rest.substr(split + 1));

    Json::Value settings;
    if (!ParseSettings(settingsText, settings)) {
        return -1;
    }
    static constexpr int kModes[3] = {3, 1, 5};
    if ((modeByte & 0x80) == 0) {
        ApplyMode(settings, kModes[modeByte % 3]);
    }

    const auto device = std::make_unique<rizodar7>();
    device->dataId_ = kDataId;
    try {
        device->InitSetting(settings);
    } catch (const std::exception&) {
        // Errors of the JSON library and the INI reader pass to the host by design.
    }
    const unsigned char zeroRecord[sizeof(rizodar7_Data_t)] = {};
    try {
        device->LoadFromCache(zeroRecord, static_cast<int>(sizeof zeroRecord));
    } catch (const std::exception&) {
    }
    return 0;
}
