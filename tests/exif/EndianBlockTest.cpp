#include <gtest/gtest.h>

#include "exif/EndianBlock.h"

using namespace moravel;

TEST(EndianBlock, ReadsBothOrdersAndZeroOutsideTheBlock)
{
    const std::string bytes("\x12\x34\x56\x78\x9A", 5);
    TEndianBlock b;
    b.SetData(bytes);
    EXPECT_EQ(b.Word16At(1), 0x3412);
    EXPECT_EQ(b.Long32At(1), 0x78563412u);
    EXPECT_EQ(b.Long32At(2), 0x9A785634u);  // unsigned, as TIFF counts and offsets are
    b.Motorola = true;
    EXPECT_EQ(b.Word16At(1), 0x1234);
    EXPECT_EQ(b.Long32At(2), 0x3456789Au);
    // Straddling the end, before the start and far away: missing bytes are 0.
    EXPECT_EQ(b.Word16At(5), 0x9A00);
    EXPECT_EQ(b.Long32At(4), 0x789A0000u);
    EXPECT_EQ(b.Word16At(0), 0x0012);
    EXPECT_EQ(b.Long32At(-2), 0x00000012u);
    EXPECT_EQ(b.Long32At(INT64_MAX - 1), 0u);
    EXPECT_EQ(b.Long32At(INT64_MAX), 0u);
    EXPECT_EQ(b.Long32At(INT64_MIN), 0u);
    EXPECT_EQ(b.Word16At(INT64_MIN), 0);
}

TEST(EndianBlock, CopyRule)
{
    const std::string s = "abcdef";
    struct Case {
        std::int64_t p, n;
        const char* want;
    } cases[] = {
        {1, 3, "abc"},
        {0, 3, "abc"},
        {-100, 2, "ab"},
        {5, 10, "ef"},
        {6, 1, "f"},
        {7, 1, ""},
        {3, 0, ""},
        {3, -4, ""},
        {2, INT64_MAX, "bcdef"},
        {INT64_MAX, 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CopyBytes(s, c.p, c.n), c.want) << c.p << "," << c.n;
}
