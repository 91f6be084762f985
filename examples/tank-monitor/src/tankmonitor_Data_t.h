#pragma once
#include <cstddef>
#include <cstdint>

// The tank monitor's record as published and stored: 17 bytes, no padding, little-endian.
#pragma pack(push, 1)
struct tankmonitor_Data_t {
    std::uint32_t dataId;
    std::uint16_t regs[3];     // holding registers 50 (pump starts), 51 (temperature), 52 (level)
    std::uint8_t devTime[7];   // the host's device time of the last round
};
#pragma pack(pop)

static_assert(sizeof(tankmonitor_Data_t) == 17, "the record is 17 bytes");
static_assert(offsetof(tankmonitor_Data_t, devTime) == 10, "devTime follows the registers");
