#include "common/Random.h"
#include "common/Colour.h"

#include <gtest/gtest.h>

using namespace moravel;

// Draws from seed 0 worked by hand: seed1 = 1, seed2 = 134775814,
// seed3 = 134775814 * 134775813 + 1 mod 2^32.
TEST(Random, DrawsFollowTheLinearCongruence)
{
    SetRandSeed(0);
    EXPECT_EQ(Random(10), 0u);  // (1 * 10) >> 32
    EXPECT_EQ(RandSeed(), 1u);
    EXPECT_EQ(Random(1000), (134775814ull * 1000) >> 32);
    EXPECT_EQ(RandSeed(), 134775814u);
    const std::uint32_t s3 = 134775814u * 134775813u + 1u;
    EXPECT_EQ(Random(0xFFFFFFFFu),
              static_cast<std::uint32_t>((std::uint64_t{s3} * 0xFFFFFFFFu) >> 32));
    EXPECT_EQ(RandSeed(), s3);
}

TEST(Random, RangeZeroGivesZeroAndStillAdvances)
{
    SetRandSeed(12345);
    EXPECT_EQ(Random(0), 0u);
    EXPECT_EQ(RandSeed(), 12345u * 134775813u + 1u);
}

TEST(Random, DrawsStayInRangeAndCoverIt)
{
    SetRandSeed(777);
    bool seen[9] = {};
    for (int i = 0; i < 2000; ++i) {
        const auto r = Random(9);
        ASSERT_LT(r, 9u);
        seen[r] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
}

TEST(Colour, LowByteIsRed)
{
    constexpr TColor c = RGBColor(0x11, 0x22, 0x33);
    EXPECT_EQ(c, 0x332211);
    EXPECT_EQ(RedOf(c), 0x11);
    EXPECT_EQ(GreenOf(c), 0x22);
    EXPECT_EQ(BlueOf(c), 0x33);
    EXPECT_FALSE(IsSystemColor(c));
    EXPECT_TRUE(IsSystemColor(static_cast<TColor>(0x80000005u)));
}
