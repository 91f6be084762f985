// A devhost config file → the config loader (strict JSON, the rules of each field) and, for a config
// it takes, the settings audit of every device, as `devhost check` runs them; on a thread with the
// stack of devhost's workers.
//
// Input: the config file's bytes. The devices' workdir is an empty folder, so mode 1 finds no
// signal-ID file. A refusal must be one line; any other exception, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check/SettingsAudit.h"
#include "common/Error.h"
#include "config/Config.h"
#include "config/JsonFile.h"
#include "support/Check.h"
#include "support/WorkerStack.h"
#include "testkit/TempDir.h"

namespace {

const testkit::TempDir& Workdir()
{
    static const testkit::TempDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::RunOnWorkerStack([&] {
        devhost::RunConfig config;
        try {
            config = devhost::ParseConfig(devhost::ParseJsonText(text, "fuzz.json"), "fuzz.json", "/srv/site");
        } catch (const tools::Error& e) {  // JsonFileError or ConfigError
            FUZZ_CHECK(e.status() == tools::kExitUsage, "a config refused with another status than a usage error");
            const std::string message = e.what();
            FUZZ_CHECK(message.find('\n') == std::string::npos, "a config refusal of more than one line");
            FUZZ_CHECK(message.rfind("fuzz.json", 0) == 0, "a config refusal that does not name the file");
            return;
        }
        FUZZ_CHECK(!config.devices.empty(), "a config without devices taken");
        for (const devhost::DeviceConfig& device : config.devices) {
            devhost::AuditedDevice audited;
            audited.dataId = device.dataId;
            audited.address = device.ip;
            audited.settings = device.settings;
            audited.workdir = Workdir().path("");
            for (const devhost::SettingsFinding& finding : devhost::AuditDeviceSettings(audited)) {
                FUZZ_CHECK(!devhost::FormatFinding(finding).empty(), "an empty finding");
            }
        }
    });
    return 0;
}
