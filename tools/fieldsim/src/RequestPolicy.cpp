/*
 * Sorts one request frame into reply, exception, close or ignore, keeping no state between calls.
 * Length, function and range are checked before the register faults, so an invalid request gets
 * its protocol answer whatever register is configured; Silent comes ahead of the function and
 * range checks.
 */
#include "RequestPolicy.h"

#include <modbus.h>

namespace fieldsim {
namespace {

constexpr int kReadHoldingRegisters = 0x03;
constexpr int kReadRequestBodyLength = 5;  // function, address (2), quantity (2)

int Word(const uint8_t* bytes)
{
    return (bytes[0] << 8) | bytes[1];
}

Decision Exception(int code)
{
    return Decision{Action::Exception, code};
}

}  // namespace

Decision Decide(const uint8_t* request, int length, int headerLength, Fault fault, int faultRegister, int exceptionCode)
{
    if (request == nullptr || headerLength < 1 || length < headerLength + 1)
        return {Action::Close};
    if (fault == Fault::Silent)
        return {Action::Ignore};

    const uint8_t* body = request + headerLength;
    if (body[0] != kReadHoldingRegisters)
        return Exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    if (length < headerLength + kReadRequestBodyLength)
        return {Action::Close};

    const int first = Word(body + 1);
    const int quantity = Word(body + 3);
    if (quantity == 0)
        return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    // First 70 with quantity 10 gives last 79, above 75, so an address exception. Computed in int,
    // the sum cannot wrap at 65536.
    const int last = first + quantity - 1;
    if (first < kFirstRegister || last > kLastRegister) {
        return Exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    }

    // With faultRegister 65, a request for 60..69 closes but 70..75 does not; the two faults below
    // take both.
    if (fault == Fault::CloseAt && first <= faultRegister && faultRegister <= last)
        return {Action::Close};
    if (fault == Fault::ExceptionFrom && last >= faultRegister)
        return Exception(exceptionCode);
    if (fault == Fault::SilentFrom && last >= faultRegister)
        return {Action::Ignore};
    return {Action::Reply};
}

}  // namespace fieldsim
