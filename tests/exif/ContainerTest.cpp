// EXIF from the containers beside JPEG and TIFF. The fixtures
// (tests/fixtures/exif/containers, written by make-containers.sh) carry one
// camera JPEG's EXIF, put there by each format's own tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace fs = std::filesystem;
using namespace moravel;

namespace {

fs::path ContainerDir()
{
    return fs::path(MORAVEL_FIXTURES_DIR) / "exif" / "containers";
}

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the overlay and moravel-exif would show, without the file's own
// name, size and date.
struct TOutcome {
    bool Found = false;
    std::string Status;
    std::string Summary;            // from the "Photo Date" line on
    std::vector<std::string> Tags;  // origin, name and text of each entry
    bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TOutcome& o)
{
    os << (o.Found ? "found" : "not found") << " [" << o.Status << "] " << o.Summary << " ("
       << o.Tags.size() << " tags)";
    return os;
}

TOutcome Outcome(const TMetadataFile& file, bool result)
{
    TOutcome o;
    o.Found = result && file.ExifFound() && file.ExifReader();
    o.Status = file.StatusText;
    if (!o.Found)
        return o;
    const std::string summary = file.ExifReader()->OverlaySummary();
    const std::size_t from = summary.find("Photo Date: ");
    o.Summary = from == std::string::npos ? summary : summary.substr(from);
    for (const TTagEntry& e : file.ExifReader()->Tags())
        o.Tags.push_back(std::to_string(static_cast<int>(e.Origin)) + "\t" +
                         std::string(e.TagName) + "\t" + e.Text);
    return o;
}

TOutcome ReadPath(const fs::path& p)
{
    TMetadataFile file(255);
    const bool result = file.ReadMetadata(p.string());
    return Outcome(file, result);
}

TOutcome ReadMemory(const std::string& bytes, TMetadataKind kind)
{
    TMetadataFile file(255);
    const bool result = file.ReadMetadata(bytes, kind);
    return Outcome(file, result);
}

// The maker-note entries and the GPS directory's: what a container that
// rebuilt the block (new offsets, links left out) must still carry.
std::vector<std::string> MakerAndGps(const TOutcome& o)
{
    std::vector<std::string> out;
    for (const std::string& t : o.Tags)
        if ((t.starts_with("1\t") || t.starts_with("0\tGPS")) && !t.starts_with("0\tGPSInfo\t"))
            out.push_back(t);
    return out;
}

struct TCase {
    const char* File;
    // The tool carried the EXIF block over byte for byte (exiftool says so
    // when the fixtures are made); otherwise it wrote a block of its own.
    bool SameBlock;
    // The block lies uncompressed in the file, in one piece.
    bool Plain;
};

constexpr TCase kCases[] = {
    {"canon.heic", true, true},
    {"canon.avif", true, true},
    {"canon.webp", true, true},
    {"canon-pillow.webp", true, true},
    {"canon.png", true, true},
    {"canon-raw-ztxt.png", false, false},
    {"canon-raw-text.png", false, false},
    {"canon-raw-itxt.png", false, false},
    {"canon.jxl", true, true},
    {"canon-brob.jxl", true, false},
    {"canon.raf", true, true},
    {"canon.cr3", false, false},
};

// Where the JPEG's TIFF structure starts in bytes that hold it unchanged.
std::size_t TiffStart(const std::string& bytes, const std::string& tiff)
{
    return bytes.find(tiff.substr(0, 64));
}

std::string JpegTiff(const std::string& jpeg)
{
    const std::string mark("Exif\0\0", 6);
    const std::size_t at = jpeg.find(mark);
    if (at == std::string::npos)
        return {};
    // The segment's length counts its two length bytes, which stand before the mark.
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at - 2]) << 8 |
                                                 static_cast<unsigned char>(jpeg[at - 1]));
    return jpeg.substr(at + mark.size(), length - 2 - mark.size());
}

}  // namespace

TEST(ExifContainers, EachCarriesTheJpegsSummaryAndTags)
{
    const TOutcome jpeg = ReadPath(ContainerDir() / "canon.jpg");
    ASSERT_TRUE(jpeg.Found);
    ASSERT_NE(jpeg.Summary.find("Make (Model): Canon (Canon PowerShot G2)"), std::string::npos);
    ASSERT_FALSE(MakerAndGps(jpeg).empty());
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.File);
        const TOutcome o = ReadPath(ContainerDir() / c.File);
        ASSERT_TRUE(o.Found);
        EXPECT_EQ(o.Status, "<none>");
        EXPECT_EQ(o.Summary, jpeg.Summary);
        if (c.SameBlock)
            EXPECT_EQ(o.Tags, jpeg.Tags);
        else
            EXPECT_EQ(MakerAndGps(o), MakerAndGps(jpeg));
    }
}

namespace {

// A PNG chunk of `type` holding `body`, its CRC left zero (the reader does
// not check it).
std::string PngChunk(const char* type, const std::string& body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string chunk = {static_cast<char>(n >> 24),
                         static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8),
                         static_cast<char>(n)};
    return chunk + type + body + std::string(4, '\0');
}

}  // namespace

// Only a PNG's first text chunk that names a raw EXIF profile is decoded:
// one whose text is no profile (as a few kilobytes inflating to megabytes
// of anything would be) hides those after it, so a file of many costs one.
// An eXIf chunk still wins wherever it stands.
TEST(ExifContainers, OnlyThePngsFirstRawProfileIsDecoded)
{
    const TOutcome jpeg = ReadPath(ContainerDir() / "canon.jpg");
    const std::string broken =
        PngChunk("tEXt", std::string("Raw profile type exif\0", 22) + "not a profile at all");
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // the signature and IHDR
    for (const char* file : {"canon-raw-text.png", "canon-raw-ztxt.png", "canon.png"}) {
        SCOPED_TRACE(file);
        std::string bytes = Slurp(ContainerDir() / file);
        ASSERT_EQ(bytes.compare(12, 4, "IHDR"), 0);
        ASSERT_TRUE(ReadMemory(bytes, TMetadataKind::Png).Found);
        bytes.insert(kAfterHeader, broken);
        const TOutcome o = ReadMemory(bytes, TMetadataKind::Png);
        if (std::string_view(file) == "canon.png")
            EXPECT_EQ(o.Tags, jpeg.Tags);
        else
            EXPECT_FALSE(o.Found);
    }
}

// A file cut anywhere after the start of its TIFF structure gives what the
// JPEG gives when cut after as many of the same bytes: the block reads as
// zeros past the end, up to its declared size.
TEST(ExifContainers, CutShortReadsLikeTheJpegCutShort)
{
    const std::string jpeg = Slurp(ContainerDir() / "canon.jpg");
    const std::string tiff = JpegTiff(jpeg);
    ASSERT_GT(tiff.size(), 1000u);
    const std::size_t jpegTiff = TiffStart(jpeg, tiff);
    std::map<std::size_t, TOutcome> jpegCut;  // by the TIFF bytes kept
    const auto cutJpeg = [&](std::size_t kept) -> const TOutcome& {
        auto it = jpegCut.find(kept);
        if (it == jpegCut.end())
            it =
                jpegCut
                    .emplace(kept, ReadMemory(jpeg.substr(0, jpegTiff + kept), TMetadataKind::Jpeg))
                    .first;
        return it->second;
    };
    for (const TCase& c : kCases) {
        if (!c.Plain)
            continue;
        SCOPED_TRACE(c.File);
        const std::string bytes = Slurp(ContainerDir() / c.File);
        const TMetadataKind kind = TMetadataFile::KindOf(c.File);
        const std::size_t start = TiffStart(bytes, tiff);
        ASSERT_NE(start, std::string::npos);
        for (std::size_t cut = 0; cut <= bytes.size(); cut += cut < start + 64 ? 1 : 5) {
            const TOutcome o = ReadMemory(bytes.substr(0, cut), kind);
            if (cut < start + 2) {
                // No byte-order mark yet: nothing, or (for RAF, a JPEG) the
                // JPEG's own reading of a segment without one.
                if (o.Found) {
                    EXPECT_EQ(o, cutJpeg(cut > start ? cut - start : 0)) << "cut at " << cut;
                }
                continue;
            }
            const std::size_t kept = std::min(cut - start, tiff.size());
            ASSERT_EQ(o, cutJpeg(kept)) << "cut at " << cut;
        }
    }
}

// Lengths that lie: every 4-byte field outside the TIFF structure set to
// values that point nowhere. Nothing may crash or hang; what is found still
// makes a whole summary. A size past the end reads like the file cut short.
TEST(ExifContainers, LyingLengthsReadSafely)
{
    const std::string jpeg = Slurp(ContainerDir() / "canon.jpg");
    const std::string tiff = JpegTiff(jpeg);
    constexpr std::uint32_t kLies[] = {0, 1, 8, 0x7FFFFFFF, 0xFFFFFFFF};
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.File);
        const std::string bytes = Slurp(ContainerDir() / c.File);
        const TMetadataKind kind = TMetadataFile::KindOf(c.File);
        // Compressed or rebuilt blocks: the chunk and box headers lie in the
        // first kilobyte and the last bytes; the rest is the block itself.
        constexpr std::size_t kHead = 1024, kTail = 64;
        const std::size_t start = c.Plain ? TiffStart(bytes, tiff) : std::min(kHead, bytes.size());
        const std::size_t end = c.Plain
                                    ? start + tiff.size()
                                    : std::max(start, bytes.size() - std::min(kTail, bytes.size()));
        for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
            if (at + 4 > start && at < end)
                continue;  // the TIFF structure's own lies are the directory tests'
            for (const std::uint32_t lie : kLies) {
                std::string m = bytes;
                for (int i = 0; i < 4; ++i)
                    m[at + static_cast<std::size_t>(i)] = static_cast<char>(lie >> (8 * (3 - i)));
                const TOutcome o = ReadMemory(m, kind);
                if (o.Found) {
                    ASSERT_TRUE(o.Summary.ends_with("Flash: No") ||
                                o.Summary.ends_with("Flash: Yes"))
                        << "at " << at << ": " << o;
                }
            }
        }
    }

    // The EXIF piece's own size made larger than the file: all of the block
    // is still there, and zeros follow it.
    const TOutcome whole = ReadPath(ContainerDir() / "canon.jpg");
    struct TSizeLie {
        const char* File;
        const char* Type;  // the chunk or box whose size lies
        bool LittleEndian;
        std::size_t SizeBefore;  // the size field's place before the type
        std::uint32_t Lie;
    } lies[] = {
        {"canon.webp", "EXIF", true, 0, 0x7FFFFFF0},  // RIFF: type, then size
        {"canon.png", "eXIf", false, 4, 0x7FFFFFF0},  // PNG: size, then type
        {"canon.jxl", "Exif", false, 4, 0},           // a box of size 0 runs to the end
    };
    for (const TSizeLie& l : lies) {
        SCOPED_TRACE(l.File);
        std::string m = Slurp(ContainerDir() / l.File);
        const std::size_t type = m.find(l.Type);
        ASSERT_NE(type, std::string::npos);
        const std::size_t field = l.LittleEndian ? type + 4 : type - l.SizeBefore;
        for (int i = 0; i < 4; ++i)
            m[field + static_cast<std::size_t>(i)] =
                static_cast<char>(l.Lie >> (8 * (l.LittleEndian ? i : 3 - i)));
        EXPECT_EQ(ReadMemory(m, TMetadataFile::KindOf(l.File)).Tags, whole.Tags);
    }
}

// Camera raw files built on TIFF take the TIFF read, whatever their own
// mark after the byte order (Olympus "IIRO", Panasonic "IIU\0").
TEST(ExifContainers, RawFilesBuiltOnTiffReadAsTiff)
{
    exif_test::TTempDir dir;
    exif_fixtures::TTiffWriter w(false);
    const int ifd0 = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "OLYMPUS");
    w.Ascii(ifd0, 0x0110, "E-M1");
    const std::string tiff = w.Build();
    const exif_test::TRead asTif = exif_test::ReadFile(dir, "a.tif", tiff);
    ASSERT_TRUE(asTif.Result);
    ASSERT_EQ(asTif.Reader().ModelText, "E-M1");
    for (const char* name : {"a.dng",
                             "a.CR2",
                             "a.nrw",
                             "a.arw",
                             "a.srf",
                             "a.sr2",
                             "a.orf",
                             "a.rw2",
                             "a.pef",
                             "a.srw"}) {
        for (const char* mark : {"*\0", "RO", "U\0"}) {
            std::string bytes = tiff;
            bytes.replace(2, 2, mark, 2);
            const exif_test::TRead r = exif_test::ReadFile(dir, name, bytes);
            ASSERT_TRUE(r.Result && r.File->ExifFound()) << name;
            EXPECT_EQ(r.Reader().ModelText, "E-M1") << name;
            EXPECT_TRUE(r.Reader().TiffSource) << name;
        }
    }
    // Not every type the viewer shows carries EXIF.
    EXPECT_FALSE(exif_test::ReadFile(dir, "a.gif", tiff).Result);
}
