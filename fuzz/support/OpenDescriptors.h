#pragma once

namespace fuzzsupport {

// Number of file descriptors the process holds open right now, from /proc/self/fd.
int CountOpenDescriptors();

}  // namespace fuzzsupport
