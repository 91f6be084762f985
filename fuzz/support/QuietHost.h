#pragma once

namespace fuzzsupport {

// Prepares the process's emulated host for a long run: the journal keeps no records (memory stays
// flat; subscribers still see every call) and std::cout writes into nothing, so the plugin's
// diagnostic lines cost no time. Safe to call more than once.
void QuietHost();

}  // namespace fuzzsupport
