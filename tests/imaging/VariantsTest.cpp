// Kinds of the types the viewer reads that other programs write and that are
// easy to get wrong: Targa of both origins and every kind, 1-bit PCX and DCX,
// plain PBM, JPEG with stray bytes, 16-bit TIFF (CMYK too) and BMP, icons
// whose directory disagrees with their pictures, 1-bit grey PNG with a
// clear level. Written by Pillow, libtiff's tools
// or by hand (tests/fixtures/pictures/make_variant_fixtures.py), each with
// the pixels it must decode to in NAME.pam, which come from the writer or
// its source array, never from us. The files go through DecodePictureFile, so
// the table picks the decoder and moravel-decode runs where it would for the
// user.
#include "imaging/PictureCodecs.h"

#include "sys/Errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace moravel {
namespace {

QString Variant(const std::string& name)
{
    return QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/variants/") +
           QString::fromStdString(name);
}

QByteArray VariantBytes(const std::string& name)
{
    QFile file(Variant(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A P7 file of RGB_ALPHA tuples, 8 bits each, with the header the fixture
// script writes; a null image when it is anything else.
QImage ReadRgbAlphaPam(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const QByteArray end = "ENDHDR\n";
    const qsizetype bodyAt = data.indexOf(end);
    if (!data.startsWith("P7\n") || bodyAt < 0)
        return {};
    int width = 0, height = 0;
    for (const QByteArray& line : data.left(bodyAt).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        if (words[0] == "WIDTH")
            width = words[1].toInt();
        else if (words[0] == "HEIGHT")
            height = words[1].toInt();
        else if ((words[0] == "DEPTH" && words[1] != "4") ||
                 (words[0] == "MAXVAL" && words[1] != "255") ||
                 (words[0] == "TUPLTYPE" && words[1] != "RGB_ALPHA"))
            return {};
    }
    const QByteArray body = data.mid(bodyAt + end.size());
    if (width <= 0 || height <= 0 || body.size() != qsizetype(width) * height * 4)
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    const auto* p = reinterpret_cast<const uchar*>(body.constData());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4)
            image.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
    return image;
}

class DecodesVariant : public ::testing::TestWithParam<const char*> {};

std::string CaseName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(uchar(c)); }, '_');
    return name;
}

// Compared premultiplied, as the viewer draws them: a clear pixel has no
// colour, and a translucent one may be a level apart where the decoder and
// Qt round the premultiplication differently. Every other pixel is exact,
// the 16-bit ones too: their 8-bit values in the .pam are rounded, and so
// are Qt's and ImageMagick's.
TEST_P(DecodesVariant, AsItsWriterDecodesIt)
{
    const std::string file = GetParam();
    QImage expected = ReadRgbAlphaPam(Variant(file + ".pam"));
    ASSERT_FALSE(expected.isNull()) << file << ".pam";
    const auto decoded = DecodePictureFile(Variant(file));
    ASSERT_TRUE(decoded.has_value());
    QImage image = decoded->image;
    ASSERT_EQ(image.size(), expected.size());
    ASSERT_TRUE(image.format() == QImage::Format_RGB32 ||
                image.format() == QImage::Format_ARGB32_Premultiplied)
        << image.format();
    expected.convertTo(QImage::Format_ARGB32_Premultiplied);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const QRgb got = image.pixel(x, y);
            const int alpha = qAlpha(want);
            const int allowed = alpha == 0 || alpha == 255 ? 0 : 1;
            const int off = std::max({std::abs(qRed(got) - qRed(want)),
                                      std::abs(qGreen(got) - qGreen(want)),
                                      std::abs(qBlue(got) - qBlue(want)),
                                      std::abs(qAlpha(got) - alpha)});
            ASSERT_LE(off, allowed)
                << "at " << x << "," << y << ": got " << std::hex << got << ", want " << want;
        }
    }
}

// Qt's reader takes the uncompressed true-colour ones, moravel-decode the
// rest; both origins of every kind.
INSTANTIATE_TEST_SUITE_P(Targa, DecodesVariant,
                         ::testing::Values("rgb-raw-bottom.tga", "rgb-raw-top.tga",
                                           "rgb-rle-bottom.tga", "rgb-rle-top.tga",
                                           "rgba-raw-bottom.tga", "rgba-raw-top.tga",
                                           "rgba-rle-bottom.tga", "rgba-rle-top.tga",
                                           "grey-raw-bottom.tga", "grey-raw-top.tga",
                                           "grey-rle-bottom.tga", "grey-rle-top.tga",
                                           "greyalpha-raw-bottom.tga", "greyalpha-raw-top.tga",
                                           "greyalpha-rle-bottom.tga", "greyalpha-rle-top.tga",
                                           "colormap-raw-bottom.tga", "colormap-raw-top.tga",
                                           "colormap-rle-bottom.tga", "colormap-rle-top.tga"),
                         CaseName);

// 5-5-5 pixels, their levels widened and their top bit alpha only where the
// header counts an alpha bit; identification fields skipped, in Qt's kind too.
INSTANTIATE_TEST_SUITE_P(Targa16AndId, DecodesVariant,
                         ::testing::Values("rgb16-raw-bottom.tga", "rgb15-rle-top.tga",
                                           "argb16-raw-top.tga", "argb16-rle-bottom-id.tga",
                                           "id-rgb-raw-bottom.tga", "id-rgba-raw-top.tga",
                                           "id-rgb-rle-top.tga"),
                         CaseName);

// Pillow decodes the stray-byte JPEGs to the clean file's pixels, with the
// same libjpeg-turbo arithmetic as ours. The 16-bit BMPs' pixels are each
// level scaled and rounded (v * 255 / 31, v * 255 / 63).
INSTANTIATE_TEST_SUITE_P(
    Others, DecodesVariant,
    ::testing::Values("one-bit.pcx", "one-bit.dcx", "plain.pbm", "stray-before-dht.jpg",
                      "stray-before-sos.jpg", "stray-before-eoi.jpg", "bmp16-555.bmp",
                      "bmp16-555-bitfields-topdown.bmp", "bmp16-565.bmp", "bmp16-565-v5.bmp",
                      "icon-bmp-small-entry.ico", "icon-bmp-zero-entry.ico",
                      "icon-png-small-entry.ico", "icon-png-zero-entry.ico",
                      "icon-bmp-largest-listed-small.ico", "icon-png-largest-listed-small.ico",
                      "grey1-trns0.png", "grey1-trns1.png"),
    CaseName);

// Planar ones go to moravel-decode, the rest to Qt, and to moravel-decode
// after all where Qt refuses them (one tile larger than the picture, CMYK).
INSTANTIATE_TEST_SUITE_P(Tiff16, DecodesVariant,
                         ::testing::Values("rgb16-contig.tif", "rgb16-planar.tif",
                                           "rgb16-tiled.tif", "rgb16-planar-tiled.tif",
                                           "rgb16-lzw-predictor-be.tif", "grey16-strips.tif",
                                           "grey16-tiled.tif", "rgb16-one-large-tile.tif",
                                           "cmyk16-contig.tif"),
                         CaseName);

// AVIF kinds libheif 1.15 refuses or gets wrong, against avifdec with the
// crop, rotation and mirroring applied as the boxes say, and a grid whose
// references list its tiles in reverse against heif-convert.
INSTANTIATE_TEST_SUITE_P(Avif, DecodesVariant,
                         ::testing::Values("mirror-10bit.avif", "rotate-mirror-12bit.avif",
                                           "rotated-alpha.avif", "crop-rotate-mirror.avif",
                                           "crop-10bit-420.avif",
                                           "crop-rotate-mirror-12bit-alpha.avif", "sequence.avif",
                                           "grid-reversed.avif"),
                         CaseName);

// ---------------------------------------------------------------------------
// What does not decode still fails as before.

// Writes `bytes` to a new file in `dir` named `name` after a running number
// (truncating a file again and again is slow on some file systems); returns
// its path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    static int written = 0;
    const QString path = dir.filePath(QString::number(++written) + QLatin1Char('-') + name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        << path.toStdString();
    return path;
}

// Decodes, or fails as an invalid picture: nothing else (no other error, no
// crash, no read outside the file under the sanitizers).
void ExpectDecodesOrInvalid(const QString& path, const std::string& what)
{
    try {
        DecodePictureFile(path);
    } catch (const EInvalidGraphic&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
}

TEST(Variants, CutOrDamagedFilesDecodeOrAreInvalid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Read in process: every prefix and three damages of every header byte.
    for (const char* file : {"bmp16-565-v5.bmp",
                             "bmp16-555.bmp",
                             "plain.pbm",
                             "icon-bmp-largest-listed-small.ico",
                             "icon-png-largest-listed-small.ico",
                             "stray-before-dht.jpg"}) {
        const QByteArray good = VariantBytes(file);
        const QString name = QStringLiteral("damaged.") + ExtensionOf(QLatin1StringView(file));
        const qsizetype step = std::max<qsizetype>(1, good.size() / 300);
        for (qsizetype n = 0; n < good.size(); n += step)
            ExpectDecodesOrInvalid(WriteFile(dir, name, good.left(n)),
                                   std::string(file) + " cut at " + std::to_string(n));
        for (qsizetype i = 0; i < std::min<qsizetype>(good.size(), 140); ++i) {
            for (const char value : {'\x00', '\xFF', '\x81'}) {
                QByteArray bad = good;
                bad[i] = value;
                ExpectDecodesOrInvalid(WriteFile(dir, name, bad),
                                       std::string(file) + " damaged at " + std::to_string(i));
            }
        }
    }
}

TEST(Variants, CutFilesOfTheHelpersOwnReadersAreInvalid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Halfway, and just before the end of the first picture's pixels.
    const struct {
        const char* file;
        qsizetype lastPixelsFromEnd;
    } cuts[] = {
        {"greyalpha-raw-bottom.tga", 26 + 3},  // the Targa 2.0 footer is 26 bytes
        {"greyalpha-rle-top.tga", 26 + 3},
        {"one-bit.pcx", 3},
        {"one-bit.dcx", 140 + 3},  // the second page is as long as one-bit.pcx
        {"rgb16-raw-bottom.tga", 3},
        {"argb16-rle-bottom-id.tga", 3},
        {"rgb16-planar.tif", 200},
        {"sequence.avif", 3},  // the coded frames come last
        {"grid-reversed.avif", 3},
        {"mirror-10bit.avif", 3},
    };
    for (const auto& c : cuts) {
        const QByteArray good = VariantBytes(c.file);
        const QString name = QStringLiteral("cut.") + ExtensionOf(QLatin1StringView(c.file));
        for (const qsizetype n : {good.size() / 2, good.size() - c.lastPixelsFromEnd}) {
            EXPECT_THROW(DecodePictureFile(WriteFile(dir, name, good.left(n))), EInvalidGraphic)
                << c.file << " cut at " << n;
        }
    }
    // Headers that claim no pixels, or rows shorter than the picture.
    QByteArray pcx = VariantBytes("one-bit.pcx");
    pcx[66] = 1;  // one byte a row for 13 pixels
    QByteArray tga = VariantBytes("greyalpha-raw-top.tga");
    tga[12] = tga[13] = 0;  // no columns
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("short-rows.pcx"), pcx},
                                      std::pair{QStringLiteral("empty.tga"), tga}})
        EXPECT_THROW(DecodePictureFile(WriteFile(dir, name, bytes)), EInvalidGraphic)
            << name.toStdString();
}

// Stray bytes are passed over; a file that holds no image data for them to
// be passed over to is still no picture.
TEST(Variants, JpegWithStrayBytesButNoScanIsInvalid)
{
    const QByteArray stray = VariantBytes("stray-before-dht.jpg");
    const qsizetype scan = stray.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    EXPECT_THROW(DecodeJpegData(stray.left(scan)), EInvalidGraphic);
    const qsizetype scanData = scan + 2 + (uchar(stray[scan + 2]) << 8 | uchar(stray[scan + 3]));
    EXPECT_THROW(DecodeJpegData(stray.left(scanData)), EInvalidGraphic);
    // The rows that arrived, in a picture of the full size.
    EXPECT_EQ(DecodeJpegData(stray.left(scanData + 40)).image.size(),
              DecodeJpegData(stray).image.size());
}

}  // namespace
}  // namespace moravel
