// The byte view, the JPEG marker walk under its two rule sets, and the
// orientation read that the picture decoders share with the EXIF reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exif/ByteView.h"
#include "exif/JpegWalk.h"
#include "exif/TiffEntry.h"

using namespace moravel;

namespace {

// Marker and length of each segment the walk gives, then how it ended.
std::string Walk(const std::string& bytes, TJpegRules rules, IMoreBytes* more = nullptr)
{
    TJpegWalk walk(TByteView(bytes), rules, more);
    TJpegSegment s;
    std::string out;
    char buf[32];
    while (walk.Next(s)) {
        std::snprintf(buf, sizeof buf, "%02X:%u%s ", s.Marker, s.Length, s.Complete() ? "" : "cut");
        out += buf;
    }
    const char* ends[] = {"walking", "not jpeg", "file ended", "bad length", "end of image"};
    return out + ends[static_cast<int>(walk.End())];
}

struct TWholeFile : IMoreBytes {
    explicit TWholeFile(const std::string& whole) : fWhole(whole) {}
    TByteView More() noexcept override
    {
        ++fAsked;
        return TByteView(fWhole);
    }
    const std::string& fWhole;
    int fAsked = 0;
};

}  // namespace

TEST(ByteView, ChecksAndZeroFilledReadsAtEveryEdge)
{
    const std::string bytes("\x12\x34\x56\x78\x9A", 5);
    const TByteView be(bytes), le(bytes, false);
    unsigned v = 0;
    std::uint32_t w = 0;
    EXPECT_TRUE(be.U16(3, v));
    EXPECT_EQ(v, 0x789Au);
    EXPECT_FALSE(be.U16(4, v));
    EXPECT_TRUE(le.U32(1, w));
    EXPECT_EQ(w, 0x9A785634u);
    EXPECT_FALSE(le.U32(2, w));
    EXPECT_FALSE(be.U32(SIZE_MAX - 1, w));
    EXPECT_EQ(be.Word16Or0(4), 0x9A00u);  // the byte that is there is kept
    EXPECT_EQ(le.Long32Or0(3), 0x00009A78u);
    EXPECT_EQ(be.Word16Or0(SIZE_MAX), 0u);
    EXPECT_EQ(be.Long32Or0(SIZE_MAX - 2), 0u);
    EXPECT_EQ(TByteView(nullptr, 100).Size(), 0u);
    EXPECT_EQ(be.Slice(3, 100).Size(), 2u);
    EXPECT_EQ(be.Sub(9).Size(), 0u);
    EXPECT_TRUE(be.Matches(3, "\x78\x9A", 2));
    EXPECT_FALSE(be.Matches(4, "\x9A\x00", 2));
}

TEST(JpegWalk, MetadataAndDecoderRulesOverTheSameBytes)
{
    const std::string soi("\xFF\xD8", 2);
    const std::string app1("\xFF\xE1\x00\x04"
                           "ab",
                           6);
    const std::string sos("\xFF\xDA\x00\x03"
                          "x",
                          5);
    struct Case {
        const char* what;
        std::string bytes;
        const char* metadata;
        const char* decoder;
    } cases[] = {
        {"plain", soi + app1 + sos + "data", "E1:4 DA:3 ", "E1:4 DA:3 "},
        {"fill bytes", soi + "\xFF\xFF" + app1, "E1:4 file ended", "E1:4 file ended"},
        // A stray byte is a marker to the scan, noise to a decoder.
        {"stray byte",
         soi + std::string("\x00\x00\x02", 3) + app1,
         "00:2 E1:4 file ended",
         "E1:4 file ended"},
        // Restart markers carry no length for a decoder; the scan reads one.
        {"restart marker",
         soi + std::string("\xFF\xD0\x00\x02", 4) + app1,
         "D0:2 E1:4 file ended",
         "E1:4 file ended"},
        {"end of image",
         soi + std::string("\xFF\xD9\x00\x02", 4) + app1,
         "D9:2 E1:4 file ended",
         "end of image"},
        {"length below 2", soi + std::string("\xFF\xE1\x00\x01", 4), "bad length", "bad length"},
        {"cut segment",
         soi + std::string("\xFF\xE1\x00\x10"
                           "abc",
                           7),
         "E1:16cut file ended",
         "E1:16cut file ended"},
        {"length bytes missing", soi + std::string("\xFF\xE1\x00", 3), "file ended", "file ended"},
        {"not a JPEG", std::string("\xFF\xD9") + app1, "not jpeg", "not jpeg"},
    };
    for (const auto& c : cases) {
        std::string metadata = Walk(c.bytes, TJpegRules::Metadata);
        std::string decoder = Walk(c.bytes, TJpegRules::Decoder);
        // Stopping at SOS is the callers' business: cut the end state after it.
        for (std::string* s : {&metadata, &decoder})
            if (const auto at = s->find("DA:3 "); at != std::string::npos)
                s->resize(at + 5);
        EXPECT_EQ(metadata, c.metadata) << c.what;
        EXPECT_EQ(decoder, c.decoder) << c.what;
    }
}

TEST(JpegWalk, GoesOnInTheWholeFileWhenTheStartIsCutShort)
{
    std::string whole("\xFF\xD8", 2);
    for (int i = 0; i < 4; ++i)
        whole += std::string("\xFF\xE2\x01\x00", 4) + std::string(254, 'x');
    const std::string expected = Walk(whole, TJpegRules::Metadata);
    ASSERT_EQ(expected, "E2:256 E2:256 E2:256 E2:256 file ended");
    // Cut inside a segment, inside a length, after a marker and between segments.
    for (std::size_t cut : {300u, 261u, 260u, 259u, 258u, 1000u}) {
        TWholeFile more(whole);
        EXPECT_EQ(Walk(whole.substr(0, cut), TJpegRules::Metadata, &more), expected) << cut;
        EXPECT_EQ(more.fAsked, 1) << cut;
    }
    // A walk that stops inside the start never asks for more.
    TWholeFile more(whole);
    EXPECT_EQ(Walk(whole.substr(0, 300), TJpegRules::Metadata), "E2:256 E2:256cut file ended");
    const std::string bad = std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + std::string(100, 'x');
    EXPECT_EQ(Walk(bad.substr(0, 50), TJpegRules::Metadata, &more), "bad length");
    EXPECT_EQ(more.fAsked, 0);
}

TEST(TiffOrientation, FirstShortOfTag274InIfd0)
{
    const auto ifd = [](bool mm, std::uint16_t type, std::uint32_t count, std::uint16_t value) {
        const auto u16 = [mm](std::uint32_t x) {
            return mm ? std::string{char(x >> 8), char(x)} : std::string{char(x), char(x >> 8)};
        };
        const auto u32 = [&](std::uint32_t x) {
            return mm ? u16(x >> 16) + u16(x & 0xFFFF) : u16(x & 0xFFFF) + u16(x >> 16);
        };
        return std::string(mm ? "MM" : "II") + u16(42) + u32(8) + u16(2) + u16(0x010F) + u16(2) +
               u32(1) + u32(0) + u16(274) + u16(type) + u32(count) + u16(value) + u16(0) + u32(0);
    };
    EXPECT_EQ(TiffOrientation(TByteView(ifd(false, 3, 1, 6))), 6);
    EXPECT_EQ(TiffOrientation(TByteView(ifd(true, 3, 1, 8))), 8);
    EXPECT_EQ(TiffOrientation(TByteView(ifd(true, 3, 0x80000000u, 3))), 3);
    EXPECT_EQ(TiffOrientation(TByteView(ifd(false, 3, 1, 9))), 1);  // not one of the eight
    EXPECT_EQ(TiffOrientation(TByteView(ifd(false, 4, 1, 6))), 1);  // not a SHORT
    EXPECT_EQ(TiffOrientation(TByteView(ifd(false, 3, 0, 6))), 1);  // no value
    const std::string full = ifd(false, 3, 1, 6);
    // Cut inside the orientation entry: its value must be there; before it, 1.
    EXPECT_EQ(TiffOrientation(TByteView(full.substr(0, 8 + 2 + 12 + 10))), 6);
    EXPECT_EQ(TiffOrientation(TByteView(full.substr(0, 8 + 2 + 12 + 9))), 1);
    EXPECT_EQ(TiffOrientation(TByteView(std::string("XX*\0\x08\0\0\0", 8))), 1);
}
