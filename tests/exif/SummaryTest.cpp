// The overlay text: all eleven lines of a full summary, and the lines that
// come and go with the tags.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <filesystem>

#include "TestFiles.h"

using namespace moravel;
using namespace exif_fixtures;
using namespace exif_test;

namespace {

// Formats through the same "%x" conversion and the current LC_TIME locale, so the expected text
// follows whatever locale the process has set. In the "C" locale 2004, 7, 14 gives "07/14/04".
std::string LocalShortDate(int year, int month, int day)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 2004 and 7 become 104 and 6.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, "%x", &t));
}

// Gives the file a known local date, so that the File Date line can be predicted. Call it after
// the last write to the path, since writing moves the time stamp again.
void SetModified(const std::string& path, int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Noon keeps the date stable if the conversion shifts the time by an hour.
    t.tm_hour = 12;
    // A negative value lets mktime work out whether daylight saving time holds on that day.
    t.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// A failed read and a read without EXIF both come back as "No EXIF data". A check that some line
// is absent would pass on that text too, so the callers pair it with checks for lines that must be
// there.
std::string Summary(const TTempDir& dir, const std::string& name, const std::string& bytes)
{
    TMetadataFile file(255);
    if (!file.ReadMetadata(dir.Write(name, bytes)) || !file.ExifFound())
        return "No EXIF data";
    return file.ExifReader()->OverlaySummary();
}

}  // namespace

TEST(OverlaySummary, AllElevenLinesOfAFullSummary)
{
    TTempDir dir;
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "ACME");
    w.Ascii(ifd0, 0x0110, "ACME Z100");
    w.Link(ifd0, 0x8769, exif);
    w.Rational(exif, 0x829A, 1, 250);
    w.Rational(exif, 0x829D, 28, 10);
    w.Ascii(exif, 0x9003, "2004:07:14 18:05:33");
    w.Short(exif, 0x9209, 16);
    w.Rational(exif, 0x920A, 78, 10);
    w.Long(exif, 0xA002, 2272);
    w.Long(exif, 0xA003, 1704);
    // These resolutions yield the 35mm line. With unit 2, inches, the 2272 x 1704 picture has a
    // diagonal of 2840 pixels, and 2840 / 8114 * 25.4 is 8.89 mm. The 43.27 mm diagonal of a 36 x
    // 24 frame over 8.89, times 7.8, gives 37.96.
    w.Rational(exif, 0xA20E, 8114, 1);
    w.Rational(exif, 0xA20F, 8114, 1);
    w.Short(exif, 0xA210, 2);
    std::string bytes = ExifJpeg(w.Build());
    // 1234567 / 1024 is 1205.6, and the summary drops the fraction: 1205k.
    bytes.resize(1234567, '\0');  // the picture data
    const std::string path = dir.Write("IMG_0042.JPG", bytes);
    SetModified(path, 2004, 7, 14);

    TMetadataFile file(255);
    ASSERT_TRUE(file.ReadMetadata(path));
    ASSERT_TRUE(file.ExifFound());
    // Lines are joined by CR LF with none after the last. The focal length is padded to five
    // characters, hence the two blanks before 7.80, and flash value 16 has bit 0 clear, hence No.
    EXPECT_EQ(file.ExifReader()->OverlaySummary(),
              "File Name: IMG_0042.JPG\r\n"
              "File Size: 1205k\r\n"
              "File Date: " +
                  LocalShortDate(2004, 7, 14) +
                  "\r\n"
                  "Photo Date: 2004:07:14 18:05:33\r\n"
                  "Make (Model): ACME (ACME Z100)\r\n"
                  "Dimensions: 2272 x 1704\r\n"
                  "Exposure Time: 1/250 sec\r\n"
                  "Focal Length:  7.80 mm\r\n"
                  "Focal Length (35mm): 37.96\r\n"
                  "FNumber: F2.8\r\n"
                  "Flash: No");
}

TEST(OverlaySummary, UsesTheUsersShortDateFormat)
{
    // setlocale returns null and changes nothing when a locale is not installed. Both candidates
    // put the day first, which tells them from the month-first "C" format.
    if (!std::setlocale(LC_TIME, "de_DE.UTF-8") && !std::setlocale(LC_TIME, "en_GB.UTF-8"))
        GTEST_SKIP() << "no second locale installed";
    TTempDir dir;
    TTiffWriter w(false);
    w.AddDirectory();
    const std::string path = dir.Write("d.tif", w.Build());
    SetModified(path, 2004, 7, 14);
    TMetadataFile file(255);
    ASSERT_TRUE(file.ReadMetadata(path));
    const std::string summary = file.ExifReader()->OverlaySummary();
    // The locale belongs to the whole process, so it is put back before the check, and only after
    // the summary has been built with it.
    std::setlocale(LC_TIME, "C");
    EXPECT_NE(summary.find("File Date: 14"), std::string::npos) << summary;
}

TEST(OverlaySummary, LinesThatDependOnTheTags)
{
    TTempDir dir;
    // No make, model or date; ShutterSpeedValue instead of ExposureTime; ISO.
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
    w.Link(ifd0, 0x8769, exif);
    w.Add(exif, 0x8827, 3, 2, w.Order.Shorts({100, 0}));
    // An APEX value of 7 means 2^-7 = 0.0078125 seconds, shown as 0.0078 and 1/128.
    w.Add(exif, 0x9201, 10, 1, w.Order.Rational(7, 1));
    w.Short(exif, 0x9209, 9);
    const std::string s = Summary(dir, "a.jpg", ExifJpeg(w.Build()));
    // Photo Date, Make (Model) and Dimensions keep their lines when their tags are missing, while
    // Focal Length and FNumber drop out entirely.
    EXPECT_NE(s.find("\r\nPhoto Date: \r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\r\nMake (Model):  ()\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\r\nDimensions: 0 x 0\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\r\nExposure Time: 0.0078 sec (1/128)\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\r\nISO: 100, 0\r\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Focal Length"), std::string::npos) << s;
    EXPECT_EQ(s.find("FNumber"), std::string::npos) << s;
    EXPECT_TRUE(s.ends_with("\r\nFlash: Yes")) << s;
    EXPECT_TRUE(s.starts_with("File Name: a.jpg\r\nFile Size: 0k\r\n")) << s;
}

TEST(OverlaySummary, FlashFiredIsBitZero)
{
    TTempDir dir;
    // 16 and 24 are nonzero but even, so a plain test for a nonzero value would fail here.
    for (const auto& [code, want] : std::vector<std::pair<int, const char*>>{
             {1, "Yes"}, {9, "Yes"}, {25, "Yes"}, {89, "Yes"}, {0, "No"}, {16, "No"}, {24, "No"}}) {
        TTiffWriter w(true);
        const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
        w.Link(ifd0, 0x8769, exif);
        w.Short(exif, 0x9209, static_cast<std::uint32_t>(code));
        EXPECT_TRUE(
            Summary(dir, "f.jpg", ExifJpeg(w.Build())).ends_with(std::string("Flash: ") + want))
            << code;
    }
}

TEST(OverlaySummary, PlainTiffAndFileSizes)
{
    TTempDir dir;
    TTiffWriter w(true);
    const int ifd0 = w.AddDirectory();
    w.Short(ifd0, 0x0100, 320);
    w.Long(ifd0, 0x0101, 200);
    std::string tiff = w.Build();
    tiff.resize(1023, '\0');
    const std::string s = Summary(dir, "scan.tif", tiff);
    EXPECT_NE(s.find("File Size: 0k\r\n"), std::string::npos) << s;
    // One search string across four lines also proves that no exposure, focal length or ISO line
    // slips in between. The dimensions come from tags 0x0100 and 0x0101 here, one stored as a
    // Short and one as a Long.
    EXPECT_NE(s.find("Photo Date: \r\nMake (Model):  ()\r\nDimensions: 320 x 200\r\nFlash: No"),
              std::string::npos)
        << s;
    // One byte more than the 1023 above reaches the first full 1024.
    tiff.resize(1024, '\0');
    EXPECT_NE(Summary(dir, "scan.tif", tiff).find("File Size: 1k\r\n"), std::string::npos);
}

TEST(OverlaySummary, EmptyWithoutExifAndErrorLinesWhenTheReadFailed)
{
    TTempDir dir;
    TMetadataFile file(255);
    // A comment segment alone makes the read succeed, so a true result does not imply that a
    // reader exists; ExifFound has to be asked as well.
    ASSERT_TRUE(file.ReadMetadata(dir.Write("c.jpg", Jpeg({{0xFE, "comment only"}}))));
    EXPECT_FALSE(file.ExifFound());

    TTiffWriter w(false);
    w.Ascii(w.AddDirectory(), 0x010F, "ACME");
    // The EXIF segment is stored, then a length-0 segment fails the scan.
    const std::string path =
        dir.Write("broken.jpg", Jpeg({{0xE1, ExifContent(w.Build())}, {0xDB, "", 0}}));
    EXPECT_FALSE(file.ReadMetadata(path));
    ASSERT_TRUE(file.ExifFound());
    // After a failed read the stored EXIF data is not summarised: the file name and the status
    // text are all that is shown.
    EXPECT_EQ(file.ExifReader()->OverlaySummary(),
              "File Name: broken.jpg\r\nExif Error: Not an EXIF file");
}
