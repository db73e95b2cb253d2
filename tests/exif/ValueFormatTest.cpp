// Value texts: the generic formatter with the tables' maps and patterns, the
// converters, and the small text helpers they rest on.
#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "exif/ExifReader.h"
#include "exif/ValueText.h"

using namespace moravel;
using exif_fixtures::TOrder;

namespace {

// One row of the formatter test. The tag only selects the table row that supplies the value map
// and pattern; type and raw are passed to the formatter as they are, so a case may pair a tag with
// a type it would not normally have.
struct TFormatCase {
    const char* what;
    std::uint16_t tag;
    TTiffType type;
    // The value's bytes as they would lie in the file, already in the byte order under test.
    std::string raw;
    std::string want;
};

// Joins n copies of s; zero or a negative n gives an empty string.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(FormatTagValue, TypesMapsAndPatternsOfTheTableRows)
{
    // Every case runs in both byte orders, and the wanted text must not depend on which one is
    // used.
    for (bool motorola : {false, true}) {
        const TOrder o{motorola};
        // A value missing from the map leaves no text and no separator: 2, 1, 3 with the
        // orientation map gives two texts, not three. Signs depend on the type: SShort and SByte
        // show -1 as 65535 and 255, SLong shows -1, and both parts of a Rational are read as
        // signed. Float and Double show a fixed -9999.99 whatever their bytes, types outside 1 to
        // 12 show 0, and an incomplete element shows nothing.
        const TFormatCase cases[] = {
            {"exposure", 0x829A, TTiffType::Rational, o.Rational(1, 125), "1/125 sec"},
            {"f-number", 0x829D, TTiffType::Rational, o.Rational(28, 10), "F2.8"},
            {"short focal length", 0x920A, TTiffType::Rational, o.Rational(78, 10), " 7.80 mm"},
            {"focal length", 0x920A, TTiffType::Rational, o.Rational(50, 1), "50.00 mm"},
            {"resolution", 0x011A, TTiffType::Rational, o.Rational(72, 1), "72.00"},
            {"iso", 0x8827, TTiffType::Short, o.U16(100), "100"},
            {"two iso values", 0x8827, TTiffType::Short, o.Shorts({100, 0}), "100, 0"},
            {"orientation 6", 0x0112, TTiffType::Short, o.U16(6), "CounterClockwise 90°"},
            {"orientation 2 not in map", 0x0112, TTiffType::Short, o.U16(2), ""},
            {"photometric first key", 0x0106, TTiffType::Short, o.U16(1), "Monochrome"},
            {"photometric after a blank", 0x0106, TTiffType::Short, o.U16(2), ""},
            {"map skips empty lookups",
             0x0112,
             TTiffType::Short,
             o.Shorts({2, 1, 3}),
             "Normal, Rotated 180°"},
            {"sshort -1", 0x0001, TTiffType::SShort, o.U16(0xFFFF), "65535"},
            {"sbyte -1", 0x0001, TTiffType::SByte, "\xFF", "255"},
            {"slong -1", 0x0001, TTiffType::SLong, o.U32(0xFFFFFFFF), "-1"},
            {"float", 0x0001, TTiffType::Float, o.U32(0x3F800000), "-9999.99"},
            {"double pair", 0x0001, TTiffType::Double, std::string(16, '\0'), "-9999.99, -9999.99"},
            {"zero denominator", 0x0001, TTiffType::Rational, o.Rational(5, 0), "5/0"},
            {"srational", 0x0001, TTiffType::SRational, o.Rational(-3, 2), "-3/2"},
            {"rational above 2^31 is signed",
             0x0001,
             TTiffType::Rational,
             o.Rational(0x80000000LL, 1),
             "-2147483648/1"},
            {"type 0", 0x0001, TTiffType{0}, "abc", "0"},
            {"type above 12", 0x0001, TTiffType{13}, "abc", "0"},
            {"ascii elements", 0x0001, TTiffType::Ascii, "ab", "?, ?"},
            {"half a short", 0x8827, TTiffType::Short, "\x01", ""},
        };
        // The container has read nothing; formatting works from the arguments and the reader's
        // byte order alone.
        TMetadataFile file;
        TExifReader r(file, 255);
        // Has to match the order o builds with. Otherwise the Short 6 would be read as 0x0600,
        // which is 1536, and miss the map.
        r.Motorola = motorola;
        for (const auto& c : cases) {
            const TTagRow& row = TExifReader::LookupTagRow(c.tag, TDirectoryKind::Standard);
            EXPECT_EQ(r.FormatTagValue(c.raw, c.type, row.ValueMap, row.Pattern), c.want)
                << c.what << (motorola ? " MM" : " II");
        }
    }
}

TEST(FormatTagValue, ShowsAtMost128Elements)
{
    TMetadataFile file;
    TExifReader r(file, 255);
    const std::string text = r.FormatTagValue(std::string(130, '\x07'), TTiffType::Byte, "", "");
    // The 129th and 130th elements vanish without a mark, and no separator follows the last one
    // shown.
    EXPECT_EQ(text, Repeat("7, ", 127) + "7");
}

TEST(NumericTagValue, IntegersRationalsAndOthers)
{
    TMetadataFile file;
    TExifReader r(file, 255);
    const TOrder o{false};
    // Exact comparison works because 78 / 10 in double arithmetic rounds to the same value as the
    // literal 7.8.
    EXPECT_EQ(r.NumericTagValue(o.Rational(78, 10), TTiffType::Rational), 7.8);
    // A zero denominator yields 0 instead of a division, while the formatter shows such a value as
    // written, like 5/0.
    EXPECT_EQ(r.NumericTagValue(o.Rational(7, 0), TTiffType::Rational), 0);
    EXPECT_EQ(r.NumericTagValue(o.U16(0xFFFF), TTiffType::SShort), 65535);
    // The bytes 01 00 01 00 are taken as one little-endian number, 0x00010001, so a list of Shorts
    // does not yield its first element.
    EXPECT_EQ(r.NumericTagValue(o.Shorts({1, 1}), TTiffType::Short), 65537);  // all bytes together
    EXPECT_EQ(r.NumericTagValue("2004", TTiffType::Ascii), 0);
    // Floats are decoded here, unlike in FormatTagValue: 0x3FC00000 is the IEEE pattern of 1.5.
    EXPECT_EQ(r.NumericTagValue(o.U32(0x3FC00000), TTiffType::Float), 1.5);
    // The same reader now switches order, so the check below needs bytes built with TOrder{true}.
    r.Motorola = true;
    EXPECT_EQ(r.NumericTagValue(TOrder{true}.Rational(-1, 4), TTiffType::SRational), -0.25);
}

TEST(Converters, ShutterSpeedFromApex)
{
    // The time is 2 to the power of minus the value. The 1/n part appears only for times below one
    // second, so 1.0000 and 2.0000 stand alone.
    EXPECT_EQ(ExposureFromApex("7/1", nullptr), "0.0078 sec (1/128)");
    EXPECT_EQ(ExposureFromApex("-1/1", nullptr), "2.0000 sec");
    EXPECT_EQ(ExposureFromApex("1/1", nullptr), "0.5000 sec (1/2)");
    EXPECT_EQ(ExposureFromApex("0/1", nullptr), "1.0000 sec");
    // Text that is no fraction counts as 0, and 2^0 gives one second; nothing is thrown.
    EXPECT_EQ(ExposureFromApex("garbage", nullptr), "1.0000 sec");
    // Times too short to write as 1/n (n past the 64-bit range, or infinite)
    // keep the plain seconds; 1/2^62 still fits.
    EXPECT_EQ(ExposureFromApex("62/1", nullptr), "0.0000 sec (1/4611686018427387904)");
    EXPECT_EQ(ExposureFromApex("64/1", nullptr), "0.0000 sec");
    EXPECT_EQ(ExposureFromApex("5000/1", nullptr), "0.0000 sec");
}

TEST(Converters, FlashTexts)
{
    // The texts are put together from bit groups: bit 0 fired, bits 1 and 2 strobe return, bits 3
    // and 4 mode, bit 5 no flash function, bit 6 red-eye reduction. So 89 = 64 + 16 + 8 + 1 gives
    // On, auto mode and red-eye reduction, and 3 has the return value 1, which has no text of its
    // own.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "Off"},
        {"1", "On"},
        {"16", "Off, surpressed"},
        {"24", "Off, auto mode"},
        {"25", "On, auto mode"},
        {"9", "On, forced"},
        {"7", "On, strobe return"},
        {"5", "On, no strobe return"},
        {"3", "On, UNKNOWN"},
        {"32", "Off, no flash function"},
        {"89", "On, auto mode, red-eye reduction"},
        {"65535", "On, strobe return, auto mode, no flash function, red-eye reduction"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(FlashText(in, nullptr), want) << in;
    // Only a single whole number is accepted. A list, a quoted text, an empty text and a fraction
    // all throw, so a caller must be ready for EExifError.
    for (const char* bad : {"1, 0", "\"\x01\"", "", "1/1"})
        EXPECT_THROW(FlashText(bad, nullptr), EExifError) << bad;
}

TEST(Converters, ComponentsWideGpsAndComment)
{
    // Codes 1 to 3 stand for Y, Cb and Cr, and 4 to 6 for R, G and B. The input is the formatter's
    // quoted text, whose control bytes need an explicit length.
    EXPECT_EQ(ComponentsText(std::string("\"\x01\x02\x03\"", 5), nullptr), "YCbCr");
    EXPECT_EQ(ComponentsText(std::string("\"\x04\x05\x06\x09", 5), nullptr), "RGB");
    EXPECT_EQ(ComponentsText("\"", nullptr), "");
    // The numbers are byte pairs, low byte first: 72, 0 is H and 105, 0 is i, and the zero pair
    // adds nothing. A lone 72 is half a pair and gives an empty text.
    EXPECT_EQ(WideTagText("72, 0, 105, 0, 0, 0", nullptr), "Hi");
    EXPECT_EQ(WideTagText("72", nullptr), "");
    EXPECT_THROW(WideTagText("\"H\", 0", nullptr), EExifError);
    EXPECT_EQ(GpsAngleText("48/1, 51/1, 28/1", nullptr), "48 Degrees 51 Minutes 28 Seconds");
    // A fraction of a minute carries over into the seconds: 5150/100 is 51.5 minutes, so 51
    // minutes and 30 seconds.
    EXPECT_EQ(GpsAngleText("48/1, 5150/100, 0/1", nullptr), "48 Degrees 51 Minutes 30 Seconds");
    // The parts are not padded to two digits.
    EXPECT_EQ(GpsTimeText("12/1, 59/1, 4/1", nullptr), "12:59:4");
    EXPECT_EQ(UserCommentText(std::string("ASCII\0\0\0hello", 13), nullptr), "hello");
}

TEST(ValueText, MapLookupFractionPrintableCaption)
{
    EXPECT_EQ(ValueMapLookup("1:Normal,3:Rotated,6:Turned", "3"), "Rotated");
    // The value looked up is trimmed but the keys in the map are not, so the key after ", " in the
    // next check is never found.
    EXPECT_EQ(ValueMapLookup("1:Normal,3:Rotated", " 1 "), "Normal");
    EXPECT_EQ(ValueMapLookup("1:Monochrome, 2:RGB", "2"), "");
    // The whole key has to match; the 1 at the end of 11 must not count.
    EXPECT_EQ(ValueMapLookup("11:Weak,1:Strong", "1"), "Strong");
    // Only a colon ends a key and only a comma ends a text, so "0=Normal" offers no key 0, and the
    // semicolon stays part of "Macro;".
    EXPECT_EQ(ValueMapLookup("0=Normal,1:Macro;", "0"), "");
    EXPECT_EQ(ValueMapLookup("0=Normal,1:Macro;", "1"), "Macro;");
    EXPECT_EQ(ValueMapLookup("0:0, -, + / Enabled1: 0", "0"), "0");
    EXPECT_EQ(ValueMapLookup("", "0"), "");

    EXPECT_DOUBLE_EQ(FractionValue(" 7/2 "), 3.5);
    // A whole number before the fraction is added to it: 1 + 1/2.
    EXPECT_DOUBLE_EQ(FractionValue("1 1/2"), 1.5);
    // Without a slash the result is 0, not 7, so plain integers must not be sent through this
    // helper.
    EXPECT_EQ(FractionValue("7"), 0);
    EXPECT_EQ(FractionValue("7/0"), 0);
    EXPECT_EQ(FractionValue("a/2"), 0);
    EXPECT_EQ(FractionValue("x 1/2"), 0);

    // Each zero byte becomes a dot, and the text is cut at 50 characters.
    EXPECT_EQ(PrintableText(std::string("NIKON\0\0", 7)), "NIKON..");
    EXPECT_EQ(PrintableText(std::string(60, 'x')).size(), 50u);

    // A blank goes in only where a small letter meets a capital. Runs of capitals therefore stay
    // joined to the word after them, as in ISOSpeed and FNumber.
    EXPECT_EQ(CaptionFromName("ExposureTime"), "Exposure Time");
    EXPECT_EQ(CaptionFromName("ISOSpeedRatings"), "ISOSpeed Ratings");
    EXPECT_EQ(CaptionFromName("FNumber"), "FNumber");
    EXPECT_EQ(CaptionFromName("GPSLatitudeRef"), "GPSLatitude Ref");
    // The capital rule alone would give "Focal Length In35mm Film", so this row must get its
    // caption in another way.
    EXPECT_EQ(TagCaption(TExifReader::TableRowByName("FocalLengthIn35mmFilm")),
              "Focal Length in 35mm Film");
    // The search by name ignores case.
    EXPECT_EQ(TagCaption(TExifReader::TableRowByName("exposuretime")), "Exposure Time");
    // Ties go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
}

TEST(TagTables, LookupsByNumberAndName)
{
    // Adding or removing a table row has to change these counts as well.
    EXPECT_EQ(TagTable().size(), 251u);
    EXPECT_EQ(GpsTagTable().size(), 31u);
    EXPECT_EQ(TExifReader::LookupTagRow(0x829A, TDirectoryKind::Standard).TagName, "ExposureTime");
    EXPECT_EQ(TExifReader::LookupTagRow(0xA420, TDirectoryKind::Standard).TagName, "ImageUniqueID");
    EXPECT_EQ(TExifReader::LookupTagRow(0x0001, TDirectoryKind::Standard).TagName,
              "InteroperabilityIndex");
    EXPECT_EQ(TExifReader::LookupTagRow(0x0000, TDirectoryKind::Standard).TagNumber,
              0);  // the end row is not searched
    // A number that is not in the table still returns a row, named Unknown, so callers can use the
    // result without a check.
    EXPECT_EQ(TExifReader::LookupTagRow(0x1234, TDirectoryKind::Standard).TagName, "Unknown");
    // The same number means different tags in the two tables, so the directory kind must be right.
    // The exposure tag 0x829A finds nothing among the GPS rows and ends at a row numbered 0.
    EXPECT_EQ(TExifReader::LookupTagRow(0x0002, TDirectoryKind::Gps).TagName, "GPSLatitude");
    EXPECT_EQ(TExifReader::LookupTagRow(0x001E, TDirectoryKind::Gps).TagName, "GPSDifferential");
    EXPECT_EQ(TExifReader::LookupTagRow(0x829A, TDirectoryKind::Gps).TagNumber, 0);
    // Duplicate names: the first row wins.
    EXPECT_EQ(
        TagTable()[static_cast<std::size_t>(TExifReader::TableRowByName("FocalPlaneXResolution"))]
            .TagNumber,
        0x920E);
    // The fallback row can't be found by its name. The result is an index, so -1 has to be ruled
    // out before it is used on TagTable().
    EXPECT_EQ(TExifReader::TableRowByName("Unknown"), -1);
}
