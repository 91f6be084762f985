// Standard input of `devhost run` → its request lines, and what the console shows of each.
//
// Input: the bytes typed, split into lines at '\n' as devhost reads them (lines longer than 64 KiB
// or holding a NUL byte are refused whole before parsing, so they are skipped here too). Each line
// is parsed as a request; a refusal is std::invalid_argument. The console's rendering of the line
// must leave no character a terminal obeys.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "format/TerminalText.h"
#include "run/StdinCommands.h"
#include "support/Check.h"

namespace {

constexpr std::size_t kLongestLine = 65536;

void CheckShown(const std::string& line)
{
    for (const char c : devhost::TerminalText(line)) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 && byte != 0x7F) || c == '\t' || c == '\n', "a control character reached the console");
    }
}

void ParseLine(const std::string& line)
{
    CheckShown(line);
    std::optional<devhost::Command> command;
    try {
        command = devhost::ParseCommand(line);
    } catch (const std::invalid_argument& e) {
        CheckShown(e.what());
        return;
    }
    if (!command) {
        return;
    }
    if (const auto* control = std::get_if<devhost::ControlCommand>(&*command)) {
        FUZZ_CHECK(line.size() >= control->text.size() &&
                       line.compare(line.size() - control->text.size(), std::string::npos, control->text) == 0,
                   "a control text that is not the rest of its line");
    } else if (const auto* cache = std::get_if<devhost::CacheCommand>(&*command)) {
        FUZZ_CHECK(2 * cache->bytes.size() <= line.size(), "more cache bytes than the line's hex holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t begin = 0; begin < input.size();) {
        std::size_t end = input.find('\n', begin);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(begin, end - begin);
        if (line.size() <= kLongestLine && line.find('\0') == std::string::npos) {
            ParseLine(line);
        }
        begin = end + 1;
    }
    return 0;
}
