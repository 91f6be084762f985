#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <cstring>
#include <type_traits>


namespace sdk {

template <typename Record, typename Base, int SendId>
UniDataDevice<Record, Base, SendId>::UniDataDevice()
{
    static_assert(std::is_trivially_copyable<Record>::value, "the record is handed to the host byte for byte");
    static_assert(sizeof(Record::devTime) == sizeof(ttime_t), "devTime holds the host's device time");
    std::memset(static_cast<void*>(&data_), 0, sizeof data_);
}

}  // namespace sdk
