#pragma once

namespace devhost {

// Exit statuses, as the README lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a device was dropped, or a file could not be written
inline constexpr int kExitUsage = 2;    // bad command line, config or input
inline constexpr int kExitPlugin = 3;   // the plugin could not be loaded

}  // namespace devhost
