#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

TEST(IfdEntries, CountEndAndNeedBoundTheWalk)
{
    // Four bytes, then a directory of `count` entries of which three (tags 1,
    // 2, 3) are there; little-endian.
    const auto directory = [](char count) {
        std::string bytes = "head" + std::string(1, count) + std::string(1, '\0');
        for (char tag = 1; tag <= 3; ++tag)
            bytes += std::string(1, tag) + std::string("\0\3\0\1\0\0\0\7\0\0\0", 11);
        return bytes;
    };
    const std::string three = directory(3), five = directory(5);
    const std::size_t size = three.size();  // 42
    constexpr std::size_t kFar = SIZE_MAX;
    struct Case {
        const std::string& bytes;
        std::size_t at, end, need;
        std::vector<std::uint16_t> tags;
    } cases[] = {
        {three, 4, size, 1, {1, 2, 3}},
        {three, 4, 6 + 12 + 1, 1, {1, 2}},  // an entry that starts before the end is walked
        {three, 4, 6 + 12, 1, {1}},         // one that starts at the end is not
        {three, 4, 6 + 12 + 7, 8, {1}},     // need: that many of its bytes before the end
        {three, 4, 6 + 12 + 8, 8, {1, 2}},
        {three, 4, size + 100, 1, {1, 2, 3}},       // the count ends the walk
        {five, 4, size + 100, 1, {1, 2, 3, 0, 0}},  // past the view entries read as zeros
        {five, 4, size + 12, 1, {1, 2, 3, 0}},
        {three, 3, 2, 1, {}},        // a directory past the end
        {three, size, kFar, 1, {}},  // a count past the view reads as 0
        {five, kFar - 1, kFar, 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> tags;
        std::size_t offset = c.at + 2;
        for (const TIfdSlot& slot : TIfdEntries(TByteView(c.bytes, false), c.at, c.end, c.need)) {
            EXPECT_EQ(slot.Offset, offset);
            offset += 12;
            tags.push_back(slot.Entry.Tag);
        }
        EXPECT_EQ(tags, c.tags) << c.at << " " << c.end << " " << c.need;
    }
    const TIfdEntries entries(TByteView(five, false), 4, size);
    EXPECT_EQ(entries.Count(), 5);
    const TIfdSlot first = *entries.begin();
    EXPECT_EQ(first.Entry.Type, TTiffType::Short);
    EXPECT_EQ(first.Entry.Count, 1u);
    EXPECT_EQ(first.Entry.Field, 7u);
}
