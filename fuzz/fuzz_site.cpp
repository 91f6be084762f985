// Selector byte, then file text → fieldsim's readers: even selector a site file (--site), odd the
// register words of --json. They run on the main thread, as in the program.
//
// Checked: a refusal is std::invalid_argument; every site the reader accepts makes
// servers that accept their configuration, each step repeated 1..100000 times.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "JsonFile.h"
#include "RegisterValuesInput.h"
#include "SiteFile.h"
#include "fieldsim/Server.h"
#include "support/Check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool site = (data[0] & 1) == 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const Json::Value root = fieldsim::ParseJsonText(text, site ? "--site: fuzz" : "--json: fuzz");
        if (!site) {
            fieldsim::ValuesFromJson(root);
            return 0;
        }
        for (const fieldsim::Config& config : fieldsim::ReadSite(root, "--site: fuzz", fieldsim::Config{})) {
            for (const fieldsim::Step& step : config.script.steps)
                FUZZ_CHECK(step.repeat >= 1 && step.repeat <= 100000, "repeat out of range");
            try {
                fieldsim::Server server(config);
            } catch (const std::invalid_argument& error) {
                FUZZ_CHECK(false, error.what());
            }
        }
    } catch (const std::invalid_argument&) {
        // refused, as the program does with exit status 2
    }
    return 0;
}
