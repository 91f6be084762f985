#include "common/journal/JournalFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace journal {

std::ifstream OpenJournal(const std::string& path)
{
    // A folder opens as a stream on Linux and fails only at its first read.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw JournalError(path + ": is a folder, not a journal file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw JournalError(path + ": cannot be read: " + std::strerror(errno));
    }
    return in;
}

}  // namespace journal
