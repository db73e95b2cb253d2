// The container's file scan: kinds by extension, the JPEG marker walk and its
// stops, the TIFF read, and the status texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"

using namespace moravel;
using namespace exif_fixtures;
using namespace exif_test;

namespace {

std::string SmallTiff(bool motorola = false)
{
    TTiffWriter w(motorola);
    const int ifd0 = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "ACME");
    w.Ascii(ifd0, 0x0110, "Z100");
    return w.Build();
}

const std::string kJfif("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
const std::string kTable(65, '\1');

}  // namespace

TEST(JpegScan, ExtensionChoosesTheReader)
{
    TTempDir dir;
    const std::string jpeg = ExifJpeg(SmallTiff());
    struct Case {
        const char* name;
        bool read;
        const char* status;
    } cases[] = {
        {"a.jpg", true, "<none>"},
        {"b.JPG", true, "<none>"},
        {"c.jpeg", true, "<none>"},
        {"d.Jpe", true, "<none>"},
        {"e.bmp", false, "Not an EXIF file"},
        {"noext", false, "Not an EXIF file"},
        {"f.tif", false, "Not an EXIF file"},  // a JPEG read as TIFF lacks II/MM
    };
    for (const auto& c : cases) {
        const TRead r = ReadFile(dir, c.name, jpeg);
        EXPECT_EQ(r.Result, c.read) << c.name;
        EXPECT_EQ(r.File->StatusText, c.status) << c.name;
        EXPECT_EQ(r.File->ExifFound(), c.read) << c.name;
    }
}

TEST(JpegScan, MissingFileFolderOrFifo)
{
    TTempDir dir;
    TMetadataFile file;
    EXPECT_FALSE(file.ReadMetadata((dir.Dir / "missing.jpg").string()));
    EXPECT_EQ(file.StatusText, "");
    EXPECT_FALSE(file.ExifFound());
    std::filesystem::create_directories(dir.Dir / "folder.jpg");
    EXPECT_FALSE(file.ReadMetadata((dir.Dir / "folder.jpg").string()));
    EXPECT_EQ(file.StatusText, "");
    // A FIFO is no file either, and is never waited on.
    const std::string fifo = (dir.Dir / "fifo.tif").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(file.ReadMetadata(fifo));
    EXPECT_EQ(file.StatusText, "");
    EXPECT_EQ(file.FilePath, "");
}

TEST(JpegScan, UnopenableFile)
{
    TTempDir dir;
    TMetadataFile file;
    const std::string path = dir.Write("locked.jpg", ExifJpeg(SmallTiff()));
    ::chmod(path.c_str(), 0);
    if (::access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_FALSE(file.ReadMetadata(path));
    EXPECT_EQ(file.StatusText, "Illegal Exif construction");
    EXPECT_EQ(file.FilePath, path);
}

TEST(JpegScan, SegmentOrderAndTheFifthSegmentStop)
{
    const std::string exif = ExifContent(SmallTiff());
    struct Case {
        const char* what;
        std::vector<TJpegSegment> segments;
        bool read, exif;
    } cases[] = {
        {"APP1 fifth after APP0 and tables",
         {{0xE0, kJfif}, {0xDB, kTable}, {0xDB, kTable}, {0xC4, kTable}, {0xE1, exif}},
         false,
         false},
        {"APP1 right after APP0",
         {{0xE0, kJfif}, {0xE1, exif}, {0xDB, kTable}, {0xDB, kTable}, {0xC4, kTable}},
         true,
         true},
        {"a comment first lets a fifth APP1 in",
         {{0xFE, "hi"}, {0xDB, kTable}, {0xDB, kTable}, {0xC4, kTable}, {0xE1, exif}},
         true,
         true},
        {"only a comment", {{0xE0, kJfif}, {0xFE, "hello"}}, true, false},
        {"only APP13", {{0xED, "Photoshop 3.0"}}, true, false},
        {"nothing found", {{0xE0, kJfif}, {0xDB, kTable}}, false, false},
        {"XMP before the Exif block",
         {{0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"}, {0xE1, exif}},
         true,
         true},
        {"XMP only", {{0xE0, kJfif}, {0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"}}, false, false},
        {"APP1 sixth after a comment",
         {{0xFE, "c"},
          {0xDB, kTable},
          {0xDB, kTable},
          {0xC4, kTable},
          {0xC4, kTable},
          {0xE1, exif}},
         true,
         false},
        {"length 0 fails the scan", {{0xE1, exif}, {0xDB, "", 0}}, false, true},
        {"length 1 fails the scan", {{0xE1, exif}, {0xDB, "", 1}}, false, true},
        {"EXIF after start of scan is not seen", {{0xDA, "\1\2\3"}, {0xE1, exif}}, false, false},
    };
    for (const auto& c : cases) {
        const TRead r = ReadBytes("s.jpg", Jpeg(c.segments));
        EXPECT_EQ(r.Result, c.read) << c.what;
        EXPECT_EQ(r.File->ExifFound(), c.exif) << c.what;
        if (c.exif && r.File->ExifReader()) {
            EXPECT_EQ(r.Reader().MakeText, "ACME") << c.what;
        }
    }
}

TEST(JpegScan, SecondApp1IsDroppedAndItsSlotReused)
{
    const std::string exif = ExifContent(SmallTiff());
    TRead r = ReadBytes(
        "two.jpg",
        Jpeg({{0xE0, kJfif}, {0xE1, exif}, {0xE1, ExifContent(SmallTiff(true))}, {0xDB, kTable}}));
    ASSERT_TRUE(r.Result);
    const TMetadataFile& f = *r.File;
    EXPECT_EQ(f.ExifSegment, 2);
    EXPECT_EQ(f.JfifSegment, 1);
    EXPECT_EQ(f.Segments[3].Marker, 0xDB);
    EXPECT_EQ(f.Segments[4].Marker, 0xDA);
    EXPECT_EQ(f.SegmentCount, 4);
    EXPECT_EQ(f.Segments[2].SegmentLength, static_cast<int>(exif.size()) + 2);
    EXPECT_EQ(f.Segments[2].Payload.size(), exif.size() + 2);
    EXPECT_FALSE(f.Motorola);
}

TEST(JpegScan, FillBytesMissingPrefixAndShortFiles)
{
    const std::string exif = ExifContent(SmallTiff());
    std::string filled = Jpeg({{0xE0, kJfif}, {0xE1, exif}});
    filled.insert(2, "\xFF\xFF\xFF");  // fill bytes before the first marker
    TRead r = ReadBytes("fill.jpg", filled);
    EXPECT_TRUE(r.Result);
    EXPECT_EQ(r.File->SegmentCount, 3);

    // A marker byte without its 0xFF prefix is still a marker.
    std::string bare = Jpeg({{0xE0, kJfif}}, false) + std::string("\xE1", 1);
    bare += static_cast<char>((exif.size() + 2) >> 8);
    bare += static_cast<char>(exif.size() + 2);
    bare += exif;
    r = ReadBytes("bare.jpg", bare);
    EXPECT_TRUE(r.Result);
    EXPECT_EQ(r.Reader().ModelText, "Z100");

    // The file ends inside the EXIF payload: the rest reads as zeros.
    std::string cut = Jpeg({{0xE1, exif}}, false);
    cut.resize(cut.size() - 10);
    r = ReadBytes("cut.jpg", cut);
    EXPECT_TRUE(r.Result);
    EXPECT_EQ(r.File->Segments[1].Payload.size(), exif.size() + 2);

    for (const char* bytes :
         {"", "\xFF", "\xFF\xD8", "\xFF\xD8\xFF", "\xFF\xD8\xE1\x00", "\xFF\xD9"}) {
        r = ReadBytes("tiny.jpg", bytes);
        EXPECT_FALSE(r.Result);
        EXPECT_EQ(r.File->StatusText, "Not an EXIF file");
    }
}

TEST(JpegScan, ExifBlockHeaderChecks)
{
    TRead r = ReadBytes("align.jpg",
                        Jpeg({{0xE1, std::string("Exif\0\0XX", 8) + SmallTiff().substr(2)}}));
    EXPECT_TRUE(r.Result);  // the segment was stored: the read succeeds, the reader holds nothing
    EXPECT_TRUE(r.File->ExifFound());
    EXPECT_EQ(r.File->StatusText, "<none>");
    EXPECT_TRUE(r.Reader().Tags().empty());

    // First-directory offset 0 means offset 8.
    std::string tiff = SmallTiff(true);
    tiff.replace(4, 4, std::string(4, '\0'));
    r = ReadBytes("zero.jpg", ExifJpeg(tiff));
    EXPECT_EQ(r.Reader().MakeText, "ACME");
    EXPECT_TRUE(r.File->Motorola);
}

TEST(TiffRead, ByteOrderHeaderOffsetAndShortFiles)
{
    for (bool motorola : {false, true}) {
        TTiffWriter w(motorola);
        const int ifd0 = w.AddDirectory();
        w.Short(ifd0, 0x0100, 640);
        w.Short(ifd0, 0x0101, 480);
        w.Ascii(ifd0, 0x010F, "Scanner Co");
        // The directory sits after 100 bytes of image data; the header names it.
        std::string tiff = w.Build(100);
        for (const char* name : {"t.tif", "t.TIFF", "t.nef"}) {
            const TRead r = ReadBytes(name, tiff);
            ASSERT_TRUE(r.Result) << name;
            EXPECT_TRUE(r.File->ExifFound());
            EXPECT_EQ(r.File->StatusText, "<none>");
            EXPECT_EQ(r.Reader().Motorola, motorola);
            EXPECT_TRUE(r.Reader().TiffSource);
            EXPECT_EQ(r.Reader().PictureWidth, 640) << name;
            EXPECT_EQ(r.Reader().MakeText, "Scanner Co");
            EXPECT_FALSE(r.File->ReadingTiff);
        }
    }
    for (const char* bytes : {"", "I", "IX", "XXXXXXXX", "\xFF\xD8\xFF\xE1"}) {
        const TRead r = ReadBytes("bad.tif", bytes);
        EXPECT_FALSE(r.Result);
        EXPECT_FALSE(r.File->ExifFound());
        EXPECT_EQ(r.File->StatusText, "Not an EXIF file");
    }
    // Only the byte-order mark: an accepted, empty TIFF.
    const TRead r = ReadBytes("mark.tif", "MM");
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.File->ExifFound());
}

TEST(TiffRead, DirectoryFarIntoTheFileAndValuesPastItsEnd)
{
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "Far Away Co");
    w.Short(ifd0, 0x0100, 77);
    std::string tiff = w.Build(300000);
    TRead r = ReadBytes("far.tif", tiff);
    ASSERT_TRUE(r.Result);
    EXPECT_EQ(r.Reader().MakeText, "Far Away Co");
    EXPECT_EQ(r.Reader().PictureWidth, 77);

    // A value whose bytes lie past the end of a small file reads as zeros.
    TTiffWriter s(false);
    const int d = s.AddDirectory();
    s.Add(d, 0x8827, 3, 4, std::string(8, '\0'));
    std::string small = s.Build();
    small.resize(small.size() - 8);
    r = ReadBytes("short.tif", small);
    EXPECT_EQ(r.Reader().ValueByName("ISOSpeedRatings"), "0, 0, 0, 0");
}

TEST(Container, ClearResultsAndReuse)
{
    TTempDir dir;
    TMetadataFile file;
    ASSERT_TRUE(file.ReadMetadata(dir.Write("a.jpg", ExifJpeg(SmallTiff()))));
    EXPECT_EQ(file.FileSize, static_cast<std::int64_t>(ExifJpeg(SmallTiff()).size()));
    EXPECT_FALSE(file.ReadMetadata(dir.Write("b.jpg", Jpeg({{0xE0, kJfif}}))));
    EXPECT_FALSE(file.ExifFound());
    EXPECT_EQ(file.ExifReader(), nullptr);
    EXPECT_EQ(file.StatusText, "Not an EXIF file");
    file.ClearResults();
    EXPECT_EQ(file.SegmentCount, 0);
    EXPECT_EQ(file.FilePath, "");
    EXPECT_EQ(file.StatusText, "");
    EXPECT_EQ(file.IptcReader(), nullptr);
}

namespace {

// Everything a read yields, to compare two reads of the same bytes.
std::string Dump(const TRead& r)
{
    std::string out = (r.Result ? "read; " : "not read; ") + r.File->StatusText;
    if (const TExifReader* x = r.File->ExifReader())
        for (const auto& e : x->Tags())
            out += "\n" + std::string(e.TagName) + "=" + e.Text;
    return out;
}

// The same result from memory and through a file, whose first 64 KiB are
// read first and the rest only when the scan or the walk reaches into it.
TRead ReadBothWays(const std::string& name, const std::string& bytes)
{
    TTempDir dir;
    TRead fromFile = ReadFile(dir, name, bytes);
    EXPECT_EQ(Dump(fromFile), Dump(ReadBytes(name, bytes))) << name;
    return fromFile;
}

}  // namespace

TEST(TiffRead, ValuesBeyondTheFirstPartOfALargeFile)
{
    // IFD0 at offset 8, its Make and a linked EXIF directory 100 000 bytes in.
    for (bool motorola : {false, true}) {
        const TOrder o{motorola};
        std::string tiff = std::string(motorola ? "MM" : "II") + o.U16(42) + o.U32(8);
        tiff += o.U16(2);
        tiff += o.U16(0x010F) + o.U16(2) + o.U32(10) + o.U32(100000);
        tiff += o.U16(0x8769) + o.U16(4) + o.U32(1) + o.U32(100010);
        tiff += o.U32(0);
        tiff.resize(100000, '\0');
        tiff += std::string("Far Make\0\0", 10);
        tiff += o.U16(1) + o.U16(0x9209) + o.U16(3) + o.U32(1) + o.U16(1) + o.U16(0) + o.U32(0);
        tiff.resize(200000, '\0');
        const TRead r = ReadBothWays("large.tif", tiff);
        ASSERT_TRUE(r.Result);
        EXPECT_EQ(r.Reader().MakeText, "Far Make.");  // one of the two zeros is dropped
        EXPECT_EQ(r.Reader().FlashCode, 1);
        EXPECT_EQ(r.File->Segments[1].SegmentLength, 200000);
        EXPECT_EQ(r.Reader().VisitedText(), "[1:9][1:100011]");

        // A linked directory whose count and first entry end the first part:
        // its second entry, all that lies past it, is read too.
        std::string edge = std::string(motorola ? "MM" : "II") + o.U16(42) + o.U32(8);
        edge += o.U16(1) + o.U16(0x8769) + o.U16(4) + o.U32(1) + o.U32(65522) + o.U32(0);
        edge.resize(65522, '\0');
        edge += o.U16(2);
        edge += o.U16(0xA002) + o.U16(3) + o.U32(1) + o.U16(640) + o.U16(0);
        edge += o.U16(0x9209) + o.U16(3) + o.U32(1) + o.U16(1) + o.U16(0) + o.U32(0);
        edge.resize(70000, '\0');
        const TRead e = ReadBothWays("edge.tif", edge);
        ASSERT_TRUE(e.Result);
        EXPECT_EQ(e.Reader().PictureWidth, 640);
        EXPECT_EQ(e.Reader().FlashCode, 1);
    }
    // The first directory itself far in.
    TTiffWriter w(true);
    w.Ascii(w.AddDirectory(), 0x010F, "Far Away Co");
    const TRead far = ReadBothWays("far.tif", w.Build(300000));
    ASSERT_TRUE(far.Result);
    EXPECT_EQ(far.Reader().MakeText, "Far Away Co");
}

TEST(JpegScan, SegmentsBeyondTheFirstPartOfALargeFile)
{
    const std::string exif = ExifContent(SmallTiff());
    const std::string xmp = "http://ns.adobe.com/xap/1.0/" + std::string(65000, ' ');
    // SOI, then the XMP segment up to offset 65500.
    const std::string pad = "http://ns.adobe.com/xap/1.0/" + std::string(65500 - 2 - 4 - 28, ' ');
    // The Exif segment straddles the first 64 KiB.
    TRead r = ReadBothWays("straddle.jpg",
                           Jpeg({{0xE1, pad}, {0xE1, exif}}) + std::string(1 << 17, '\0'));
    ASSERT_TRUE(r.Result);
    EXPECT_EQ(r.Reader().ModelText, "Z100");
    EXPECT_EQ(r.File->ExifSegment, 2);

    // The Exif segment lies wholly past them, after three long segments.
    r = ReadBothWays("later.jpg", Jpeg({{0xE0, kJfif}, {0xE1, xmp}, {0xE2, xmp}, {0xE1, exif}}));
    ASSERT_TRUE(r.Result);
    EXPECT_EQ(r.Reader().MakeText, "ACME");

    // The file ends inside the Exif segment, past the first 64 KiB: the rest
    // reads as zeros, as from memory.
    std::string cut = Jpeg({{0xE1, pad}, {0xE1, exif}}, false);
    cut.resize(cut.size() - 10);
    r = ReadBothWays("cut.jpg", cut);
    ASSERT_TRUE(r.Result);
    EXPECT_EQ(r.File->Segments[2].Payload.size(), exif.size() + 2);

    // A scan that stops inside the first part reads no further.
    r = ReadBothWays("early.jpg", Jpeg({{0xE1, exif}}) + std::string(1 << 17, '\xFF'));
    ASSERT_TRUE(r.Result);
    EXPECT_EQ(r.Reader().MakeText, "ACME");
}
