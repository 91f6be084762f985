// The gate in front of libmodbus's reply routine, fed frames a libmodbus client cannot send.
// libmodbus would itself refuse some of these, so only here does a gap in the gate show.

#include "RequestPolicy.h"

#include <gtest/gtest.h>

#include <modbus.h>

#include <cstdint>
#include <vector>

namespace fieldsim::test {
namespace {

// The function code therefore sits at index 7, the address at 8 and 9 and the quantity at 10 and
// 11.
constexpr int kHeader = 7;  // MBAP header, as modbus_get_header_length reports for TCP

// An MBAP frame holding pdu, cut to exactly `keep` bytes when keep >= 0.
std::vector<uint8_t> frame(std::vector<uint8_t> pdu, int keep = -1) {
    // A five-byte read PDU gives 12 bytes in all and a length field of 6. Only the low length byte
    // is filled in, so a PDU may have at most 254 bytes.
    std::vector<uint8_t> bytes(kHeader + pdu.size());
    bytes[1] = 1;  // transaction id
    bytes[5] = static_cast<uint8_t>(pdu.size() + 1);  // length: unit id and PDU
    bytes[6] = 1;  // unit id
    for (std::size_t i = 0; i < pdu.size(); ++i) bytes[kHeader + i] = pdu[i];
    // The cut comes after the length was written, so a shortened frame still claims its full size:
    // a read kept to 11 bytes says 6 but carries only 4 bytes of PDU.
    if (keep >= 0) bytes.resize(static_cast<std::size_t>(keep));
    return bytes;
}

// Both fields go out high byte first, so read(50, 26) becomes 3, 0, 50, 0, 26. Each is cut to 16
// bits.
std::vector<uint8_t> read(int first, int quantity) {
    return frame({3, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), static_cast<uint8_t>(quantity >> 8),
                  static_cast<uint8_t>(quantity)});
}

TEST(RequestPolicy, AdmitsOnlyReadsInsideTheWindow) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Fault fault;
        int faultRegister;
        Action action;
        int exceptionCode;
    };
    const int none = 0;
    // Rows that are wrong in two ways fix the order of the checks. Silent wins even over a bad
    // address; quantity zero at 76 is reported as a bad value, not a bad address; a read outside
    // the window gets the address exception even when it covers the fault register. A fault counts
    // when the read touches it: 53 to 55 reaches 55, while 50 to 54 does not.
    const Case cases[] = {
        {"first register", read(50, 1), Fault::None, 0, Action::Reply, none},
        {"last register", read(75, 1), Fault::None, 0, Action::Reply, none},
        {"whole window", read(50, 26), Fault::None, 0, Action::Reply, none},
        {"below", read(49, 1), Fault::None, 0, Action::Exception, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"past the end", read(75, 2), Fault::None, 0, Action::Exception, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"window plus one", read(50, 27), Fault::None, 0, Action::Exception, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"largest fields", read(0xFFFF, 0xFFFF), Fault::None, 0, Action::Exception,
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"quantity zero", read(50, 0), Fault::None, 0, Action::Exception, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"quantity zero past the window", read(76, 0), Fault::None, 0, Action::Exception,
         MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"write single register", frame({6, 0, 50, 0, 1}), Fault::None, 0, Action::Exception,
         MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        {"function with the exception bit", frame({0x83, 0, 50, 0, 1}), Fault::None, 0, Action::Exception,
         MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        {"function code only", frame({0x41}), Fault::None, 0, Action::Exception, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
        {"header only", frame({3}, kHeader), Fault::None, 0, Action::Close, none},
        {"read cut short", frame({3, 0, 50, 0, 1}, kHeader + 4), Fault::None, 0, Action::Close, none},
        {"silent ignores valid", read(50, 1), Fault::Silent, 0, Action::Ignore, none},
        {"silent ignores invalid", read(49, 1), Fault::Silent, 0, Action::Ignore, none},
        {"close-at below", read(50, 5), Fault::CloseAt, 55, Action::Reply, none},
        {"close-at covering", read(53, 3), Fault::CloseAt, 55, Action::Close, none},
        {"close-at exact", read(55, 1), Fault::CloseAt, 55, Action::Close, none},
        {"close-at above", read(56, 1), Fault::CloseAt, 55, Action::Reply, none},
        {"close-at out of window", read(75, 2), Fault::CloseAt, 75, Action::Exception,
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"exception-from below", read(59, 1), Fault::ExceptionFrom, 60, Action::Reply, none},
        {"exception-from reaching", read(58, 3), Fault::ExceptionFrom, 60, Action::Exception,
         MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE},
        {"exception-from out of window", read(49, 1), Fault::ExceptionFrom, 50, Action::Exception,
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"delay still replies", read(60, 2), Fault::Delay, 0, Action::Reply, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exactly sized buffer, so a read past the frame shows under a sanitizer.
        const std::vector<uint8_t> bytes = c.bytes;
        // The size passed includes the header, so it is 7 for the header-only row and 12 for a
        // complete read.
        const Decision decision =
            Decide(bytes.data(), static_cast<int>(bytes.size()), kHeader, c.fault, c.faultRegister);
        EXPECT_EQ(decision.action, c.action);
        // Rows that expect another action leave the code unchecked, so the value in their last
        // column has no effect.
        if (c.action == Action::Exception) {
            EXPECT_EQ(decision.exceptionCode, c.exceptionCode);
        }
    }
}

}  // namespace
}  // namespace fieldsim::test
