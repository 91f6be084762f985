#pragma once
#include <string>
#include <vector>

namespace devhost {

// A file the run reads or writes, named as a message names it ("--journal", "the config").
struct NamedFile {
    std::string name;
    std::string path;  // absolute; empty: not given
};

// Why `path` cannot take the output of option `option`, or the empty text. Checked before anything is
// opened: "-" (standard output carries the run's lines), something other than a regular file, a folder
// that is missing or not writable, or the same file as one of `others` or as standard output or error:
// by device and inode where both exist, by path where one does not yet.
std::string OutputFileProblem(const std::string& option, const std::string& path, const std::vector<NamedFile>& others);

// Replaces `path` (a link: its target) with `text` whole or not at all: a temporary file in the same
// folder, then a rename, so that a run stopped halfway leaves the old file or none, never part of one.
// Throws std::runtime_error with the reason.
void WriteFileWhole(const std::string& path, const std::string& text);

}  // namespace devhost
