#include "OpenDescriptors.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

int CountOpenDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        std::perror("opendir /proc/self/fd");
        std::abort();
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    // The directory stream's own descriptor was open while counting.
    return count - 1;
}

}  // namespace fuzzsupport
