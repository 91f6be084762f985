/*
 * Decodes a record's raw bytes into register words, after a size check that keeps the indexing in
 * bounds.
 */
#include "common/journal/Record.h"

#include <cstddef>

namespace journal {

std::optional<Registers> RegistersOf(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() != sizeof(rizodar7_Data_t)) {
        return std::nullopt;
    }
    Registers regs{};
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        const std::size_t at = offsetof(rizodar7_Data_t, regs) + 2 * i;
        // Low byte first, whatever the host's order: 0x34, 0x12 gives 0x1234.
        regs[i] = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    return regs;
}

}  // namespace journal
