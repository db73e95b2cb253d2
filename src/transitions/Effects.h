#pragma once
// The nine transition effects, in the order the Options list offers them and
// random transitions draw from: the one list every part of the program (the
// dialog, the viewer's random draw, the frames tool, the benchmark, the
// tests) reads, so a code, a name and a caption are written down once.
#include "common/TransitionTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moravel {

struct TEffectEntry {
    std::uint8_t code;    // the transition code passed to the engine
    const char* name;     // the enumeration's name, "ttCrossDissolve"
    const char* caption;  // the Options list's entry, "Cross Fade"
};

inline constexpr std::array<TEffectEntry, 9> kEffects{{
    {ttCrossDissolve, "ttCrossDissolve", "Cross Fade"},
    {ttMoveLeftRight1, "ttMoveLeftRight1", "Left To Right"},
    {ttMoveRightLeft1, "ttMoveRightLeft1", "Right To Left"},
    {ttSweepClockwise, "ttSweepClockwise", "Clock Sweep"},
    {ttSpeckledWipeFromTop, "ttSpeckledWipeFromTop", "Speckled"},
    {ttHorizontalBlinds, "ttHorizontalBlinds", "Horizontal Blinds"},
    {ttVerticalBlinds, "ttVerticalBlinds", "Vertical Blinds"},
    {ttShreddedFromTop, "ttShreddedFromTop", "Shredded"},
    {ttRandomPoints, "ttRandomPoints", "Pixelization"},
}};

namespace effects_detail {

constexpr bool EveryCodeOnceAndNoneIsZero()
{
    for (std::size_t i = 0; i < kEffects.size(); ++i) {
        if (kEffects[i].code == ttNone)
            return false;
        for (std::size_t j = i + 1; j < kEffects.size(); ++j)
            if (kEffects[i].code == kEffects[j].code)
                return false;
    }
    return true;
}

constexpr bool EveryEntryNamed()
{
    for (const TEffectEntry& e : kEffects)
        if (e.name == nullptr || e.caption == nullptr || std::string_view(e.name).empty() ||
            std::string_view(e.caption).empty() || std::string_view(e.name).substr(0, 2) != "tt")
            return false;
    return true;
}

}  // namespace effects_detail

// Code 0 ("None") is no effect; a code appears once, so a lookup by code is
// one entry; every entry has its enumeration name and caption.
static_assert(effects_detail::EveryCodeOnceAndNoneIsZero());
static_assert(effects_detail::EveryEntryNamed());

// The code of kEffects[r], or -1 when r is past the end: the random draw for
// "Random Transitions" (r from Random(kEffects.size())).
constexpr int RandomEffectCode(unsigned r)
{
    return r < kEffects.size() ? kEffects[r].code : -1;
}

// The entry of a transition code; null for code 0 and codes no effect has.
constexpr const TEffectEntry* FindEffectByCode(int code)
{
    for (const TEffectEntry& e : kEffects)
        if (e.code == code)
            return &e;
    return nullptr;
}

}  // namespace moravel
