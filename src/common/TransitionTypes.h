#pragma once
// Transition codes: the ordinal of each effect, passed around as one byte.
// Only these ten are used by the program.
#include <cstdint>

namespace moravel {

enum TTransitionType : std::uint8_t {
    ttNone = 0,
    ttCrossDissolve = 1,
    ttMoveLeftRight1 = 17,
    ttMoveRightLeft1 = 19,
    ttRandomPoints = 25,
    ttShreddedFromTop = 93,
    ttSweepClockwise = 137,
    ttSpeckledWipeFromTop = 144,
    ttHorizontalBlinds = 154,
    ttVerticalBlinds = 155,
};

}  // namespace moravel
