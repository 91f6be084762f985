/*
 * Adds to each configured word an offset worked out from its index and the poll number, with no
 * stored state, so the same poll gives the same words again.
 */
#include "ServedValues.h"

#include <array>

namespace fieldsim {
namespace {

// round(1000 + 1000 * sin(k * pi / 8)) for k = 0..15; neighbouring entries always differ.
constexpr std::array<uint16_t, 16> kSine{1000, 1383, 1707, 1924, 2000, 1924, 1707, 1383,
                                         1000, 617,  293,  76,   0,    76,   293,  617};

uint32_t OffsetFor(std::size_t index, uint32_t poll)
{
    switch (index % 3) {
    case 0:
        return poll;
    case 1:
        // Poll 14 gives 98 and poll 15 gives 105 % 100 = 5.
        return (poll * 7u) % 100u;
    default:
        return kSine[poll % kSine.size()];
    }
}

}  // namespace

RegisterValues ServedValues(const RegisterValues& base, bool moving, uint32_t poll)
{
    if (!moving)
        return base;
    RegisterValues out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A base of 65530 at index 0 and poll 10 wraps to 4.
        out[i] = static_cast<uint16_t>(base[i] + OffsetFor(i, poll));
    }
    return out;
}

}  // namespace fieldsim
