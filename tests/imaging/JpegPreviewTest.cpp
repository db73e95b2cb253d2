#include "imaging/JpegPreview.h"
#include "FixtureFiles.h"

#include "imaging/PictureCodecs.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace moravel {
namespace {

using fixtures::Fixture;
using fixtures::FixtureBytes;

// The scaled fixtures (made by make_scaled_fixtures.py) are 203 x 121.
constexpr QSize kScaledSource(203, 121);

TEST(JpegPreview, ScaleIsTheSmallestThatCoversTheFittedPicture)
{
    struct TCase {
        QSize picture;
        QSize view;
        int denominator;
    };
    const TCase cases[] = {
        // 24 megapixels in the viewer's window (fitted 1114 x 743: 1/8 is
        // 750 x 500), a 1080p and a 4K screen (fitted 3240 x 2160: even 1/2
        // falls short).
        {{6000, 4000}, {1114, 944}, 4},
        {{6000, 4000}, {1920, 1080}, 2},
        {{6000, 4000}, {3840, 2160}, 1},
        {{6000, 4000}, {700, 400}, 8},
        // Exactly 1/8 of the view, and a pixel more than 1/8 gives in either
        // direction.
        {{800, 600}, {100, 75}, 8},
        {{800, 600}, {101, 76}, 4},
        {{800, 600}, {100, 76}, 8},  // fitted by the width: 100 x 75
        // Odd sides: 1/8 of 801 is 101 pixels (rounded up), which covers 100.
        {{801, 601}, {100, 75}, 8},
        {{799, 599}, {100, 75}, 8},
        // Twice the view: 1/2 is the view itself.
        {{2228, 1888}, {1114, 944}, 2},
        // Pictures the view shows at their size or larger: no preview.
        {{1114, 944}, {1114, 944}, 1},
        {{100, 80}, {1114, 944}, 1},
        {{6000, 4000}, {0, 0}, 1},
        {{0, 0}, {1114, 944}, 1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PreviewDenominator(c.picture, c.view), c.denominator)
            << c.picture.width() << "x" << c.picture.height() << " in " << c.view.width() << "x"
            << c.view.height();
}

// The largest and the mean channel difference of two pictures of one size.
struct TDifference {
    int largest = 0;
    double mean = 0;
};

TDifference Compare(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    TDifference d;
    long long sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (const int shift : {0, 8, 16}) {
                const int e =
                    std::abs(int((p[col] >> shift) & 0xff) - int((q[col] >> shift) & 0xff));
                d.largest = std::max(d.largest, e);
                sum += e;
            }
        }
    }
    d.mean = double(sum) / (3.0 * x.width() * x.height());
    return d;
}

TEST(JpegPreview, PixelsMatchPillowsDraftDecode)
{
    for (const char* file : {"photo-420.jpg", "photo-444.jpg", "photo-progressive.jpg"}) {
        for (const int denominator : {2, 4, 8}) {
            SCOPED_TRACE(std::string(file) + " at 1/" + std::to_string(denominator));
            const QString path = Fixture("scaled/") + QLatin1StringView(file);
            // A view of 1/denominator of the picture asks for exactly that scale.
            const QSize view = kScaledSource / denominator;
            const std::optional<TJpegPreview> preview = DecodeJpegPreview(path, view, false);
            ASSERT_TRUE(preview.has_value());
            EXPECT_EQ(preview->denominator, denominator);
            EXPECT_EQ(preview->fullSize, kScaledSource);
            const QImage expected(path + QLatin1Char('.') + QString::number(denominator) +
                                  QStringLiteral(".ppm"));
            ASSERT_FALSE(expected.isNull());
            const QImage& image = preview->decoded.image;
            ASSERT_EQ(image.size(), expected.size());
            EXPECT_EQ(image.format(), QImage::Format_RGB32);
            // Both are libjpeg's accurate integer DCT at the same scale (equal
            // here); another build of the library may round a step apart.
            const TDifference d = Compare(image, expected);
            EXPECT_LE(d.largest, 1);
            EXPECT_LT(d.mean, 0.5);
        }
    }
}

TEST(JpegPreview, ReportsTheFilesOrientationAndFitsTheUprightPicture)
{
    // photo-420.jpg says orientation 6: upright it stands 121 x 203. In a
    // 40 x 24 view that shows 14 x 24 of it, which 1/8 (26 x 16) covers; as
    // stored it would show 40 x 24, which needs 1/4.
    const QString turned = Fixture("scaled/photo-420.jpg");
    const std::optional<TJpegPreview> upright = DecodeJpegPreview(turned, QSize(40, 24), true);
    ASSERT_TRUE(upright.has_value());
    EXPECT_EQ(upright->decoded.exifOrientation, 6);
    EXPECT_EQ(upright->denominator, 8);
    EXPECT_EQ(upright->decoded.image.size(), QSize(26, 16));  // never turned itself
    const std::optional<TJpegPreview> stored = DecodeJpegPreview(turned, QSize(40, 24), false);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->denominator, 4);
    // Without an orientation, upright changes nothing.
    const std::optional<TJpegPreview> plain =
        DecodeJpegPreview(Fixture("scaled/photo-444.jpg"), QSize(40, 24), true);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->decoded.exifOrientation, 1);
    EXPECT_EQ(plain->denominator, 4);
}

// The full decode averaged over denominator x denominator blocks (the last
// ones cut at the picture's edge): what a scaled decode approximates.
QImage BlockMeans(const QImage& full, int denominator)
{
    const int w = (full.width() + denominator - 1) / denominator;
    const int h = (full.height() + denominator - 1) / denominator;
    QImage out(w, h, QImage::Format_RGB32);
    for (int by = 0; by < h; ++by) {
        for (int bx = 0; bx < w; ++bx) {
            int sum[3] = {}, n = 0;
            for (int y = by * denominator; y < std::min(full.height(), (by + 1) * denominator); ++y)
                for (int x = bx * denominator; x < std::min(full.width(), (bx + 1) * denominator);
                     ++x, ++n) {
                    const QRgb p = full.pixel(x, y);
                    sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p);
                }
            out.setPixel(
                bx, by, qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n));
        }
    }
    return out;
}

TEST(JpegPreview, ColoursAreManagedAsTheFullDecodeManagesThem)
{
    // A red whose profile makes it the display's green, Adobe RGB patches,
    // and an inverted CMYK picture: the preview against the full decode.
    struct TCase {
        const char* file;
        QSize view;
        int denominator;
    };
    for (const TCase& c : {TCase{"color/swapped-red.jpg", {1, 1}, 8},
                           TCase{"color/adobe-rgb.jpg", {5, 1}, 8},
                           TCase{"red-blue-cmyk.jpg", {8, 8}, 2},
                           TCase{"red-blue.jpg", {4, 4}, 4}}) {
        SCOPED_TRACE(c.file);
        const std::optional<TJpegPreview> preview =
            DecodeJpegPreview(Fixture(c.file), c.view, false);
        ASSERT_TRUE(preview.has_value());
        ASSERT_EQ(preview->denominator, c.denominator);
        EXPECT_TRUE(preview->decoded.iccProfile.isEmpty());  // converted, as the full decode's
        const std::optional<TDecodedPicture> full = DecodePictureFile(Fixture(c.file));
        ASSERT_TRUE(full.has_value());
        const QImage expected = BlockMeans(full->image, c.denominator);
        ASSERT_EQ(preview->decoded.image.size(), expected.size());
        EXPECT_LE(Compare(preview->decoded.image, expected).largest, 12);
    }
    // Colours left for later (a decode begun before the application object)
    // come out the same once converted.
    for (const char* file : {"color/swapped-red.jpg", "red-blue-cmyk.jpg"}) {
        SCOPED_TRACE(file);
        std::optional<TJpegPreview> later =
            DecodeJpegPreview(Fixture(file), {1, 1}, false, TPreviewColours::Later);
        const std::optional<TJpegPreview> now = DecodeJpegPreview(Fixture(file), {1, 1}, false);
        ASSERT_TRUE(later && now);
        EXPECT_EQ(later->cmyk, QByteArray(file).contains("cmyk"));
        PreviewToDisplay(*later);
        EXPECT_FALSE(later->cmyk);
        EXPECT_EQ(later->decoded.image, now->decoded.image);
        EXPECT_EQ(later->decoded.iccProfile, now->decoded.iccProfile);
    }
    // The swapped red really came out green: the profile was applied.
    const QRgb green = DecodeJpegPreview(Fixture("color/swapped-red.jpg"), {1, 1}, false)
                           ->decoded.image.pixel(0, 0);
    EXPECT_GT(qGreen(green), 200);
    EXPECT_LT(qRed(green), 60);
}

TEST(JpegPreview, FilesTheFullDecodeRefusesGiveNoPreviewAndCutOnesShowWhatIsThere)
{
    // Whatever the full decode makes of a file, the preview makes of it too:
    // no picture where it throws, the part there is where it shows one.
    for (const char* file : {"empty.jpg",
                             "cut-in-tables.jpg",
                             "cut-after-scan-header.jpg",
                             "truncated.jpg",
                             "huge.jpg",
                             "png-named.jpg",
                             "photo.jpg",
                             "photo-progressive.jpg",
                             "orient-cut-segment.jpg"}) {
        SCOPED_TRACE(file);
        bool fullDecodes = true;
        QSize fullSize;
        try {
            fullSize = DecodePictureFile(Fixture(file))->image.size();
        } catch (...) {
            fullDecodes = false;
        }
        // A view of 1/8 of the full size, or any small view for a refused file.
        const QSize view = fullDecodes ? fullSize / 8 : QSize(4, 4);
        const std::optional<TJpegPreview> preview = DecodeJpegPreview(Fixture(file), view, true);
        EXPECT_EQ(preview.has_value(), fullDecodes && !view.isEmpty());
        if (preview) {
            EXPECT_EQ(preview->fullSize, fullSize);
        }
    }
    // No JPEG by its name, a missing file, a folder: none.
    for (const QString& path : {Fixture("pattern.png"),
                                Fixture("no-such-picture.jpg"),
                                QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/scaled.jpg"),
                                QString()})
        EXPECT_FALSE(DecodeJpegPreview(path, QSize(4, 4), true).has_value()) << path.toStdString();
}

TEST(JpegPreview, EveryCutOfAFileStaysInsideItsBytes)
{
    // Each prefix of a real file as its own heap block, so a read past the
    // end meets the sanitizer: the decode gives a picture of the scaled
    // size or none, never anything else.
    const QByteArray whole = FixtureBytes("scaled/photo-progressive.jpg");
    ASSERT_FALSE(whole.isEmpty());
    for (qsizetype cut = 0; cut <= whole.size(); cut += cut < 400 ? 7 : 211) {
        const QByteArray part(whole.constData(), cut);
        const std::optional<TJpegPreview> preview =
            DecodeJpegPreviewData(part.constData(), std::size_t(part.size()), QSize(25, 15), false);
        if (preview) {
            EXPECT_EQ(preview->decoded.image.size(), QSize(26, 16)) << cut;
        }
    }
    // Bytes that only start like a JPEG.
    QByteArray noise("\xff\xd8\xff\xc0\x00\x11\x08\x7f\xff\x7f\xff\x03", 12);
    noise.append(4000, '\x5a');
    EXPECT_FALSE(
        DecodeJpegPreviewData(noise.constData(), std::size_t(noise.size()), QSize(4, 4), false));
    EXPECT_FALSE(DecodeJpegPreviewData(nullptr, 0, QSize(4, 4), false));
}

}  // namespace
}  // namespace moravel
