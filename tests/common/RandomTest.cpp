#include "common/Random.h"
#include "common/Color.h"

#include <gtest/gtest.h>

#include <vector>

using namespace moravel;

// Seeds and draws computed apart from the code (seed := seed * 134775813 + 1
// mod 2^32, draw := (seed * n) >> 32), from the start seed 0 and from the
// largest seed, where the product wraps.
TEST(Random, DrawsFollowTheLinearCongruence)
{
    struct TDraw {
        std::uint32_t Range, Result, SeedAfter;
    };
    const struct {
        std::uint32_t Seed;
        std::vector<TDraw> Draws;
    } runs[] = {
        {0, {{10, 0, 1}, {1000, 31, 134775814}, {0xFFFFFFFFu, 3698175006u, 3698175007u}}},
        {0xFFFFFFFFu,
         {{2, 1, 4160191484u}, {9, 1, 866343917u}, {100, 51, 2231304098u}, {640, 84, 567969323u}}},
    };
    for (const auto& run : runs) {
        SetRandSeed(run.Seed);
        for (const TDraw& d : run.Draws) {
            EXPECT_EQ(Random(d.Range), d.Result) << "seed " << run.Seed << " range " << d.Range;
            // Must follow the draw above, since it reads the seed that draw left behind.
            EXPECT_EQ(RandSeed(), d.SeedAfter);
        }
    }
}

TEST(Random, RangeZeroGivesZeroAndStillAdvances)
{
    SetRandSeed(12345);
    EXPECT_EQ(Random(0), 0u);
    EXPECT_EQ(RandSeed(), 1655067934u);
}

TEST(Random, DrawsStayInRangeAndCoverIt)
{
    SetRandSeed(777);
    bool seen[9] = {};
    for (int i = 0; i < 2000; ++i) {
        const auto r = Random(9);
        // ASSERT ends the test here, before an out-of-range r could index past seen.
        ASSERT_LT(r, 9u);
        seen[r] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
}

// The shuffle's generator: in range for every size of list, about even
// over a small range, repeatable from a seed, and apart from the
// program-wide generator.
TEST(ShuffleRandom, UniformInRangeRepeatableAndApartFromTheProgramsGenerator)
{
    SetRandSeed(4242);
    TShuffleRandom random(99);
    EXPECT_EQ(random.Below(0), 0u);
    EXPECT_EQ(random.Below(1), 0u);
    for (const std::uint32_t n : {2u, 3u, 1000u, 0x80000001u, 0xFFFFFFFFu})
        for (int i = 0; i < 200; ++i)
            ASSERT_LT(random.Below(n), n) << n;
    int counts[6] = {};
    for (int i = 0; i < 60000; ++i)
        ++counts[random.Below(6)];
    for (const int c : counts) {
        EXPECT_GT(c, 9400);  // 10000 each, 6 standard deviations either side
        EXPECT_LT(c, 10600);
    }
    TShuffleRandom a(5), b(5);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(a.Below(1u << 30), b.Below(1u << 30));
    EXPECT_EQ(RandSeed(), 4242u);
}

TEST(Color, LowByteIsRed)
{
    constexpr TColor c = RGBColor(0x11, 0x22, 0x33);
    // Red 0x11 sits in bits 0-7, green in 8-15, blue in 16-23.
    EXPECT_EQ(c, 0x332211);
    EXPECT_EQ(RedOf(c), 0x11);
    EXPECT_EQ(GreenOf(c), 0x22);
    EXPECT_EQ(BlueOf(c), 0x33);
    EXPECT_FALSE(IsSystemColor(c));
    EXPECT_TRUE(IsSystemColor(static_cast<TColor>(0x80000005u)));
}
