// The effects table: the codes, names and captions the settings file, the
// Options list and the random draw depend on, and its two lookups.
#include "transitions/Effects.h"

#include "transitions/RegionTransitions.h"

#include <gtest/gtest.h>

#include <string>

using namespace moravel;

namespace {

TEST(Effects, TheNineInTheOptionsListsOrder)
{
    // Written out once here on purpose: a stored "TransitionType" index and
    // every effect's code depend on this order and these numbers.
    struct Row {
        int code;
        const char* name;
        const char* caption;
    };
    const Row rows[] = {
        {1, "ttCrossDissolve", "Cross Fade"},
        {17, "ttMoveLeftRight1", "Left To Right"},
        {19, "ttMoveRightLeft1", "Right To Left"},
        {137, "ttSweepClockwise", "Clock Sweep"},
        {144, "ttSpeckledWipeFromTop", "Speckled"},
        {154, "ttHorizontalBlinds", "Horizontal Blinds"},
        {155, "ttVerticalBlinds", "Vertical Blinds"},
        {93, "ttShreddedFromTop", "Shredded"},
        {25, "ttRandomPoints", "Pixelization"},
    };
    ASSERT_EQ(kEffects.size(), std::size(rows));
    for (std::size_t i = 0; i < kEffects.size(); ++i) {
        EXPECT_EQ(kEffects[i].code, rows[i].code) << i;
        EXPECT_STREQ(kEffects[i].name, rows[i].name) << i;
        EXPECT_STREQ(kEffects[i].caption, rows[i].caption) << i;
        // The engine's own table knows each code by the same caption.
        const TEffect* engine = FindEffect(kEffects[i].code);
        ASSERT_NE(engine, nullptr) << i;
        EXPECT_STREQ(engine->Name, kEffects[i].caption) << i;
    }
}

TEST(Effects, RandomDrawAndLookupByCode)
{
    for (unsigned r = 0; r < kEffects.size(); ++r)
        EXPECT_EQ(RandomEffectCode(r), kEffects[r].code) << r;
    for (const unsigned r : {9u, 10u, 255u, 4294967295u})
        EXPECT_EQ(RandomEffectCode(r), -1) << r;

    int found = 0;
    for (int code = -300; code <= 300; ++code) {
        const TEffectEntry* e = FindEffectByCode(code);
        if (e == nullptr)
            continue;
        ++found;
        EXPECT_EQ(e->code, code);
    }
    EXPECT_EQ(found, 9);
    EXPECT_EQ(FindEffectByCode(ttNone), nullptr);
    EXPECT_EQ(FindEffectByCode(1 + 256), nullptr);
}

}  // namespace
