#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace devhost {

// The requests a user types on standard input while devices run.
struct ControlCommand {
    unsigned int device = 0;
    int code = 0;
    std::string text;  // the rest of the line, unchanged
};
struct CacheCommand {
    unsigned int device = 0;
    std::vector<std::uint8_t> bytes;
};
struct QuitCommand {};
struct HelpCommand {};
using Command = std::variant<ControlCommand, CacheCommand, QuitCommand, HelpCommand>;

// Nothing for a blank line or a '#' comment; throws std::invalid_argument saying what was expected.
std::optional<Command> ParseCommand(const std::string& line);

extern const char* const kCommandHelp;

}  // namespace devhost
