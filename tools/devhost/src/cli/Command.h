#pragma once
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "config/Config.h"

namespace devhost::cli {

// One subcommand on the program's command line, and what runs it once the line is parsed; `run`
// returns the exit status.
struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// Range checks that read as sentences ("--rounds must be at least 1"); CLI11 puts the option's name
// in front of the text, so the text starts after it.
// Each refuses NaN, infinities, fractions and what does not fit the option's type, naming the bounds.
CLI::Validator AtLeastOne();
CLI::Validator DataId();
// Seconds above `min` (0: anything above 0) and at most `max`.
CLI::Validator Seconds(double min, double max);

// The config file as run reads it, with --plugin and --workdir (relative to the current directory)
// in place of its own when they are given. Throws ConfigError.
RunConfig LoadConfigWithOverrides(const std::string& path, const std::string& plugin, const std::string& workdir);

// "--rounds: must be ..." from CLI11 becomes "--rounds must be ...".
std::string Sentence(const CLI::ParseError& e);

}  // namespace devhost::cli
