#pragma once
#include <string>
#include <vector>

namespace devhost {

// A file the run reads or writes, named as a message names it ("--journal", "the config").
struct NamedFile {
    std::string name;
    std::string path;  // absolute; empty: not given
};

// How an output is written: whole by a rename (it must be a regular file in a writable folder), or in
// place (a device such as /dev/full or /dev/null will do).
enum class Writing { Whole, InPlace };

// Why `path` cannot take the output of option `option`, or the empty text. Checked before anything is
// opened: "-" (standard output carries the run's lines), a folder, something other than a regular file
// (for Writing::Whole), a folder that is missing or not writable for a file still to be made, or the
// same file as one of `others` or as standard output or error: by device and inode where both exist,
// by path where one does not yet.
std::string OutputFileProblem(const std::string& option, const std::string& path, const std::vector<NamedFile>& others,
                              Writing writing = Writing::Whole);

// An output of a command and how it is written.
struct NamedOutput {
    NamedFile file;
    Writing writing = Writing::InPlace;
};

// The first problem of any given output, each checked as OutputFileProblem checks one, against every
// input and every other output; or the empty text. Outputs with an empty path are not given.
std::string OutputFilesProblem(const std::vector<NamedOutput>& outputs, const std::vector<NamedFile>& inputs);

// Replaces `path` (a link: its target) with `text` whole or not at all: a temporary file in the same
// folder, then a rename, so that a run stopped halfway leaves the old file or none, never part of one.
// Throws std::runtime_error with the reason.
void WriteFileWhole(const std::string& path, const std::string& text);

}  // namespace devhost
