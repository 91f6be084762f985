#pragma once
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

// The number of file descriptors this process holds open.
inline int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// An in-process simulator closes its side of a finished connection on its own thread, a moment
// after the client. The lowest count over a short while is the baseline without that connection.
inline int SettledDescriptors()
{
    int lowest = OpenDescriptors();
    for (int sample = 0; sample < 30; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lowest = std::min(lowest, OpenDescriptors());
    }
    return lowest;
}

// Whether the count comes back to `expected` within two seconds; a leaked descriptor never does.
inline bool DescriptorsSettleAt(int expected)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (OpenDescriptors() <= expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testsupport
