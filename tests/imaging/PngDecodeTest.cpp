// The PNG decode from the mapped file against what Qt's reader followed by
// the cut to the view's format gives for the same file, over every colour
// type and bit depth, transparency, interlacing and profiles, written here
// with libpng: the same pixels and profile where it decodes, Qt's reader
// left the kinds it does not take, and no difference through
// DecodePictureFile either way.
#include "imaging/PngDecode.h"

#include "imaging/ColorManagement.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"

#include "FixtureFiles.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace moravel;
using moravel::fixtures::Fixture;
using moravel::fixtures::FixtureBytes;

namespace {

struct TKind {
    const char* name;
    int colourType;
    int depth;
    bool transparent = false;  // a tRNS chunk
    bool interlaced = false;
    // Taken by the direct decode; else left to Qt's reader.
    bool direct = true;
    QByteArray iccProfile;
    bool gamma = false;      // a gAMA chunk (which neither applies)
    QByteArray rawIccChunk;  // an iCCP chunk's data, written as it is
    int width = 37;
    int height = 23;
};

TKind WithRawIcc(TKind kind, QByteArray chunk)
{
    kind.rawIccChunk = std::move(chunk);
    return kind;
}

TKind K(const char* name, int colourType, int depth, bool transparent = false,
        bool interlaced = false, bool direct = true, QByteArray iccProfile = {}, bool gamma = false,
        int width = 37, int height = 23)
{
    TKind kind;
    kind.name = name;
    kind.colourType = colourType;
    kind.depth = depth;
    kind.transparent = transparent;
    kind.interlaced = interlaced;
    kind.direct = direct;
    kind.iccProfile = std::move(iccProfile);
    kind.gamma = gamma;
    kind.width = width;
    kind.height = height;
    return kind;
}

void AppendToBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// The sample at (x, y) of channel c: spread over the whole range of `depth`.
unsigned Sample(int x, int y, int c, int depth)
{
    const std::uint32_t h = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^
                            (std::uint32_t(c + 1) * 83492791u);
    return (h ^ (h >> 13)) & ((1u << depth) - 1);
}

// A PNG of `kind`, written with libpng.
QByteArray Write(const TKind& kind)
{
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << kind.name;
        return {};
    }
    png_set_write_fn(png, &bytes, AppendToBytes, nullptr);
    png_set_IHDR(png,
                 info,
                 png_uint_32(kind.width),
                 png_uint_32(kind.height),
                 kind.depth,
                 kind.colourType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int levels = 1 << kind.depth;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < levels; ++i)
            palette.push_back({png_byte(Sample(i, 0, 0, 8)),
                               png_byte(Sample(i, 0, 1, 8)),
                               png_byte(Sample(i, 0, 2, 8))});
        png_set_PLTE(png, info, palette.data(), levels);
    }
    if (kind.transparent) {
        png_color_16 colour{};
        if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
            for (int i = 0; i < levels; ++i)
                alphas.push_back(png_byte(i % 3 == 0 ? 0 : i % 3 == 1 ? 128 : 255));
        } else {
            // The colour of the top left pixel: at least one pixel clear.
            colour.gray = png_uint_16(Sample(0, 0, 0, kind.depth));
            colour.red = png_uint_16(Sample(0, 0, 0, kind.depth));
            colour.green = png_uint_16(Sample(0, 0, 1, kind.depth));
            colour.blue = png_uint_16(Sample(0, 0, 2, kind.depth));
        }
        png_set_tRNS(png,
                     info,
                     alphas.empty() ? nullptr : alphas.data(),
                     int(alphas.size()),
                     alphas.empty() ? &colour : nullptr);
    }
    if (!kind.iccProfile.isEmpty())
        png_set_iCCP(png,
                     info,
                     "profile",
                     PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(kind.iccProfile.constData()),
                     png_uint_32(kind.iccProfile.size()));
    if (kind.gamma)
        png_set_gAMA(png, info, 1.0 / 1.8);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const int bits = channels * kind.depth;
    std::vector<png_byte> row((std::size_t(kind.width) * bits + 7) / 8);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < kind.height; ++y) {
            std::fill(row.begin(), row.end(), png_byte(0));
            for (int x = 0; x < kind.width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // The top left pixel repeated once, for the transparent colour.
                    const unsigned v = Sample(x == 1 && y == 0 ? 0 : x, y, c, kind.depth);
                    const std::size_t bit = std::size_t(x * channels + c) * std::size_t(kind.depth);
                    if (kind.depth == 16) {
                        row[bit / 8] = png_byte(v >> 8);
                        row[bit / 8 + 1] = png_byte(v & 0xff);
                    } else {
                        row[bit / 8] |= png_byte(v << (8 - kind.depth - bit % 8));
                    }
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// `bytes` with a chunk of `type` holding `data` right after the header
// (libpng refuses to write a profile it cannot read).
QByteArray WithChunk(const QByteArray& bytes, const char* type, const QByteArray& data)
{
    QByteArray chunk;
    const auto u32 = [&](std::uint32_t v) {
        for (const int shift : {24, 16, 8, 0})
            chunk.append(char((v >> shift) & 0xff));
    };
    u32(std::uint32_t(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    chunk += typed;
    u32(std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    constexpr qsizetype kAfterHeader = 8 + 25;  // the signature, IHDR
    return bytes.left(kAfterHeader) + chunk + bytes.mid(kAfterHeader);
}

// What the in-process PNG decode gave before: Qt's reader, its profile only
// from an iCCP chunk, cut to the view's format.
TDecodedPicture ThroughQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    // As the viewer's reader was used: its size asked first (which changes
    // how Qt's handler reads a 16-bit transparent colour).
    (void)reader.size();
    TDecodedPicture result;
    if (!reader.read(&result.image))
        throw EInvalidGraphic(reader.errorString().toStdString());
    if (PngHasIccProfile(reinterpret_cast<const unsigned char*>(bytes.constData()),
                         std::size_t(bytes.size())))
        result.iccProfile = result.image.colorSpace().iccProfile();
    ToDisplayFormat(result.image);
    return result;
}

// Where two pictures differ first, for the failure's message; empty when alike.
std::string FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return "sizes or formats differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       QString::number(a.pixel(x, y), 16).toStdString() + " against " +
                       QString::number(b.pixel(x, y), 16).toStdString();
    return {};
}

QByteArray Profile(const char* fixture)
{
    QImageReader reader(Fixture(fixture));
    return reader.read().colorSpace().iccProfile();
}

TEST(PngDecode, GivesWhatQtsReaderGaveForEveryKind)
{
    const QByteArray adobe = Profile("color/adobe-rgb.png");
    ASSERT_FALSE(adobe.isEmpty());
    // An iCCP chunk whose profile is no profile: libpng drops it (a benign
    // error) under Qt's reader as here.
    const QByteArray notAProfile =
        QByteArray("profile\0\0", 9) + qCompress(QByteArray(200, 'x')).mid(4);
    const TKind kinds[] = {
        K("grey 1", PNG_COLOR_TYPE_GRAY, 1),
        K("grey 2", PNG_COLOR_TYPE_GRAY, 2),
        K("grey 4", PNG_COLOR_TYPE_GRAY, 4),
        K("grey 8", PNG_COLOR_TYPE_GRAY, 8),
        // Every 16-bit level once: the cut to 8 bits, level by level.
        K("grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false, true, {}, false, 256, 256),
        K("grey 1, a clear level", PNG_COLOR_TYPE_GRAY, 1, true),
        K("grey 8, a clear level", PNG_COLOR_TYPE_GRAY, 8, true),
        K("grey 16, a clear level", PNG_COLOR_TYPE_GRAY, 16, true),
        K("grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8),
        K("grey and alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, false),
        K("palette 1", PNG_COLOR_TYPE_PALETTE, 1),
        K("palette 2", PNG_COLOR_TYPE_PALETTE, 2),
        K("palette 4", PNG_COLOR_TYPE_PALETTE, 4),
        K("palette 8", PNG_COLOR_TYPE_PALETTE, 8),
        K("palette 8, clear and half clear entries", PNG_COLOR_TYPE_PALETTE, 8, true),
        K("RGB 8", PNG_COLOR_TYPE_RGB, 8),
        K("RGB 8, a clear colour", PNG_COLOR_TYPE_RGB, 8, true),
        K("RGB 16", PNG_COLOR_TYPE_RGB, 16),
        K("RGB 16, a clear colour", PNG_COLOR_TYPE_RGB, 16, true),
        K("RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8),
        K("RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false),
        K("RGB 8, interlaced", PNG_COLOR_TYPE_RGB, 8, false, true),
        K("palette 4, interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true),
        K("RGB 16, interlaced", PNG_COLOR_TYPE_RGB, 16, false, true),
        K("RGB 8, gamma", PNG_COLOR_TYPE_RGB, 8, false, false, true, {}, true),
        K("RGB 8, Adobe RGB profile", PNG_COLOR_TYPE_RGB, 8, false, false, true, adobe),
        K("RGB 16, Adobe RGB profile", PNG_COLOR_TYPE_RGB, 16, false, false, true, adobe),
        WithRawIcc(K("RGB 8, a profile that is none", PNG_COLOR_TYPE_RGB, 8), notAProfile),
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QByteArray bytes = kind.rawIccChunk.isEmpty()
                                     ? Write(kind)
                                     : WithChunk(Write(kind), "iCCP", kind.rawIccChunk);
        ASSERT_FALSE(bytes.isEmpty());
        TDecodedPicture qt = ThroughQt(bytes);
        if (kind.depth == 16 && kind.transparent) {
            // Qt shifts the channels of a 16-bit RGB picture with a
            // transparent colour: the picture read without the colour, its
            // pixels of that colour clear.
            TKind opaque = kind;
            opaque.transparent = false;
            qt = ThroughQt(Write(opaque));
            qt.image.convertTo(QImage::Format_ARGB32_Premultiplied);
            const int channels = kind.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
            int clear = 0;
            for (int y = 0; y < kind.height; ++y)
                for (int x = 0; x < kind.width; ++x) {
                    bool key = true;
                    for (int c = 0; c < channels; ++c)
                        key = key &&
                              Sample(x == 1 && y == 0 ? 0 : x, y, c, 16) == Sample(0, 0, c, 16);
                    if (key) {
                        qt.image.setPixel(x, y, 0);
                        ++clear;
                    }
                }
            ASSERT_GE(clear, 2);
        }
        const std::optional<TDecodedPicture> direct = DecodePngDirect(
            reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
        ASSERT_EQ(direct.has_value(), kind.direct);
        if (direct) {
            EXPECT_EQ(FirstDifference(direct->image, qt.image), "") << kind.name;
            EXPECT_EQ(direct->iccProfile, qt.iccProfile);
            EXPECT_EQ(direct->exifOrientation, 1);
        }
        // The viewer's load, colours and all, as it was.
        const QString path = dir.filePath(QStringLiteral("kind.png"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const std::optional<TDecodedPicture> loaded = DecodePictureFile(path);
        ASSERT_TRUE(loaded.has_value());
        TDecodedPicture expected = qt;
        TColorManager::Instance().ToDisplay(expected);
        EXPECT_EQ(FirstDifference(loaded->image, expected.image), "") << kind.name;
    }
}

TEST(PngDecode, LeavesTheFilesItCannotReadThroughToQt)
{
    const QByteArray whole = Write(K("RGB 8", PNG_COLOR_TYPE_RGB, 8));
    const auto direct = [](const QByteArray& bytes) {
        return DecodePngDirect(reinterpret_cast<const unsigned char*>(bytes.constData()),
                               std::size_t(bytes.size()));
    };
    ASSERT_TRUE(direct(whole).has_value());
    // Cut in the pixels, in the header, before it; not a PNG; HDR.
    for (const qsizetype keep : {whole.size() - 40, qsizetype(40), qsizetype(7), qsizetype(0)})
        EXPECT_FALSE(direct(whole.left(keep)).has_value()) << keep << " bytes";
    EXPECT_FALSE(direct(QByteArray("GIF89a and more bytes than a signature")).has_value());
    EXPECT_FALSE(direct(FixtureBytes("hdr/pq.png")).has_value());
    EXPECT_FALSE(direct(FixtureBytes("hdr/pq-icc.png")).has_value());
    EXPECT_FALSE(DecodePngDirect(nullptr, 100).has_value());
}

}  // namespace
