// Three photos from real cameras (tests/fixtures/exif, CC0): the overlay
// text and maker-note values, checked against exiftool's reading of the
// same files (noted beside each value).
#include <gtest/gtest.h>

#include "exif/ExifReader.h"

using namespace moravel;

namespace {

// The path is built from a directory that the build passes in as a macro, so the tests do not
// depend on the working directory.
std::string Fixture(const char* name)
{
    return std::string(MORAVEL_FIXTURES_DIR) + "/exif/" + name;
}

// The summary without its first three lines (file name, size and date).
std::string SummaryFromPhotoDate(const TMetadataFile& f)
{
    std::string s = f.ExifReader()->OverlaySummary();
    // Each pass removes the text up to and including the first line break, so the summary must
    // have at least three of them. The date of the file on disk changes with every checkout and
    // could not be compared.
    for (int i = 0; i < 3; ++i)
        s.erase(0, s.find("\r\n") + 2);
    return s;
}

}  // namespace

TEST(RealCameras, CanonPowerShotG2)
{
    TMetadataFile f(255);
    ASSERT_TRUE(f.ReadMetadata(Fixture("digicam-Canon_PowerShotG2-IMG_0308.JPG")));
    // An ASSERT, since the reader is dereferenced below and the test must stop here if there is
    // none.
    ASSERT_TRUE(f.ExifFound());
    // Compares the whole text, so the order of the lines, the breaks between them and the lack of
    // one at the end are all fixed. There is no ISO line, although the maker note gives a CCD ISO
    // of 50.
    EXPECT_EQ(SummaryFromPhotoDate(f),
              "Photo Date: 2022:01:20 08:14:32\r\n"  // DateTimeOriginal
              "Make (Model): Canon (Canon PowerShot G2)\r\n"
              "Dimensions: 640 x 480\r\n"       // ExifImageWidth/Height
              "Exposure Time: 1/50 sec\r\n"     // 0.02
              "Focal Length:  7.00 mm\r\n"      // 7
              "Focal Length (35mm): 34.07\r\n"  // derived: no FocalLengthIn35mmFormat in the file
              "FNumber: F4.0\r\n"               // 4
              "Flash: No");                     // 0
    const TExifReader& r = *f.ExifReader();
    EXPECT_EQ(r.ValueByName("Macro mode"), "Normal");  // MacroMode 2
    EXPECT_EQ(r.ValueByName("Image Size"), "Small");   // CanonImageSize 2
    EXPECT_EQ(r.ValueByName("CCD ISO"), "50");         // CameraISO 50
    EXPECT_EQ(r.ValueByName("Focal Units"), "32");     // FocalUnits 32
    EXPECT_EQ(r.ValueByName("Long focal"), "672");     // MaxFocalLength 21 = 672 / 32
    // The quotes belong to the value: this text is shown as stored, while values mapped to words,
    // such as Small, have none.
    EXPECT_EQ(r.ValueByName("ImageType"), "\"IMG:PowerShot G2 JPEG\"");
    // Ties the test to the exact file; saving the photo again would break it.
    EXPECT_EQ(f.FileSize, 49987);
}

TEST(RealCameras, EpsonMakerNoteUnderSeikoMake)
{
    TMetadataFile f(255);
    ASSERT_TRUE(f.ReadMetadata(Fixture("digicam-Epson_PhotoPC3100Z-EPSN0011.JPG")));
    // The exposure time keeps the fraction as 10/1014, without reducing it to 5/507.
    EXPECT_EQ(SummaryFromPhotoDate(f),
              "Photo Date: 2020:02:10 08:36:22\r\n"
              "Make (Model): SEIKO EPSON CORP. (PhotoPC 3100Z)\r\n"
              "Dimensions: 640 x 480\r\n"
              "Exposure Time: 10/1014 sec\r\n"  // 0.00986193294
              "Focal Length:  7.00 mm\r\n"
              "FNumber: F2.0\r\n"
              "ISO: 100\r\n"
              "Flash: No");
    const TExifReader& r = *f.ExifReader();
    EXPECT_EQ(r.ValueByName("Width"), "640");               // EpsonImageWidth 640
    EXPECT_EQ(r.ValueByName("Height"), "480");              // EpsonImageHeight 480
    // This table has no words for the quality, so the number itself is the text.
    EXPECT_EQ(r.ValueByName("JpegQuality"), "1");           // Quality 1 (SQ)
    EXPECT_EQ(r.ValueByName("Special Mode"), "0, 160, 0");  // SpecialMode 0 160 0
}

TEST(RealCameras, OlympusC3000)
{
    TMetadataFile f(255);
    ASSERT_TRUE(f.ReadMetadata(Fixture("digicam-Olympus_C-3000-PA250004.JPG")));
    // The exposure stays 10/1000 here too, and the focal length is padded to two decimals.
    EXPECT_EQ(SummaryFromPhotoDate(f),
              "Photo Date: 2021:10:25 10:08:04\r\n"
              "Make (Model): OLYMPUS OPTICAL CO.,LTD (C3000Z)\r\n"
              "Dimensions: 640 x 480\r\n"
              "Exposure Time: 10/1000 sec\r\n"
              "Focal Length:  6.60 mm\r\n"
              "FNumber: F2.8\r\n"
              "ISO: 100\r\n"
              "Flash: No");
    const TExifReader& r = *f.ExifReader();
    // The same quality number 1 that stays a number for Epson is turned into a word by the Olympus
    // table.
    EXPECT_EQ(r.ValueByName("JpegQual"), "SQ");       // Quality 1
    EXPECT_EQ(r.ValueByName("Macro"), "");            // 0: the map writes "0=Normal", so no text
    // A rational without a converter is shown as numerator and denominator, not as 1.0.
    EXPECT_EQ(r.ValueByName("DigiZoom"), "100/100");  // DigitalZoom 1.0
    EXPECT_EQ(r.ValueByName("Firmware"), "\"SX351\"");
}
