#pragma once
#include <cstddef>

namespace devhost::scheduling {

// The stack of each worker thread that calls into the plugin. The plugin reads control texts with a
// recursive JSON reader that refuses texts nested deeper than 1000 levels; at about 380 bytes a level
// that needs some 370 KiB, which 256 KiB did not hold (a text 700 levels deep overflowed it). 512 KiB
// keeps every text the reader takes within the stack with room for devhost's own frames, and 300
// workers still reserve no more than 150 MiB of a 32-bit host's address space. The fuzz harness of the
// control path runs it on a thread of this size.
inline constexpr std::size_t kWorkerStackBytes = 512 * 1024;

// The deepest control text the plugin's reader takes (deeper ones it refuses itself, with result -1).
inline constexpr std::size_t kDeepestControlText = 1000;

}  // namespace devhost::scheduling
