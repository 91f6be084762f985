/*
 * Turns one line of text into a Command. A cursor moves along the line word by word: the first
 * word picks the command, the next ones are checked as numbers, and what remains is taken whole as
 * control text or hex. Input that does not fit ends in std::invalid_argument, whose message names
 * what was expected.
 */
#include "run/StdinCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "format/RecordFormat.h"

namespace devhost {

const char* const kCommandHelp =
    "commands: control DEVICE CODE JSON-TEXT | cache DEVICE HEX | quit | help  (DEVICE is a data id)";

namespace {

// The next blank-separated word from `pos`, which moves past it.
std::string NextWord(const std::string& line, std::size_t& pos)
{
    const std::size_t begin = line.find_first_not_of(" \t", pos);
    if (begin == std::string::npos) {
        pos = line.size();
        return {};
    }
    // find_first_of gives npos for the last word on the line; min turns that into the line's
    // length.
    const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
    pos = end;
    return line.substr(begin, end - begin);
}

long long Integer(const std::string& word, long long min, long long max, const std::string& what)
{
    if (word.empty()) {
        throw std::invalid_argument("missing " + what);
    }
    // strtoll sets errno on overflow but never clears it, so an old value would refuse a good
    // number. Trailing characters are caught through end: "12x" stops at 'x'.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        throw std::invalid_argument("expected " + what + ", got \"" + word + "\"");
    }
    return value;
}

unsigned int DeviceId(const std::string& word)
{
    // The range check comes before the cast, so 4294967296 is refused instead of wrapping to 0,
    // and -1 is refused too.
    return static_cast<unsigned int>(Integer(word, 0, std::numeric_limits<std::uint32_t>::max(), "a device's data id"));
}

}  // namespace

std::optional<Command> ParseCommand(const std::string& line)
{
    std::size_t pos = 0;
    const std::string verb = NextWord(line, pos);
    if (verb.empty() || verb[0] == '#') {
        return std::nullopt;
    }
    if (verb == "quit" || verb == "exit") {
        return QuitCommand{};
    }
    if (verb == "help") {
        return HelpCommand{};
    }
    if (verb == "control") {
        ControlCommand command;
        command.device = DeviceId(NextWord(line, pos));
        command.code = static_cast<int>(Integer(NextWord(line, pos), std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max(), "an integer control code"));
        // The text is not split into words, so JSON may contain blanks: `control 7 3 {"a": 1}`
        // gives device 7, code 3 and text `{"a": 1}`. A missing text is allowed and becomes empty.
        const std::size_t text = line.find_first_not_of(" \t", pos);
        command.text = text == std::string::npos ? "" : line.substr(text);
        return command;
    }
    if (verb == "cache") {
        CacheCommand command;
        command.device = DeviceId(NextWord(line, pos));
        const std::size_t hex = line.find_first_not_of(" \t", pos);
        if (hex == std::string::npos) {
            throw std::invalid_argument("missing the record bytes as hex");
        }
        command.bytes = FromHex(line.substr(hex));
        return command;
    }
    throw std::invalid_argument("unknown command \"" + verb + "\"");
}

}  // namespace devhost
