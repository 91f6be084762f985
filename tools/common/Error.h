#pragma once
#include <stdexcept>
#include <string>

namespace tools {

// How devhost and fieldsim end, as their manuals list it.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // something asked for did not happen
inline constexpr int kExitUsage = 2;    // a bad command line, config or input file
inline constexpr int kExitPlugin = 3;   // devhost: the plugin could not be loaded

// A failure that ends the program: a sentence for standard error, which main puts the program's
// name in front of, and the status the program exits with. Thrown where the failure is found,
// caught once in main; the errors of a part (a config, a plugin, a journal) derive from it with
// the status they end the program with.
class Error : public std::runtime_error {
public:
    Error(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace tools
