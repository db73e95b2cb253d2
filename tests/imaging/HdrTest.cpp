// HDR pictures as the viewer shows them, against the standards' equations
// (tests/support/HdrReference.h) applied to the codes the file holds: the
// encoder's 16-bit input where the coding is lossless, else the format's
// own decoder's output (avifdec, djxl), both made by
// tests/fixtures/pictures/hdr/make_hdr_fixtures.py. SDR pictures take the
// path they took before: none of the other fixtures says it is HDR.
#include "FixtureFiles.h"
#include "HdrReference.h"
#include "common/HdrTags.h"
#include "imaging/ColorManagement.h"
#include "imaging/PictureCodecs.h"

#include <QColorSpace>
#include <QDirIterator>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace moravel {
namespace {

using fixtures::Fixture;
using fixtures::FixtureBytes;
using reference::ECurve;

// The 16-bit samples of a PNG, read by Qt, as signal values: codes of
// `bits` bits, in the top bits of each sample (heif-convert shifts 10-bit
// codes up), or 16-bit codes.
struct TCodes {
    QImage image;
    int bits;
    int blockWidth = 1;  // a pixel of the codes stands for a block of the picture
    int blockHeight = 1;
    void At(int x, int y, double e[3]) const
    {
        x /= blockWidth;
        y /= blockHeight;
        const auto* row = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y));
        for (int c = 0; c < 3; ++c)
            e[c] = (row[x * 4 + c] >> (16 - bits)) / double((1 << bits) - 1);
    }
};

TCodes CodesOf(const char* name, int bits)
{
    QImage image(Fixture(name));
    EXPECT_EQ(image.depth(), 64) << name << " holds 16-bit samples";
    return {image.convertToFormat(QImage::Format_RGBA64), bits, 1, 1};
}

struct TFixtureCase {
    const char* file;
    const char* codes;  // the codes the file holds
    int codeBits;
    ECurve curve;
    double peak;
};

constexpr TFixtureCase kFixtures[] = {
    {"hdr/pq.png", "hdr/ramp.png", 16, ECurve::kPq, 1000},
    {"hdr/hlg.png", "hdr/ramp.png", 16, ECurve::kHlg, 1000},
    {"hdr/pq-4000.png", "hdr/ramp.png", 16, ECurve::kPq, 4000},            // cLLi
    {"hdr/pq-icc.png", "hdr/ramp.png", 16, ECurve::kPq, 1000},             // the profile's cicp tag
    {"hdr/pq-lossless.avif", "hdr/ramp.png", 16, ECurve::kPq, 1000},       // 12 bits, lossless
    {"hdr/pq-large.avif", "hdr/ramp.png", 16, ECurve::kPq, 1000},          // rows over threads
    {"hdr/pq-crop.avif", "hdr/ramp-crop.png", 16, ECurve::kPq, 1000},      // clean aperture
    {"hdr/hlg.avif", "hdr/hlg.avif.decoded.png", 10, ECurve::kHlg, 1000},  // YUV, lossy
    {"hdr/pq.jxl", "hdr/pq.jxl.decoded.png", 16, ECurve::kPq, 4000},       // intensity target
};

TEST(Hdr, FixturesMatchTheStandardsWithinALevel)
{
    for (const TFixtureCase& c : kFixtures) {
        const auto decoded = DecodePictureFile(Fixture(c.file));
        ASSERT_TRUE(decoded) << c.file;
        const QImage& image = decoded->image;
        TCodes codes = CodesOf(c.codes, c.codeBits);
        codes.blockWidth = image.width() / std::max(1, codes.image.width());
        codes.blockHeight = image.height() / std::max(1, codes.image.height());
        ASSERT_EQ(
            image.size(),
            QSize(codes.image.width() * codes.blockWidth, codes.image.height() * codes.blockHeight))
            << c.file;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << c.file;
        EXPECT_TRUE(decoded->iccProfile.isEmpty()) << c.file;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                double e[3];
                codes.At(x, y, e);
                int expected[3];
                reference::ToSrgbLevels(c.curve, e, c.peak, expected);
                const QRgb p = image.pixel(x, y);
                const int actual[3] = {qRed(p), qGreen(p), qBlue(p)};
                for (int i = 0; i < 3; ++i) {
                    ASSERT_LE(std::abs(actual[i] - expected[i]), 1)
                        << c.file << " at " << x << "," << y << " channel " << i;
                }
            }
    }
}

// A JPEG, TIFF or any other picture whose profile's cicp tag says PQ: its
// 8-bit pixels are tone-mapped where the colours are converted.
TEST(Hdr, EightBitPicturesWithAPqProfileAreToneMappedToo)
{
    TDecodedPicture picture;
    picture.image = QImage(256, 3, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        picture.image.setPixel(x, 0, qRgb(x, x, x));
        picture.image.setPixel(x, 1, qRgb(x, x / 2, 0));
        picture.image.setPixel(x, 2, qRgb(0, 255 - x, x));
    }
    const QImage original = picture.image;
    picture.iccProfile = FixtureBytes("hdr/pq-cicp.icc");
    const TColorManager srgbDisplay;
    srgbDisplay.ToDisplay(picture);
    EXPECT_TRUE(picture.iccProfile.isEmpty());
    ASSERT_EQ(picture.image.size(), original.size());
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) {
            const QRgb in = original.pixel(x, y);
            const double e[3] = {qRed(in) / 255.0, qGreen(in) / 255.0, qBlue(in) / 255.0};
            int expected[3];
            reference::ToSrgbLevels(ECurve::kPq, e, 1000, expected);
            const QRgb p = picture.image.pixel(x, y);
            EXPECT_LE(std::abs(qRed(p) - expected[0]), 1) << x << "," << y;
            EXPECT_LE(std::abs(qGreen(p) - expected[1]), 1) << x << "," << y;
            EXPECT_LE(std::abs(qBlue(p) - expected[2]), 1) << x << "," << y;
        }
}

// Every other fixture is SDR by every sign the viewer reads, so it decodes
// as it did before HDR was known: the PNG chunks, the profiles that JPEGs,
// PNGs and TIFFs embed and the profiles of the colour fixtures.
TEST(Hdr, NoOtherFixtureSaysItIsHdr)
{
    int looked = 0;
    QDirIterator files(Fixture(""), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QLatin1String("/pictures/hdr/")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        const auto size = std::size_t(bytes.size());
        EXPECT_FALSE(hdr::PngHdrSignal(data, size).IsHdr()) << path.toStdString();
        EXPECT_FALSE(hdr::IccHdrSignal(data, size).IsHdr()) << path.toStdString();
        const QByteArray jpegProfile = JpegIccProfile(data, size);
        EXPECT_FALSE(hdr::IccHdrSignal(reinterpret_cast<const unsigned char*>(jpegProfile.data()),
                                       std::size_t(jpegProfile.size()))
                         .IsHdr())
            << path.toStdString();
        const bool qtReads = path.endsWith(QLatin1String(".png")) ||
                             path.endsWith(QLatin1String(".tif")) ||
                             path.endsWith(QLatin1String(".jpg"));
        const QByteArray qtProfile = qtReads && !path.contains(QLatin1String("huge"))
                                         ? QImage(path).colorSpace().iccProfile()
                                         : QByteArray();
        EXPECT_FALSE(hdr::IccHdrSignal(reinterpret_cast<const unsigned char*>(qtProfile.data()),
                                       std::size_t(qtProfile.size()))
                         .IsHdr())
            << path.toStdString();
        ++looked;
    }
    EXPECT_GT(looked, 0);
}

// A 16-bit PNG without a cICP chunk is SDR: Qt's 16 to 8 bits as before.
TEST(Hdr, SixteenBitSdrPngIsLeftToQt)
{
    const auto decoded = DecodePictureFile(Fixture("hdr/ramp.png"));
    ASSERT_TRUE(decoded);
    const QImage qt = QImage(Fixture("hdr/ramp.png")).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(decoded->image, qt);
}

}  // namespace
}  // namespace moravel
