#pragma once
// The holding registers the simulated field device serves. The simulator keeps its own window, as
// the device it plays would, rather than borrowing the plugin's.
#include <cstddef>

namespace fieldsim {

// Holding registers 50..75 (PDU addresses), one word each.
inline constexpr int kFirstRegister = 50;
inline constexpr std::size_t kRegisterCount = 26;
inline constexpr int kLastRegister = kFirstRegister + static_cast<int>(kRegisterCount) - 1;

}  // namespace fieldsim
