#pragma once
#include <cstddef>
#include <cstdint>

// The device's data record, a storage and exchange format: 63 bytes, no padding, little-endian.
#pragma pack(push, 1)
struct rizodar7_Data_t {
    std::uint32_t dataId;
    std::uint16_t regs[26];    // regs[i] holds holding register 50 + i
    std::uint8_t devTime[7];   // the host's device time of the last round
};
#pragma pack(pop)

static_assert(sizeof(rizodar7_Data_t) == 63, "the record is 63 bytes");
static_assert(offsetof(rizodar7_Data_t, dataId) == 0, "dataId at offset 0");
static_assert(offsetof(rizodar7_Data_t, regs) == 4, "register 50 at offset 4");
static_assert(offsetof(rizodar7_Data_t, devTime) == 56, "devTime at offset 56");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record's words are stored in native order");

inline constexpr int kFirstRegister = 50;
inline constexpr int kRegisterCount = 26;
