/*
 * Checks picture writing by saving images into a temporary folder and decoding them again, so a
 * round trip depends on both the writer and the decoder. Pixels are compared by their worst
 * channel difference against a tolerance set for each format. A second test tells two kinds of
 * failure apart: a name with no writer returns false, while a file that cannot be created throws.
 */
#include "platform/PictureWriters.h"

#include "FixturePattern.h"
#include "platform/Errors.h"
#include "platform/PictureCodecs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace moravel {
namespace {

using fixtures::PatternKind;

// The result is the largest difference among the four channels, not their sum: qRgb(40, 160, 220)
// against qRgb(43, 158, 220) gives 3.
int ChannelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

TEST(PictureWriters, WritersRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage pattern = fixtures::PatternImage(PatternKind::Colour);
    // JPEG is lossy and subsamples colour: one flat colour comes back close.
    QImage flat(16, 16, QImage::Format_RGB32);
    flat.fill(qRgb(40, 160, 220));
    const struct {
        const char* name;
        // Refers to pattern or flat above, which outlive the array.
        const QImage& image;
        int tolerance;
    } cases[] = {{"out.png", pattern, 0},
                 {"out.BMP", pattern, 0},
                 {"out.tif", pattern, 0},
                 {"out.ppm", pattern, 0},
                 {"out.jpg", flat, 6}};
    for (const auto& c : cases) {
        const QString path = dir.filePath(QLatin1StringView(c.name));
        ASSERT_TRUE(HasWriterFor(path));
        ASSERT_TRUE(WritePictureFile(path, c.image)) << c.name;
        const auto back = DecodePictureFile(path);
        ASSERT_TRUE(back.has_value()) << c.name;
        // pixel() needs coordinates inside the image, so the sizes must agree before the loops
        // walk both images.
        ASSERT_EQ(back->image.size(), c.image.size());
        int worst = 0;
        for (int y = 0; y < c.image.height(); ++y)
            for (int x = 0; x < c.image.width(); ++x)
                worst =
                    std::max(worst, ChannelDistance(back->image.pixel(x, y), c.image.pixel(x, y)));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

TEST(PictureWriters, WriterErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage pattern = fixtures::PatternImage(PatternKind::Colour);
    const QString unknown = dir.filePath(QStringLiteral("copy.xyz"));
    EXPECT_FALSE(HasWriterFor(unknown));
    EXPECT_FALSE(WritePictureFile(unknown, pattern));
    EXPECT_FALSE(QFile::exists(unknown));

    const QString nowhere = dir.filePath(QStringLiteral("missing/copy.png"));
    // A try block rather than EXPECT_THROW, because the message and the error code are checked
    // too.
    try {
        WritePictureFile(nowhere, pattern);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const EOSError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + nowhere.toStdString());
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
}

}  // namespace
}  // namespace moravel
