#include "device/rizodar7.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The host calls devices through fixed slots of the table of virtual operations. The slot of a
// virtual member function is read from its pointer-to-member representation, as the C++ ABI lays it
// out: the Itanium ABI stores 1 + the byte offset in the table; the ARM variant (32- and 64-bit)
// stores the offset and marks virtual functions in the low bit of the adjustment.
template <typename Pmf>
std::ptrdiff_t SlotOf(Pmf pmf)
{
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } rep{};
    static_assert(sizeof(Pmf) == sizeof(Representation), "two-word member pointer");
    std::memcpy(&rep, &pmf, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
    if ((rep.adj & 1) == 0) {
        return -1;
    }
    return rep.ptr / static_cast<std::ptrdiff_t>(sizeof(void*));
#else
    if ((rep.ptr & 1) == 0) {
        return -1;
    }
    return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
#endif
}

using D = rizodar7;
using Buffers = std::vector<boost::asio::const_buffer>;

struct SlotCase {
    const char* operation;
    std::ptrdiff_t expected;
    std::ptrdiff_t actual;
};

TEST(VtableSlotsTest, EveryOperationSitsInTheHostsSlot)
{
    const SlotCase cases[] = {
        {"Get_Value", 0, SlotOf(&D::Get_Value)},
        {"LoadFromCache(string)", 1, SlotOf(static_cast<int (D::*)(const std::string&)>(&D::LoadFromCache))},
        {"LoadFromCache(bytes)", 2, SlotOf(static_cast<int (D::*)(const unsigned char*, int)>(&D::LoadFromCache))},
        {"DataId", 3, SlotOf(&D::DataId)},
        {"DeviceType", 4, SlotOf(&D::DeviceType)},
        {"DeviceIoControl", 5, SlotOf(&D::DeviceIoControl)},
        {"RoundDone", 6, SlotOf(&D::RoundDone)},
        {"UseControllerDb", 7, SlotOf(&D::UseControllerDb)},
        {"Reset", 10, SlotOf(&D::Reset)},
        {"InitV", 11, SlotOf(&D::InitV)},
        {"Init", 12, SlotOf(&D::Init)},
        {"InitSetting", 13, SlotOf(&D::InitSetting)},
        {"IsSupportDevice", 14, SlotOf(&D::IsSupportDevice)},
        {"GetChildVDevice", 15, SlotOf(&D::GetChildVDevice)},
        {"GetAllChildVDevices", 16, SlotOf(&D::GetAllChildVDevices)},
        {"SendSP", 17, SlotOf(&D::SendSP)},
        {"SendDelayData", 18, SlotOf(&D::SendDelayData)},
        {"SendDoData", 19, SlotOf(&D::SendDoData)},
        {"ReadDi", 20, SlotOf(&D::ReadDi)},
        {"ReadAi", 21, SlotOf(&D::ReadAi)},
        {"Get_SP_Value", 22, SlotOf(&D::Get_SP_Value)},
        {"process", 23, SlotOf(&D::process)},
        {"process_data", 24, SlotOf(&D::process_data)},
        {"OnConnected", 25, SlotOf(&D::OnConnected)},
        {"RefreshStatus", 26, SlotOf(&D::RefreshStatus)},
        {"StartSocket", 27, SlotOf(&D::StartSocket)},
        {"CloseSocket", 28, SlotOf(&D::CloseSocket)},
        {"SendSocketData(bytes)",
         29, SlotOf(static_cast<int (D::*)(const unsigned char*, unsigned int)>(&D::SendSocketData))},
        {"SendSocketData(socket, bytes)",
         30, SlotOf(static_cast<int (D::*)(int, const unsigned char*, unsigned int)>(&D::SendSocketData))},
        {"SendSocketData(buffers)", 31, SlotOf(static_cast<int (D::*)(const Buffers&)>(&D::SendSocketData))},
        {"SendSocketData(socket, buffers)",
         32, SlotOf(static_cast<int (D::*)(int, const Buffers&)>(&D::SendSocketData))},
        {"RunCheckThreshold", 33, SlotOf(&D::RunCheckThreshold)},
        {"GenJsonData", 34, SlotOf(&D::GenJsonData)},
    };
    for (const SlotCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.operation;
    }
}

TEST(VtableSlotsTest, SlotsEightAndNineAreTheDestructors)
{
    // Slots 8 and 9 hold the complete-object and deleting destructors: calling slot 9 destroys and
    // frees the device (the sanitizer build would report a leak or a bad free otherwise).
    SMDSocketDevice* device = new rizodar7();
    using DeletingDestructor = void (*)(SMDSocketDevice*);
    auto* const* table = *reinterpret_cast<void* const* const*>(device);
    ASSERT_NE(table[8], table[9]);
    reinterpret_cast<DeletingDestructor>(table[9])(device);
}

}  // namespace
