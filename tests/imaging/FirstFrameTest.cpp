// First frames of the formats moravel-decode reads, from files each format's
// own programs write at test time (heif-enc with its thumbnail, avifenc,
// cwebp, cjxl, tests/fixtures/pictures/make_dng.py with a preview), against
// the same programs' full decodes (heif-convert, dwebp, djxl; the preview
// JPEG itself) scaled down by ImageMagick: the size covers the view, the
// pixels match within a lossy codec's few levels, a rotated and mirrored
// HEIC's thumbnail stands as heif-convert shows the full picture, files
// without a first frame give none, and cut files never crash the helper.
#include "imaging/FirstFrame.h"
#include "FixtureFiles.h"
#include "imaging/IsolatedDecoder.h"
#include "imaging/PictureCodecs.h"

#include "sys/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace moravel {
namespace {

using fixtures::Fixture;

// Runs a program, failing the test when it does not succeed.
void RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(120'000)) << program.toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << program.toStdString();
    ASSERT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAll().toStdString();
}

int ChannelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Every pixel within `tolerance`, except those within `margin` pixels of a
// place where the reference changes by more than it (the quarters' edges,
// which each scaler and codec smears its own way).
void ExpectClose(const QImage& actual, const QImage& expected, int tolerance, int margin,
                 const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    const auto nearEdge = [&](int x, int y) {
        for (int dy = -margin; dy <= margin; ++dy)
            for (int dx = -margin; dx <= margin; ++dx) {
                const int nx = std::clamp(x + dx, 0, expected.width() - 1);
                const int ny = std::clamp(y + dy, 0, expected.height() - 1);
                if (ChannelDistance(expected.pixel(nx, ny), expected.pixel(x, y)) > tolerance)
                    return true;
            }
        return false;
    };
    int compared = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            if (nearEdge(x, y))
                continue;
            ++compared;
            ASSERT_LE(ChannelDistance(actual.pixel(x, y), expected.pixel(x, y)), tolerance)
                << what << " at " << x << "," << y << ": " << std::hex << actual.pixel(x, y)
                << " instead of " << expected.pixel(x, y);
        }
    // Most of each quarter is compared.
    EXPECT_GT(compared, expected.width() * expected.height() / 2) << what;
}

class FirstFrameTest : public ::testing::Test {
protected:
    // Each test fails, rather than being skipped, when the files could not
    // be made.
    void SetUp() override { ASSERT_TRUE(fMade) << "the first-frame files could not be made"; }

    static void SetUpTestSuite()
    {
        MakeFiles();
        fMade = !::testing::Test::HasFatalFailure();
    }
    static void MakeFiles()
    {
        fDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(fDir->isValid());
        // The quarters (red, green, blue, grey) at 640 x 480, 8 bits.
        const QString source = In("source.png");
        RunTool("convert",
                {Fixture("quarters.png"),
                 "-filter",
                 "point",
                 "-resize",
                 "640x480!",
                 "-depth",
                 "8",
                 "PNG24:" + source});
        RunTool("heif-enc", {"-q", "90", "-t", "160", source, "-o", In("thumb.heic")});
        RunTool("heif-enc", {"-q", "90", source, "-o", In("plain.heic")});
        // The primary item turned a quarter anticlockwise, then mirrored
        // left to right; its thumbnail left without either.
        RunTool("/usr/bin/python3",
                {"-c",
                 "import sys; sys.path.insert(0, sys.argv[1]); import make_transformed_heic as m; "
                 "open(sys.argv[3], 'wb').write(m.with_transforms(open(sys.argv[2], 'rb').read(), "
                 "[(b'irot', 1), (b'imir', 1)]))",
                 QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures"),
                 In("thumb.heic"),
                 In("turned.heic")});
        RunTool("avifenc", {source, In("plain.avif")});
        RunTool("cwebp", {"-quiet", "-q", "90", source, "-o", In("photo.webp")});
        RunTool("cjxl", {"--quiet", source, In("lossy.jxl")});
        RunTool("cjxl", {"--quiet", "-d", "0", source, In("lossless.jxl")});
        // A raw file with the camera's full-size JPEG of it, on its side.
        RunTool("convert", {source, "-quality", "95", In("preview.jpg")});
        RunTool("/usr/bin/python3",
                {QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/make_dng.py"),
                 "--size",
                 "640x480",
                 "--orientation",
                 "6",
                 "--preview",
                 In("preview.jpg"),
                 In("camera.dng")});
        // The full pictures as the formats' own programs decode them.
        RunTool("heif-convert", {In("thumb.heic"), In("thumb-full.png")});
        RunTool("heif-convert", {In("turned.heic"), In("turned-full.png")});
        RunTool("dwebp", {"-quiet", In("photo.webp"), "-o", In("photo-full.png")});
        RunTool("djxl", {In("lossy.jxl"), In("lossy-full.png")});
    }
    static void TearDownTestSuite() { fDir.reset(); }

    static QString In(const char* name) { return fDir->filePath(QString::fromLatin1(name)); }

    // ImageMagick's downscale of `full` to `size`.
    static QImage Downscaled(const QString& full, QSize size)
    {
        const QString out = fDir->filePath(QStringLiteral("reference-%1x%2-%3.png")
                                               .arg(size.width())
                                               .arg(size.height())
                                               .arg(QFileInfo(full).baseName()));
        RunTool("convert",
                {full,
                 "-resize",
                 QStringLiteral("%1x%2!").arg(size.width()).arg(size.height()),
                 "PNG24:" + out});
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    }

    static std::unique_ptr<QTemporaryDir> fDir;
    static bool fMade;
};

std::unique_ptr<QTemporaryDir> FirstFrameTest::fDir;
bool FirstFrameTest::fMade = false;

// Each format's first frame for a view of 150 x 150: the smallest that
// covers the picture fitted into it (150 x 113 for 640 x 480, either way up
// for the formats the viewer turns by their orientation), or the thumbnail
// the file holds.
TEST_F(FirstFrameTest, EachFormatsFirstFrameCoversTheViewAndMatchesItsFullDecodeScaledDown)
{
    const struct {
        const char* file;
        QSize frame;
        QSize full;
        int orientation;
        const char* reference;  // the full decode, scaled down to the frame
        int tolerance;
        int margin;  // about the quarters' edges
    } cases[] = {
        {"thumb.heic", QSize(160, 120), QSize(640, 480), 1, "thumb-full.png", 10, 3},
        {"turned.heic", QSize(120, 160), QSize(480, 640), 1, "turned-full.png", 10, 3},
        {"photo.webp", QSize(151, 113), QSize(640, 480), 1, "photo-full.png", 10, 3},
        // JPEG XL's rings on flat colours reach about 20, in djxl's too; its
        // 1:8 pass, upsampled, blurs the edges over two of its blocks.
        {"lossy.jxl", QSize(151, 113), QSize(640, 480), 1, "lossy-full.png", 20, 6},
        // 1/4 of the preview: 160 x 120 covers 150 x 113 turned or not.
        {"camera.dng", QSize(160, 120), QSize(640, 480), 6, "preview.jpg", 10, 3},
    };
    for (const auto& c : cases) {
        const std::optional<TFirstFrame> frame =
            DecodeFirstFrame(In(c.file), QSize(150, 150), true);
        ASSERT_TRUE(frame) << c.file;
        EXPECT_EQ(frame->decoded.image.size(), c.frame) << c.file;
        EXPECT_EQ(frame->fullSize, c.full) << c.file;
        EXPECT_EQ(frame->decoded.exifOrientation, c.orientation) << c.file;
        ExpectClose(frame->decoded.image,
                    Downscaled(In(c.reference), c.frame),
                    c.tolerance,
                    c.margin,
                    c.file);
    }
    // A preview smaller than the developed picture: the whole picture is the
    // developed one (64 x 48), the preview decoded at 1/2 for a view of 8 x 6.
    const std::optional<TFirstFrame> small =
        DecodeFirstFrame(Fixture("raw-small-preview.dng"), QSize(8, 6), true);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->decoded.image.size(), QSize(8, 6));
    EXPECT_EQ(small->fullSize, QSize(64, 48));
}

TEST_F(FirstFrameTest, FilesWithoutAQuickFirstFrameGiveNone)
{
    const struct {
        QString path;
        QSize view;
    } cases[] = {
        {In("plain.heic"), QSize(150, 150)},      // no thumbnail item
        {In("plain.avif"), QSize(150, 150)},      // avifenc writes none
        {In("lossless.jxl"), QSize(150, 150)},    // no 1:8 pass
        {In("thumb.heic"), QSize(1000, 1000)},    // fits the view whole
        {In("photo.webp"), QSize(640, 640)},      // likewise
        {Fixture("animated.webp"), QSize(8, 8)},  // the first frame is the decode
        {Fixture("raw.dng"), QSize(16, 12)},      // no preview
        // The full-size preview at its own size is what the full decode gives.
        {In("camera.dng"), QSize(600, 600)},
        {Fixture("quarters.png"), QSize(16, 12)},  // no first frame of its kind
        {In("thumb.heic"), QSize(0, 0)},
        {In("thumb.heic"), QSize(40000, 10)},  // beyond the request's limit
        {In("missing.heic"), QSize(150, 150)},
    };
    for (const auto& c : cases) {
        const std::optional<TFirstFrame> frame = DecodeFirstFrame(c.path, c.view, true);
        EXPECT_FALSE(frame) << c.path.toStdString() << " for " << c.view.width() << " x "
                            << c.view.height() << ": " << frame->decoded.image.width() << " x "
                            << frame->decoded.image.height();
    }
}

// Every cut of each file either gives a first frame no larger than the
// picture, none, or EInvalidGraphic from a helper that ended on its own.
TEST_F(FirstFrameTest, CutFilesGiveNoneOrInvalidGraphicAndNeverCrashTheHelper)
{
    for (const char* name : {"thumb.heic", "photo.webp", "lossy.jxl", "camera.dng"}) {
        QFile whole(In(name));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const char* type = HelperTypeFor(In(name));
        ASSERT_TRUE(type);
        for (int part = 1; part < 16; ++part) {
            const qsizetype length = bytes.size() * part / 16;
            const QString cut = In("cut.bin");
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes.left(length));
            out.close();
            const int fd = ::open(QFile::encodeName(cut).constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string what = std::string(name) + " cut at " + std::to_string(length);
            try {
                const std::optional<TDecodedPicture> frame =
                    DecodeIsolatedFirstFrame(fd, type, QSize(150, 150));
                if (frame) {
                    EXPECT_LE(frame->image.width(), frame->fullSize.width()) << what;
                    EXPECT_LE(frame->image.height(), frame->fullSize.height()) << what;
                }
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(std::string(e.what()).find("signal"), std::string::npos)
                    << what << ": " << e.what();
            }
            ::close(fd);
        }
    }
}

}  // namespace
}  // namespace moravel
