#pragma once
#include <fstream>
#include <stdexcept>
#include <string>

namespace journal {

// A journal that cannot be read, or that holds something no journal holds: "PATH:LINE: reason".
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens a journal file to read. Every reader of a journal opens it here, so a missing file, a folder
// or a file without read permission reads the same wherever it is given. Throws JournalError
// "PATH: cannot be read: reason" or "PATH: is a folder, not a journal file".
std::ifstream OpenJournal(const std::string& path);

}  // namespace journal
