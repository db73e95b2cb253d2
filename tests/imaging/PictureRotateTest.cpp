/*
 * Turns small pictures with RotatePicture and compares each result with a source lookup written
 * out here. Expected names the source pixel for one target pixel of a quarter or half turn, and
 * ExpectTurned applies it to the whole target after checking the size. A slanted angle has no such
 * exact mapping, so its test checks the bounding box, chosen pixels and the set of colours
 * instead.
 */
#include "imaging/PictureRotate.h"

#include "FixturePattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace moravel {
namespace {

using fixtures::PatternKind;

// A 7 x 5 picture whose pixels all differ.
QImage Pattern(QImage::Format format = QImage::Format_RGB32)
{
    // Tests compare with this converted picture, so what a format such as Grayscale8 loses is
    // already gone from the source.
    return fixtures::PatternImage(PatternKind::Color).convertToFormat(format);
}

enum class Expect { Same, CounterClockwise, Half, Clockwise };

// Where each target pixel must come from, written out pixel by pixel.
QRgb Expected(const QImage& src, Expect e, int x, int y)
{
    const int w = src.width(), h = src.height();
    switch (e) {
    case Expect::CounterClockwise:
        // For the 7 x 5 picture the target is 5 x 7: (0,0) reads source (6,0), the top-right
        // corner, and (0,6) reads source (0,0).
        return src.pixel(w - 1 - y, x);
    case Expect::Clockwise:
        // In the 5 x 7 target, (0,0) reads source (0,4), the bottom-left corner, and (4,0) reads
        // source (0,0).
        return src.pixel(y, h - 1 - x);
    case Expect::Half:
        return src.pixel(w - 1 - x, h - 1 - y);
    case Expect::Same:
    default:
        return src.pixel(x, y);
    }
}

void ExpectTurned(const QImage& src, const QImage& dst, Expect e, const char* what)
{
    const bool swap = e == Expect::CounterClockwise || e == Expect::Clockwise;
    // The size goes first: the loops follow dst, so a wrong size would read outside src. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(dst.size(), swap ? src.size().transposed() : src.size()) << what;
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x)
            ASSERT_EQ(dst.pixel(x, y), Expected(src, e, x, y)) << what << " at " << x << "," << y;
}

TEST(RotatePicture, QuarterTurnsMovePixelsExactly)
{
    const QImage src = Pattern();
    // Angles outside one turn wrap by 360: -270 + 360 and 450 - 360 are both 90, and -720 is two
    // whole turns back.
    const struct {
        double angle;
        Expect expect;
    } cases[] = {
        {90, Expect::CounterClockwise},
        {-270, Expect::CounterClockwise},
        {450, Expect::CounterClockwise},
        {270, Expect::Clockwise},
        {-90, Expect::Clockwise},
        {180, Expect::Half},
        {-180, Expect::Half},
        {0, Expect::Same},
        {360, Expect::Same},
        {-720, Expect::Same},
    };
    for (const auto& c : cases) {
        const QImage dst = RotatePicture(src, c.angle, Qt::green);
        ExpectTurned(src, dst, c.expect, std::to_string(c.angle).c_str());
        EXPECT_EQ(dst.format(), src.format());
    }
}

TEST(RotatePicture, NinetyIsCounterClockwise)
{
    // The top-right corner goes to the top left, as on screen.
    const QImage src = Pattern();
    // Checks the direction by corners alone, without Expected, so a sign mistake shared by
    // Expected and the rotation would still show.
    const QImage ccw = RotatePicture(src, 90, Qt::black);
    EXPECT_EQ(ccw.pixel(0, 0), src.pixel(src.width() - 1, 0));
    EXPECT_EQ(ccw.pixel(0, ccw.height() - 1), src.pixel(0, 0));
    const QImage cw = RotatePicture(src, 270, Qt::black);
    EXPECT_EQ(cw.pixel(0, 0), src.pixel(0, src.height() - 1));
    EXPECT_EQ(cw.pixel(cw.width() - 1, 0), src.pixel(0, 0));
}

TEST(RotatePicture, FourTurnsRestoreThePicture)
{
    // Sizes around the internal tile size, with odd and prime sides.
    for (const QSize size : {QSize(1, 1), QSize(1, 9), QSize(63, 65), QSize(131, 67)}) {
        QImage src(size, QImage::Format_RGB32);
        // The sides are all below 256, so red holds x and green holds y, and a pixel landing in
        // the wrong place differs in colour.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                src.setPixel(x, y, qRgb(x & 255, y & 255, (x * 7 + y * 13) & 255));
        for (double angle : {90.0, 270.0}) {
            QImage turned = src;
            for (int i = 0; i < 4; ++i) {
                const QImage next = RotatePicture(turned, angle, Qt::black);
                // Four turns in the wrong direction, or four that do nothing, would restore the
                // picture too, so the first turn is compared pixel by pixel.
                if (i == 0)
                    ExpectTurned(turned,
                                 next,
                                 angle == 90 ? Expect::CounterClockwise : Expect::Clockwise,
                                 "first");
                turned = next;
            }
            EXPECT_EQ(turned, src) << size.width() << "x" << size.height() << " by " << angle;
        }
    }
}

TEST(RotatePicture, QuarterTurnsKeepEveryPixelFormat)
{
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied,
                                        QImage::Format_ARGB32,
                                        QImage::Format_RGB888,
                                        QImage::Format_RGB16,
                                        QImage::Format_Grayscale8,
                                        QImage::Format_RGBA64,
                                        QImage::Format_Indexed8}) {
        const QImage src = Pattern(format);
        const QImage dst = RotatePicture(src, 90, Qt::black);
        EXPECT_EQ(dst.format(), format);
        EXPECT_EQ(dst.colorTable(), src.colorTable());
        ExpectTurned(src, dst, Expect::CounterClockwise, "format");
    }
    // One-bit pictures come back as 32-bit with the same colours.
    const QImage mono = fixtures::PatternImage(PatternKind::Mono)
                            .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const QImage turned = RotatePicture(mono, 270, Qt::black);
    EXPECT_EQ(turned.depth(), 32);
    ExpectTurned(mono, turned, Expect::Clockwise, "mono");
}

TEST(RotatePicture, OtherAnglesFillTheCornersWithoutBlending)
{
    QImage src(40, 20, QImage::Format_RGB32);
    src.fill(qRgb(200, 10, 10));
    src.setPixel(20, 10, qRgb(1, 2, 3));  // the pixel at the centre
    const QColor fill(0, 0, 255);
    const QImage dst = RotatePicture(src, 45, fill);
    // Bounding box of the turned 40 x 20: (40 + 20) / sqrt(2) = 42.4.
    EXPECT_EQ(dst.size(), QSize(43, 43));
    EXPECT_EQ(dst.format(), QImage::Format_RGB32);
    EXPECT_EQ(dst.pixel(0, 0), fill.rgb());
    EXPECT_EQ(dst.pixel(42, 42), fill.rgb());
    // The middle of a 43 x 43 target is (21.5, 21.5), the centre of pixel (21,21). It maps back to
    // (20, 10), the middle of the source, where the marked pixel begins.
    EXPECT_EQ(dst.pixel(21, 21), qRgb(1, 2, 3));
    // Nearest pixels only: every pixel is the source colour, the centre's
    // colour or the fill, never a blend.
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x) {
            const QRgb p = dst.pixel(x, y);
            ASSERT_TRUE(p == qRgb(200, 10, 10) || p == qRgb(1, 2, 3) || p == fill.rgb())
                << x << "," << y;
        }
    // Counter-clockwise: a source wider than high, turned by 30 degrees,
    // raises its right end; the top row's right end is then covered while its
    // left end is fill.
    const QImage tilted = RotatePicture(src, 30, fill);
    // Width 40 cos 30 + 20 sin 30 = 44.6 and height 40 sin 30 + 20 cos 30 = 37.3, both rounded up.
    EXPECT_EQ(tilted.size(), QSize(45, 38));
    // Row 12 lies above the middle, and the probes at x = 37 and x = 7 mirror each other, so a
    // clockwise turn would swap their colours.
    const int y = tilted.height() / 3;
    EXPECT_EQ(tilted.pixel(tilted.width() - 8, y), qRgb(200, 10, 10));
    EXPECT_EQ(tilted.pixel(7, y), fill.rgb());
}

TEST(RotatePicture, NullPictureAndNonFiniteAngleChangeNothing)
{
    EXPECT_TRUE(RotatePicture(QImage(), 90, Qt::black).isNull());
    const QImage src = Pattern();
    // No turn can be derived from NaN or infinity, so the source must come back; QImage's ==
    // compares contents here, not identity.
    EXPECT_EQ(RotatePicture(src, std::numeric_limits<double>::quiet_NaN(), Qt::black), src);
    EXPECT_EQ(RotatePicture(src, std::numeric_limits<double>::infinity(), Qt::black), src);
}

}  // namespace
}  // namespace moravel
