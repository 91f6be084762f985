/*
 * Pins the byte layout of the packed record through memcpy in both directions: fields to bytes for
 * offsets and byte order, then bytes to fields from a buffer shifted by one.
 */
#include "device/rizodar7_Data_t.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(RecordLayoutTest, RegistersAreLittleEndianWordsFromOffsetFour)
{
    rizodar7_Data_t record{};
    record.dataId = 0x01020304u;
    record.regs[0] = 0xA1B2;     // register 50
    record.regs[25] = 0xFFFF;    // register 75
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);

    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 0xB2) << "low byte of register 50 at offset 4";
    EXPECT_EQ(bytes[5], 0xA1);
    // Register 75 is index 25, so it starts at 4 + 25 * 2 = 54.
    EXPECT_EQ(bytes[54], 0xFF);
    EXPECT_EQ(bytes[55], 0xFF);
    EXPECT_EQ(record.regs[25], 0xFFFF) << "unsigned, no sign extension";
}

TEST(RecordLayoutTest, PackedRecordCopiesFromUnalignedStorage)
{
    // A stored record may sit at any address; copying it in must not depend on alignment.
    unsigned char storage[sizeof(rizodar7_Data_t) + 1] = {};
    unsigned char* unaligned = storage + 1;
    for (unsigned i = 0; i < sizeof(rizodar7_Data_t); ++i) {
        unaligned[i] = static_cast<unsigned char>(i);
    }
    rizodar7_Data_t record;
    std::memcpy(&record, unaligned, sizeof record);
    EXPECT_EQ(record.dataId, 0x03020100u);
    EXPECT_EQ(record.regs[0], 0x0504);
    // Each byte holds its own offset, so 62 here puts devTime[0] at 4 + 26 * 2 = 56, right behind
    // the registers.
    EXPECT_EQ(record.devTime[6], 62);
}

}  // namespace
