#pragma once
// Decides how the device treats one received request, before libmodbus's reply routine sees it.

#include "fieldsim/Faults.h"

#include <cstdint>

namespace fieldsim {

// MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, the exception ExceptionFrom answers with by default.
inline constexpr int kServerDeviceFailure = 4;

enum class Action {
    Reply,      // a read of registers inside 50..75: let modbus_reply answer from the mapping
    Exception,  // answer with exceptionCode through modbus_reply_exception
    Close,      // drop the connection without a reply
    Ignore,     // read but never answered
};

struct Decision {
    Action action;
    int exceptionCode = 0;  // MODBUS_EXCEPTION_* when action is Exception
};

// request/length are exactly what modbus_receive returned; headerLength is modbus_get_header_length.
// Only function 3 with 1 <= quantity and the whole range inside 50..75 reaches Reply. Other
// functions get ILLEGAL FUNCTION, quantity 0 ILLEGAL DATA VALUE, any other range ILLEGAL DATA
// ADDRESS. Frames too short to hold what they claim are closed.
// exceptionCode is what ExceptionFrom answers with.
Decision Decide(const uint8_t* request, int length, int headerLength, Fault fault, int faultRegister,
                int exceptionCode = kServerDeviceFailure);

}  // namespace fieldsim
