/*
 * Counts this process's open descriptors and samples that count over time, because another thread
 * may close its sockets slightly late. A test takes a baseline from SettledDescriptors, does its
 * work, then lets DescriptorsSettleAt wait for the count to return.
 */
#include "testkit/Descriptors.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace testkit {

int OpenDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        throw std::runtime_error(std::string("cannot count open descriptors: /proc/self/fd: ") + std::strerror(errno));
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips the "." and ".." entries, which are not descriptors.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    // The directory stream's own descriptor was open while counting.
    return count - 1;
}

int SettledDescriptors()
{
    int lowest = OpenDescriptors();
    for (int sample = 0; sample < 30; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lowest = std::min(lowest, OpenDescriptors());
    }
    return lowest;
}

bool DescriptorsSettleAt(int expected)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // A lower count passes too, as something in the baseline may have closed since.
        if (OpenDescriptors() <= expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testkit
