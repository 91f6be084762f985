#pragma once

namespace testkit {

// The number of file descriptors this process holds open, from /proc/self/fd. Throws
// std::runtime_error when the count cannot be read, so that no leak check passes by default.
int OpenDescriptors();

// An in-process server closes its side of a finished connection on its own thread, a moment after
// the client. The lowest count over a short while is the baseline without that connection.
int SettledDescriptors();

// Whether the count comes back to `expected` within two seconds; a leaked descriptor never does.
bool DescriptorsSettleAt(int expected);

}  // namespace testkit
