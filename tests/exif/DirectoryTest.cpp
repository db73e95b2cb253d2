// The directory walk: recorded fields, links and the visited list, the tag
// list's order and contents, and the entries that end a walk.
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace moravel;
using namespace exif_fixtures;
using namespace exif_test;

namespace {

// Keeps the reader's own order, which the tests compare directly.
std::vector<std::string> Names(const TExifReader& r)
{
    std::vector<std::string> out;
    for (const auto& e : r.Tags())
        out.emplace_back(e.TagName);
    return out;
}

}  // namespace

TEST(WalkDirectory, RecordedFieldsAndTextsInBothByteOrders)
{
    for (bool motorola : {false, true}) {
        TTiffWriter w(motorola);
        const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
        // The explicit length matters: a plain literal would end at the first zero. Eight bytes
        // are stored, and of the three padding zeros two appear as dots in MakeText.
        w.Add(ifd0, 0x010F, 2, 8, std::string("NIKON\0\0\0", 8));
        w.Ascii(ifd0, 0x0110, "E4300 with a model name longer than forty characters");
        w.Short(ifd0, 0x0100, 160);
        w.Ascii(ifd0, 0x0132, "2004:05:12 10:11:12");
        // The link follows the size and date of IFD0, so the linked directory's values replace
        // them: width 160 becomes 2272.
        w.Link(ifd0, 0x8769, exif);
        w.Add(exif, 0x9000, 7, 4, "0220");
        w.Ascii(exif, 0x9003, "2004:05:12 09:30:00");
        w.Short(exif, 0x9209, 25);
        w.Long(exif, 0xA002, 2272);
        w.Long(exif, 0xA003, 1704);
        // An 8-byte character code, 9 bytes of text and 3 zeros make 20. The code, the blanks, the
        // newline and the zeros must all be gone from the value.
        w.Add(exif, 0x9286, 7, 20, std::string("ASCII\0\0\0  hello \n\0\0\0", 20));
        w.Add(exif, 0x9101, 7, 4, std::string("\1\2\3\0", 4));
        const TRead r = ReadBytes("f.jpg", ExifJpeg(w.Build()));
        ASSERT_TRUE(r.Result);
        const TExifReader& x = r.Reader();
        EXPECT_EQ(x.MakeText, "NIKON..");
        // The stored model is cut after 40 characters.
        EXPECT_EQ(x.ModelText, "E4300 with a model name longer than fort");
        EXPECT_EQ(x.PhotoDate, "2004:05:12 09:30:00");  // the EXIF directory's date is met later
        EXPECT_EQ(x.VersionText, "0220");
        EXPECT_EQ(x.FlashCode, 25);
        EXPECT_EQ(x.PictureWidth, 2272);
        EXPECT_EQ(x.PictureHeight, 1704);
        EXPECT_EQ(x.ValueByName("UserComment"), "hello");
        EXPECT_EQ(x.ValueByName("usercomment"), "hello");
        EXPECT_EQ(x.ValueByName("ComponentsConfiguration"), "YCbCr");
        EXPECT_EQ(x.ValueByName("ExifVersion"), "\"0220\"");
        // 25 is binary 11001: bit 0 says fired, bits 3 and 4 together say auto mode.
        EXPECT_EQ(x.ValueByName("Flash"), "On, auto mode");
        // Entries of a linked directory come before the entry that links to it.
        const auto names = Names(x);
        const auto link = std::find(names.begin(), names.end(), "ExifOffset");
        // If ExifVersion were missing, this would be the end iterator and the comparison below
        // would fail, so it needs no assertion of its own.
        const auto version = std::find(names.begin(), names.end(), "ExifVersion");
        ASSERT_NE(link, names.end());
        EXPECT_LT(version, link);
        EXPECT_EQ(names.front(), "Make");
        const TTagEntry make = x.EntryByName("MAKE");
        EXPECT_EQ(make.ValueType, TTiffType::Ascii);
        EXPECT_EQ(make.RawLength, 8);
        EXPECT_EQ(make.Origin, TTagOrigin::Standard);
        EXPECT_EQ(make.Caption, "Make");
        EXPECT_EQ(x.EntryByName("ExifImageWidth").Caption, "Exif Image Width");
        // An unknown name yields an entry with tag number 0 rather than an error.
        EXPECT_EQ(x.EntryByName("nothing").TagNumber, 0);
    }
}

TEST(WalkDirectory, VisitedListStopsRepeatsAndLoops)
{
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory(), gps = w.AddDirectory();
    w.Link(ifd0, 0x8769, exif);
    w.Link(ifd0, 0x8769, exif);  // linked twice
    w.Link(ifd0, 0x8825, gps);
    w.Short(exif, 0x8827, 200);
    w.Link(exif, 0xA005, exif);  // links to itself
    w.Add(gps, 0x0000, 1, 4, "\2\2\0\0");
    w.Ascii(gps, 0x0001, "N");
    w.Add(gps,
          0x0002,
          5,
          3,
          w.Order.Rational(48, 1) + w.Order.Rational(51, 1) + w.Order.Rational(28, 1));
    w.Short(gps, 0x001E, 1);
    const TRead r = ReadBytes("v.jpg", ExifJpeg(w.Build()));
    const TExifReader& x = r.Reader();
    // The second number in each pair is 9 plus the directory's offset in the TIFF data. IFD0 at 8
    // gives 17; its three entries take 2 + 36 + 4 bytes, so the next gives 59; two more entries
    // take 30, giving 89. Four links add just two pairs to that of IFD0, since the repeat and the
    // self-link are not walked again.
    EXPECT_EQ(x.VisitedText(),
              "[9:17][9:" + std::to_string(9 + 8 + 2 + 3 * 12 + 4) +
                  "][9:" + std::to_string(9 + 8 + 2 + 3 * 12 + 4 + 2 + 2 * 12 + 4) + "]");
    // The second ExifOffset is still listed although its directory isn't walked again, so
    // ISOSpeedRatings appears once.
    EXPECT_EQ(Names(x),
              (std::vector<std::string>{"ISOSpeedRatings",
                                        "InteroperabilityOffset",
                                        "ExifOffset",
                                        "ExifOffset",
                                        "GPSLatitudeRef",
                                        "GPSLatitude",
                                        "GPSDifferential",
                                        "GPSInfo"}));
    EXPECT_EQ(x.ValueByName("GPSLatitude"), "48 Degrees 51 Minutes 28 Seconds");
    EXPECT_EQ(x.EntryByName("GPSLatitudeRef").Caption, "GPSLatitude Ref");
}

TEST(WalkDirectory, IllegallySizedDirectoryAndUnknownTags)
{
    TTiffWriter w(true);
    const int ifd0 = w.AddDirectory(), big = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "ACME");
    w.Short(ifd0, 0x1234, 5);  // not in the table: not listed
    w.Link(ifd0, 0x8769, big);
    w.Ascii(ifd0, 0x0110, "After");
    w.Add(ifd0, 0x829A, 5, 0, "");  // size 0: skipped entirely
    std::string tiff = w.Build();
    // Make the linked directory claim more entries than the block could hold.
    const std::size_t bigAt = 8 + 2 + 5 * 12 + 4;
    // High byte first in this byte order: 0x7F00 is 32512 entries, or 390144 bytes.
    tiff[bigAt] = '\x7F';
    tiff[bigAt + 1] = '\x00';
    TRead r = ReadBytes("big.jpg", ExifJpeg(tiff));
    EXPECT_TRUE(r.Result);
    EXPECT_EQ(r.File->StatusText, "<none>");  // the read still succeeds
    // The oversized directory adds nothing, but its link is listed and the walk of IFD0 goes on to
    // Model.
    EXPECT_EQ(Names(r.Reader()), (std::vector<std::string>{"Make", "ExifOffset", "Model"}));

    // The same directory as IFD0: nothing at all.
    tiff[8] = '\x7F';
    tiff[9] = '\x00';
    r = ReadBytes("big0.jpg", ExifJpeg(tiff));
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.Reader().Tags().empty());
}

TEST(WalkDirectory, FlashValueThatIsNotOneIntegerEndsTheExifWalk)
{
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "ACME");
    w.Link(ifd0, 0x8769, exif);
    w.Ascii(ifd0, 0x0110, "Z100");
    w.Short(exif, 0x829A, 1);
    // Two values give the text "1, 0", which is not one integer. What comes before it in this
    // directory is kept; the flash entry itself and what follows are dropped.
    w.Add(exif, 0x9209, 3, 2, w.Order.Shorts({1, 0}));  // "1, 0"
    w.Rational(exif, 0x920A, 78, 10);
    w.Long(exif, 0xA002, 640);
    const TRead r = ReadBytes("flash.jpg", ExifJpeg(w.Build()));
    ASSERT_TRUE(r.Result);
    const TExifReader& x = r.Reader();
    EXPECT_EQ(x.ValueByName("FocalLength"), "");
    EXPECT_EQ(x.PictureWidth, 0);
    EXPECT_EQ(x.FlashCode, 0);
    EXPECT_EQ(x.ModelText, "Z100");  // IFD0 goes on after the swallowed error
    EXPECT_EQ(Names(x), (std::vector<std::string>{"Make", "ExposureTime", "ExifOffset", "Model"}));

    // In IFD0 the same fault ends the whole read.
    TTiffWriter v(false);
    const int d = v.AddDirectory();
    v.Ascii(d, 0x010F, "ACME");
    v.Add(d, 0x9209, 7, 1, "1");
    // There is no outer directory to carry on from here, so the read fails. EXIF still counts as
    // found, and the Make entry recorded before the fault remains.
    const TRead bad = ReadBytes("flash0.jpg", ExifJpeg(v.Build()));
    EXPECT_FALSE(bad.Result);
    EXPECT_TRUE(bad.File->ExifFound());
    EXPECT_EQ(bad.File->StatusText, "Not an EXIF file");
    EXPECT_EQ(bad.Reader().Tags().size(), 1u);
}

// The expected numbers fit a ratio of diagonals. 2272 x 1704 pixels have a diagonal of 2840; at
// 8083 per inch that is 8.924 mm. The 36 x 24 mm frame has 43.267 mm, and 7.8 * 43.267 / 8.924 =
// 37.82. Per centimetre the sensor diagonal is 3.514 mm, which gives 96.05.
TEST(DeriveFocal35mm, DerivedEntryAndItsConditions)
{
    struct Case {
        const char* what;
        int unit;
        bool own35;
        const char* want;
    } cases[] = {
        {"inches", 2, false, "37.82"},
        {"unit 1 gives nothing", 1, false, ""},
        {"centimetres", 3, false, "96.05"},
        {"file's own value wins", 2, true, "28.00 mm"},
    };
    for (const auto& c : cases) {
        TTiffWriter w(false);
        const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
        w.Link(ifd0, 0x8769, exif);
        w.Rational(exif, 0x920A, 78, 10);
        w.Rational(exif, 0xA20E, 8083, 1);
        w.Rational(exif, 0xA20F, 8083, 1);
        w.Short(exif, 0xA210, static_cast<std::uint32_t>(c.unit));
        w.Long(exif, 0xA002, 2272);
        w.Long(exif, 0xA003, 1704);
        if (c.own35)
            w.Rational(exif, 0xA405, 28, 1);
        const TRead r = ReadBytes("d.jpg", ExifJpeg(w.Build()));
        const TExifReader& x = r.Reader();
        EXPECT_EQ(x.ValueByName("FocalLengthIn35mmFilm"), c.want) << c.what;
        // The derived entry differs from a stored one: its name has a small "in", its text carries
        // no unit although its pattern does, and it stands last in the list. Name lookup ignores
        // case, so both spellings find it.
        if (!c.own35 && *c.want) {
            const TTagEntry e = x.EntryByName("FocalLengthin35mmFilm");
            EXPECT_EQ(e.TagNumber, 0xA405);
            EXPECT_EQ(e.ValueType, TTiffType::SRational);
            EXPECT_EQ(e.Pattern, "%s mm");
            EXPECT_EQ(e.Origin, TTagOrigin::Standard);
            EXPECT_EQ(x.Tags().back().TagName, "FocalLengthin35mmFilm");
        }
    }
}

TEST(WalkDirectory, HostileLayoutsStayBounded)
{
    // A chain of sub-image directories, each linking to the next.
    TTiffWriter w(false);
    std::vector<int> dirs;
    for (int i = 0; i < 200; ++i)
        dirs.push_back(w.AddDirectory());
    for (int i = 0; i + 1 < 200; ++i) {
        // The width must come before the link. Each deeper directory then overwrites it, and the
        // final value is the index of the deepest one walked, counting IFD0 as 0.
        w.Short(dirs[i], 0x0100, static_cast<std::uint32_t>(i));
        w.Link(dirs[i], 0x014A, dirs[i + 1]);
    }
    const TRead r = ReadBytes("chain.tif", w.Build());
    ASSERT_TRUE(r.Result);
    // The chain has to be longer than MaxDepth, or it would end by itself before the limit is
    // reached.
    EXPECT_EQ(r.Reader().PictureWidth, TExifReader::MaxDepth);

    // Entry counts, offsets and counts at their extremes.
    TTiffWriter v(true);
    const int d = v.AddDirectory();
    // With counts this large the four bytes act as an offset, not as the value. Sizes and sums are
    // chosen to overflow 32 bits: 0x7FFFFFFF shorts need 0xFFFFFFFE bytes, negative if signed, and
    // 0xFFFFFFF8 plus 8 wraps to 0.
    v.Add(d, 0x010F, 2, 0xFFFFFFFF, std::string("\xFF\xFF\xFF\xF0", 4));
    v.Add(d, 0x8827, 3, 0x7FFFFFFF, std::string("\x7F\xFF\xFF\xFF", 4));
    v.Add(d, 0x8769, 4, 1, std::string("\xFF\xFF\xFF\xF8", 4));
    // Offset 8 is IFD0 itself, so this maker note overlaps the directory that contains it.
    v.Add(d, 0x927C, 7, 0x10000000, std::string("\x00\x00\x00\x08", 4));
    EXPECT_TRUE(ReadBytes("wild.tif", v.Build()).Result);
    EXPECT_TRUE(ReadBytes("wild.jpg", ExifJpeg(v.Build())).Result);
}

TEST(WalkDirectory, CountsAndOffsetsOf2To31AndMoreAreUnsigned)
{
    for (bool motorola : {false, true}) {
        const TOrder o{motorola};
        // IFD0 at 8 with two entries; "Hello" right after it, at offset 38.
        std::string tiff = std::string(motorola ? "MM" : "II") + o.U16(42) + o.U32(8) + o.U16(2);
        // A count far past the data is cut to the data.
        tiff += o.U16(0x010E) + o.U16(2) + o.U32(0x80000000u) + o.U32(38);
        // An offset past the end reads zeros, not the bytes at the start.
        tiff += o.U16(0x011A) + o.U16(5) + o.U32(1) + o.U32(0x80000000u);
        // The zero is the next-directory offset and ends the chain.
        tiff += o.U32(0) + std::string("Hello\0", 6);
        const TRead r = ReadBytes("u.jpg", ExifJpeg(tiff));
        ASSERT_TRUE(r.Result);
        EXPECT_EQ(r.Reader().ValueByName("ImageDescription"), "Hello");
        // No raw bytes are kept for the offset past the end, yet the value is still formatted, as
        // zero.
        EXPECT_EQ(r.Reader().EntryByName("XResolution").RawBytes, "");
        EXPECT_EQ(r.Reader().ValueByName("XResolution"), " 0.00");
    }
}
