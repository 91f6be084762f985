// Fault byte, fault register byte, exception code byte, then one request frame (MBAP header and
// PDU) → fieldsim's request policy, on a thread with the event loop thread's stack.
//
// Checked: a reply from the register mapping only for function 3 reading 1..26 registers inside
// 50..75; an exception code 1..255; a Close for frames too short for what they claim.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RequestPolicy.h"
#include "fieldsim/Faults.h"
#include "fieldsim/RegisterWindow.h"
#include "fieldsim/Server.h"
#include "support/Check.h"

namespace {

constexpr int kHeaderLength = 7;

struct Input {
    fieldsim::Fault fault;
    int faultRegister;
    int exceptionCode;
    std::vector<uint8_t> frame;
};

void* Decide(void* argument)
{
    const Input& in = *static_cast<const Input*>(argument);
    const auto length = static_cast<int>(in.frame.size());
    const fieldsim::Decision decision = fieldsim::Decide(in.frame.empty() ? nullptr : in.frame.data(), length,
                                                         kHeaderLength, in.fault, in.faultRegister, in.exceptionCode);
    if (decision.action == fieldsim::Action::Reply) {
        FUZZ_CHECK(length >= kHeaderLength + 5, "reply to a frame without address and quantity");
        const uint8_t* body = in.frame.data() + kHeaderLength;
        const int first = (body[1] << 8) | body[2];
        const int quantity = (body[3] << 8) | body[4];
        FUZZ_CHECK(body[0] == 3, "reply to a function other than 3");
        FUZZ_CHECK(
            quantity >= 1 && first >= fieldsim::kFirstRegister && first + quantity - 1 <= fieldsim::kLastRegister,
            "reply outside registers 50..75");
    }
    if (decision.action == fieldsim::Action::Exception)
        FUZZ_CHECK(decision.exceptionCode >= 1 && decision.exceptionCode <= 255, "exception code out of range");
    if (length < kHeaderLength + 1)
        FUZZ_CHECK(decision.action == fieldsim::Action::Close, "a frame without a function not closed");
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const auto& mode = fieldsim::kFaultModes[data[0] % fieldsim::kFaultModes.size()];
    Input in{mode.fault, fieldsim::kFirstRegister + static_cast<int>(data[1] % fieldsim::kRegisterCount),
             1 + data[2] % 255, std::vector<uint8_t>(data + 3, data + size)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, fieldsim::kServingThreadStack);
    pthread_t thread;
    FUZZ_CHECK(pthread_create(&thread, &attributes, &Decide, &in) == 0, "cannot start the thread");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return 0;
}
