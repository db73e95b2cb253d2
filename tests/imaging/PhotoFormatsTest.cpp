// HEIF, HEIC, AVIF, JPEG XL, WebP and camera raw files, decoded in
// moravel-decode. The fixtures come from each format's own encoder (see
// tests/fixtures/pictures/make_modern_fixtures.sh); the raw ones are checked
// against what LibRaw's dcraw_emu develops from them and what ImageMagick
// decodes from their previews.
#include "FixtureFiles.h"
#include "imaging/IsolatedDecoder.h"
#include "imaging/PictureCodecs.h"

#include "FixturePattern.h"
#include "decode/DecodeProtocol.h"
#include "sys/Errors.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {
namespace {

using ::testing::HasSubstr;

using fixtures::Fixture;
using fixtures::FixtureBytes;

// A fixture read by Qt's own reader (PNG, PPM), as the reference.
QImage Reference(const char* name, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(Fixture(name));
    EXPECT_FALSE(image.isNull()) << name;
    return image.convertToFormat(format);
}

TDecodedPicture Decode(const char* name)
{
    auto decoded = DecodePictureFile(Fixture(name));
    if (!decoded)
        throw std::runtime_error(std::string("no decoder for ") + name);
    return std::move(*decoded);
}

int ChannelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// Every pixel within `tolerance` in each channel, except those within
// `margin` pixels of a line where the reference changes colour (where lossy
// codecs smear edges).
void ExpectClose(const QImage& actual, const QImage& expected, int tolerance, const char* what,
                 int margin = 0)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    const auto nearEdge = [&](int x, int y) {
        for (int dy = -margin; dy <= margin; ++dy)
            for (int dx = -margin; dx <= margin; ++dx) {
                const int nx = std::clamp(x + dx, 0, expected.width() - 1);
                const int ny = std::clamp(y + dy, 0, expected.height() - 1);
                if (expected.pixel(nx, ny) != expected.pixel(x, y))
                    return true;
            }
        return false;
    };
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            if (margin > 0 && nearEdge(x, y))
                continue;
            const int d = ChannelDistance(actual.pixel(x, y), expected.pixel(x, y));
            ASSERT_LE(d, tolerance) << what << " at " << x << "," << y << ": " << std::hex
                                    << actual.pixel(x, y) << " instead of " << expected.pixel(x, y);
        }
}

// ---------------------------------------------------------------------------

// Lossless files must come back as the pattern; HEIC's lossless mode in
// Debian 12's heif-enc is off by up to 2 (heif-convert gives the same).
TEST(PhotoFormats, LosslessFilesDecodeToThePattern)
{
    const QImage pattern = fixtures::PatternImage(fixtures::PatternKind::Color);
    const struct {
        const char* file;
        int tolerance;
    } cases[] = {{"pattern.avif", 0}, {"pattern.jxl", 0}, {"pattern.webp", 0}, {"pattern.heic", 2}};
    for (const auto& c : cases) {
        const TDecodedPicture decoded = Decode(c.file);
        EXPECT_EQ(decoded.image.format(), QImage::Format_RGB32) << c.file;
        EXPECT_EQ(decoded.exifOrientation, 1) << c.file;
        ExpectClose(decoded.image, pattern, c.tolerance, c.file);
    }
}

// Transparency comes back premultiplied, as the viewer draws it; libwebp's
// premultiplication rounds differently from Qt's by one.
TEST(PhotoFormats, AlphaIsKeptPremultiplied)
{
    const QImage expected = Reference("pattern-alpha.png", QImage::Format_ARGB32_Premultiplied);
    ASSERT_LT(qAlpha(expected.pixel(0, 0)), 64);  // the ramp is there to be kept
    const struct {
        const char* file;
        int tolerance;
    } cases[] = {{"pattern-alpha.avif", 0},
                 {"pattern-alpha.jxl", 0},
                 {"pattern-alpha.webp", 1},
                 {"pattern-alpha.heic", 2}};
    for (const auto& c : cases) {
        const TDecodedPicture decoded = Decode(c.file);
        EXPECT_EQ(decoded.image.format(), QImage::Format_ARGB32_Premultiplied) << c.file;
        ExpectClose(decoded.image, expected, c.tolerance, c.file);
    }
}

// Lossy files: within the codec's loss away from the quarters' edges (JPEG
// XL's rings on these flat colours reach about 20, in djxl's decoding too); a
// swapped channel or a mirrored picture is off by more than 100.
TEST(PhotoFormats, LossyFilesDecodeWithinTheirLoss)
{
    const QImage quarters = Reference("quarters.png");
    const struct {
        const char* file;
        int tolerance;
    } cases[] = {
        {"quarters.heic", 12}, {"quarters.avif", 12}, {"quarters.jxl", 24}, {"quarters.webp", 12}};
    for (const auto& c : cases) {
        const TDecodedPicture decoded = Decode(c.file);
        EXPECT_EQ(decoded.image.format(), QImage::Format_RGB32) << c.file;
        EXPECT_EQ(decoded.exifOrientation, 1) << c.file;
        ExpectClose(decoded.image, quarters, c.tolerance, c.file, 3);
    }
}

// HEIF and AVIF turn their pictures by their own irot box, which their
// decoder applies; the EXIF block inside says 6 as well, and must not turn
// them a second time.
TEST(PhotoFormats, HeifAndAvifApplyTheirOwnRotationAndReportNoOrientation)
{
    const QImage clockwise = Reference("quarters.png").transformed(QTransform().rotate(90));
    // The EXIF Orientation entry (tag 0x0112, SHORT, one value: 6).
    const QByteArray exifOrientation6("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00", 10);
    for (const char* file : {"rotated.heic", "rotated.avif"}) {
        ASSERT_TRUE(FixtureBytes(file).contains(exifOrientation6)) << file;
        const TDecodedPicture decoded = Decode(file);
        EXPECT_EQ(decoded.exifOrientation, 1) << file;
        ExpectClose(decoded.image, clockwise, 12, file, 3);
    }
}

// WebP has no rotation of its own: the orientation in its EXIF chunk comes
// back for the viewer to turn the pixels by, which are as stored.
TEST(PhotoFormats, WebpReportsItsExifOrientation)
{
    const TDecodedPicture decoded = Decode("rotated.webp");
    EXPECT_EQ(decoded.exifOrientation, 6);
    ExpectClose(decoded.image, Reference("quarters.png"), 12, "rotated.webp", 3);
}

// A HEIF file shows its primary picture (here the second one stored); an
// animation its first frame.
TEST(PhotoFormats, MultiPictureFilesShowThePrimaryOrFirstPicture)
{
    const QImage quarters = Reference("quarters.png");
    const struct {
        const char* file;
        int tolerance;
    } cases[] = {{"two-pictures.heic", 12}, {"animated.webp", 0}, {"animated.jxl", 0}};
    for (const auto& c : cases)
        ExpectClose(Decode(c.file).image, quarters, c.tolerance, c.file, 3);
}

// The CPUs this thread, and so a helper it starts, may run on narrowed to
// its first one, and given back at the end of the scope.
class TOnOneCpu {
public:
    TOnOneCpu()
    {
        CPU_ZERO(&fAll);
        fNarrowed = ::sched_getaffinity(0, sizeof fAll, &fAll) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; fNarrowed && cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &fAll)) {
                CPU_SET(cpu, &one);
                break;
            }
        fNarrowed = fNarrowed && ::sched_setaffinity(0, sizeof one, &one) == 0;
        EXPECT_TRUE(fNarrowed);
    }
    ~TOnOneCpu()
    {
        if (fNarrowed)
            ::sched_setaffinity(0, sizeof fAll, &fAll);
    }
    TOnOneCpu(const TOnOneCpu&) = delete;
    TOnOneCpu& operator=(const TOnOneCpu&) = delete;

private:
    cpu_set_t fAll;
    bool fNarrowed = false;
};

// A phone's HEIC is a grid of tiles, which the helper decodes on a thread
// per CPU and puts together on as many; on one CPU all on one thread. Either
// way every tile stands in its place and the last column and row are cropped
// to the picture's size, as heif-convert decodes the file and within the
// codec's loss of the pattern it was made from (a tile of the next colour is
// off by 45 and more). A 10-bit picture goes through libheif's own
// conversion to 8 bits, as heif-convert's does; mirrored (and rotated) ones,
// which libheif refuses to mirror at 10 bits, against heif-convert's decode of
// the same picture unturned, turned by ImageMagick.
TEST(PhotoFormats, GridAndDeepHeicDecodeAsHeifConvertDoesOnAnyNumberOfThreads)
{
    const QImage source = Reference("grid.png");
    const struct {
        const char* file;
        const char* heifConvert;
    } cases[] = {{"grid.heic", "grid-decoded.png"},
                 {"ten-bit.heic", "ten-bit-decoded.png"},
                 {"mirror-10bit.heic", "mirror-10bit-decoded.png"},
                 {"rotate-mirror-10bit.heic", "rotate-mirror-10bit-decoded.png"}};
    for (const bool oneCpu : {false, true}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.file) + (oneCpu ? " on one CPU" : "");
            std::optional<TOnOneCpu> narrowed;
            if (oneCpu)
                narrowed.emplace();
            const TDecodedPicture decoded = Decode(c.file);
            narrowed.reset();
            EXPECT_EQ(decoded.image.format(), QImage::Format_RGB32) << what;
            ExpectClose(decoded.image, Reference(c.heifConvert), 1, what.c_str());
            if (std::string_view(c.file) == "grid.heic")
                ExpectClose(decoded.image, source, 4, what.c_str(), 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Camera raw.

// The development is LibRaw's own, with the camera's white balance, so it
// must match dcraw_emu's pixel for pixel; the picture stays as the sensor saw
// it and carries the file's orientation for the viewer to turn it by.
TEST(PhotoFormats, RawFileIsDevelopedAsDcrawEmuDoesAndKeepsItsOrientation)
{
    const QImage developed = Reference("raw-developed.ppm");
    const TDecodedPicture raw = Decode("raw.dng");
    EXPECT_EQ(raw.exifOrientation, 6);
    EXPECT_EQ(raw.image.format(), QImage::Format_RGB32);
    ExpectClose(raw.image, developed, 0, "raw.dng");
    // And the development shows the scene: red, green, blue and grey
    // quarters (a check that does not lean on LibRaw).
    const auto dominant = [&](int x, int y, int channel) {
        const QRgb p = raw.image.pixel(x, y);
        const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
        return c[channel] > c[(channel + 1) % 3] + 80 && c[channel] > c[(channel + 2) % 3] + 80;
    };
    EXPECT_TRUE(dominant(10, 10, 0));
    EXPECT_TRUE(dominant(50, 10, 1));
    EXPECT_TRUE(dominant(10, 40, 2));
    const QRgb grey = raw.image.pixel(50, 40);
    EXPECT_LE(std::max({qRed(grey), qGreen(grey), qBlue(grey)}) -
                  std::min({qRed(grey), qGreen(grey), qBlue(grey)}),
              8);
}

// An X-Trans mosaic is interpolated in one pass (dcraw_emu -q 1), not in
// LibRaw's three, which would take over the helper's CPU limit on a camera's
// file (and cannot develop one this small at all).
TEST(PhotoFormats, XTransRawIsDevelopedInOnePass)
{
    const TDecodedPicture raw = Decode("raw-xtrans.dng");
    EXPECT_EQ(raw.exifOrientation, 1);
    ExpectClose(raw.image, Reference("raw-xtrans-developed.ppm"), 0, "raw-xtrans.dng");
}

// The embedded JPEG serves when it is as large as the developed picture (or
// as the size wanted); a smaller one, or one cut short, leaves the raw data
// to be developed.
TEST(PhotoFormats, RawPreviewServesOnlyWhenLargeEnough)
{
    const QImage developed = Reference("raw-developed.ppm");
    const QImage preview = Reference("preview-decoded.ppm");

    const TDecodedPicture full = Decode("raw-preview.dng");
    EXPECT_EQ(full.exifOrientation, 8);
    ExpectClose(full.image, preview, 2, "raw-preview.dng");

    const TDecodedPicture small = Decode("raw-small-preview.dng");
    EXPECT_EQ(small.exifOrientation, 1);
    ExpectClose(small.image, developed, 0, "raw-small-preview.dng");

    // A preview that does not decode leaves the raw data to be developed, and
    // so does one LibRaw cannot even unpack.
    ExpectClose(Decode("raw-cut-preview.dng").image, developed, 0, "raw-cut-preview.dng");
    ExpectClose(Decode("raw-broken-preview.dng").image, developed, 0, "raw-broken-preview.dng");

    // Asked for the size a fitted view needs; a preview smaller than the
    // developed picture says it stands in for it.
    const struct {
        const char* file;
        QSize wanted;
        QSize shown;
        bool previewShown;
        QSize standsInFor;
    } cases[] = {
        {"raw-small-preview.dng", QSize(16, 12), QSize(16, 12), true, QSize(64, 48)},
        // in either orientation
        {"raw-small-preview.dng", QSize(12, 16), QSize(16, 12), true, QSize(64, 48)},
        {"raw-small-preview.dng", QSize(17, 12), QSize(64, 48), false, QSize()},
        {"raw-preview.dng", QSize(16, 12), QSize(64, 48), true, QSize()},
        // no more there to be had
        {"raw-preview.dng", QSize(640, 480), QSize(64, 48), true, QSize()},
        {"raw.dng", QSize(16, 12), QSize(64, 48), false, QSize()},
        // beyond the request's limit: the whole picture
        {"raw-small-preview.dng", QSize(40000, 12), QSize(64, 48), false, QSize()},
    };
    for (const auto& c : cases) {
        TIsolatedDecoderSetup setup;
        setup.wanted = c.wanted;
        const TDecodedPicture decoded = DecodeIsolatedWith(FixtureBytes(c.file), "dng", setup);
        const std::string what = std::string(c.file) + " for " + std::to_string(c.wanted.width()) +
                                 " x " + std::to_string(c.wanted.height());
        ASSERT_EQ(decoded.image.size(), c.shown) << what;
        EXPECT_EQ(decoded.fullSize, c.standsInFor) << what;
        // The previews are the quarters mirrored: green at the top left.
        const QRgb topLeft = decoded.image.pixel(1, 1);
        EXPECT_EQ(qGreen(topLeft) > qRed(topLeft), c.previewShown) << what;
    }
}

// The file decode told a view's size passes it on; without one it gives
// the whole picture.
TEST(PhotoFormats, TheFileDecodeForAViewLetsARawPreviewStandIn)
{
    const std::optional<TDecodedPicture> forView =
        DecodePictureFileFor(Fixture("raw-small-preview.dng"), QSize(16, 12));
    ASSERT_TRUE(forView);
    EXPECT_EQ(forView->image.size(), QSize(16, 12));
    EXPECT_EQ(forView->fullSize, QSize(64, 48));
    const TDecodedPicture whole = Decode("raw-small-preview.dng");
    EXPECT_EQ(whole.image.size(), QSize(64, 48));
    EXPECT_TRUE(whole.fullSize.isEmpty());
}

// LibRaw reads by content, so every raw extension reaches it; and the HEIF
// family's names all reach libheif.
TEST(PhotoFormats, EveryNewExtensionReachesItsDecoder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage developed = Reference("raw-developed.ppm");
    for (const char* extension : {"dng",
                                  "cr2",
                                  "cr3",
                                  "nef",
                                  "nrw",
                                  "arw",
                                  "srf",
                                  "sr2",
                                  "orf",
                                  "rw2",
                                  "raf",
                                  "pef",
                                  "srw"}) {
        const QString path = dir.filePath(QStringLiteral("raw.") + QLatin1StringView(extension));
        ASSERT_TRUE(QFile::copy(Fixture("raw.dng"), path));
        const auto decoded = DecodePictureFile(path);
        ASSERT_TRUE(decoded.has_value()) << extension;
        ExpectClose(decoded->image, developed, 0, extension);
    }
    const QImage quarters = Reference("quarters.png");
    for (const char* name : {"q.heif", "q.HEIC", "q.avif"}) {
        const QString path = dir.filePath(QLatin1StringView(name));
        ASSERT_TRUE(QFile::copy(Fixture("quarters.heic"), path));
        const auto decoded = DecodePictureFile(path);
        ASSERT_TRUE(decoded.has_value()) << name;
        ExpectClose(decoded->image, quarters, 12, name, 3);
    }
}

// ---------------------------------------------------------------------------
// Damage.

TEST(PhotoFormats, DamagedAndTruncatedFilesAreInvalidGraphic)
{
    for (const char* file : {"cut-pattern.heic",
                             "cut-quarters.avif",
                             "cut-quarters.jxl",
                             "cut-quarters.webp",
                             "cut-raw.dng",
                             "damaged-pattern.heic",
                             "damaged-quarters.avif",
                             "damaged-quarters.jxl",
                             "damaged-quarters.webp",
                             "damaged-raw.dng"}) {
        try {
            Decode(file);
            ADD_FAILURE() << file << " decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_THAT(e.what(), HasSubstr(file));
        }
    }
    // Another type's content under the name: a PNG is none of these.
    const QByteArray png = FixtureBytes("quarters.png");
    for (const char* type : {"heic", "avif", "jxl", "webp", "dng", "nef", "cr3"})
        EXPECT_THROW(DecodeIsolated(png, type), EInvalidGraphic) << type;
}

// Each file cut at seven places, and a byte overwritten at twelve places
// spread over it: each copy decodes or is an invalid picture from a decoder
// that said no, never from a helper that crashed or hung (which the error's
// text would name).
TEST(PhotoFormats, EveryCutAndDamagedByteIsDecodedOrRefused)
{
    for (const char* file : {"pattern.heic",
                             "grid.heic",
                             "quarters.avif",
                             "quarters.jxl",
                             "animated.webp",
                             "raw-preview.dng"}) {
        const QByteArray bytes = FixtureBytes(file);
        const QString type = QString::fromLatin1(file).section(u'.', -1);
        std::vector<QByteArray> variants;
        for (qsizetype k = 1; k < 8; ++k)
            variants.push_back(bytes.left(bytes.size() * k / 8));
        for (qsizetype k = 0; k < 12; ++k) {
            const qsizetype i = 4 + (bytes.size() - 4) * k / 12;
            QByteArray damaged = bytes;
            damaged[i] = char(damaged[i] ^ 0x5A);
            variants.push_back(damaged);
        }
        int refused = 0;
        for (const QByteArray& variant : variants) {
            try {
                const TDecodedPicture decoded =
                    DecodeIsolated(variant, type.toLatin1().constData());
                EXPECT_FALSE(decoded.image.isNull()) << file;
            } catch (const EInvalidGraphic& e) {
                const std::string text = e.what();
                EXPECT_THAT(text, ::testing::Not(HasSubstr("signal"))) << file;
                EXPECT_THAT(text, ::testing::Not(HasSubstr("longer than"))) << file;
                ++refused;
            }
        }
        EXPECT_GT(refused, 0) << file;
    }
}

// ---------------------------------------------------------------------------
// The helper's answer.

// A stand-in for moravel-decode answering a 1 x 1 picture with the given
// orientation in its header.
TEST(PhotoFormats, OrientationInTheAnswerIsTakenOnlyFrom1To8)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        std::uint32_t stored;
        int reported;
    } cases[] = {{6, 6}, {8, 8}, {3, 3}, {0, 1}, {9, 1}, {0xFFFFFFFF, 1}};
    for (const auto& c : cases) {
        decode::THeader header{};
        std::memcpy(header.magic, decode::kMagic, sizeof header.magic);
        header.width = 1;
        header.height = 1;
        header.format = std::uint32_t(decode::EPixelFormat::kOpaque);
        header.orientation = c.stored;
        QByteArray answer(reinterpret_cast<const char*>(&header), sizeof header);
        answer.append(QByteArray(qsizetype(decode::kPixelOffset) - answer.size() + 4, '\0'));
        const QString answerPath = dir.filePath(QStringLiteral("answer"));
        QFile answerFile(answerPath);
        ASSERT_TRUE(answerFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        answerFile.write(answer);
        answerFile.close();

        const QString path = dir.filePath(QStringLiteral("fake-decode"));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(("#!/bin/sh\ncat '" + answerPath.toUtf8() + "' >&3\n"));
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TIsolatedDecoderSetup setup;
        setup.helperPath = path;
        const TDecodedPicture decoded = DecodeIsolatedWith(FixtureBytes("raw.dng"), "dng", setup);
        EXPECT_EQ(decoded.image.size(), QSize(1, 1));
        EXPECT_EQ(decoded.exifOrientation, c.reported) << c.stored;
    }
}

// The Open dialog offers what the table reads: the types of old and the new
// ones, each once, each with a decoder.
TEST(PhotoFormats, DecoderExtensionsListEveryTypeOnce)
{
    const QStringList extensions = DecoderExtensions();
    for (const char* extension :
         {"jpg", "tif", "bmp", "gif", "png", "psd", "heic", "heif", "avif", "jxl", "webp", "dng",
          "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2",  "orf",  "rw2",  "raf", "pef",  "srw"})
        EXPECT_TRUE(extensions.contains(QLatin1StringView(extension))) << extension;
    for (const QString& extension : extensions) {
        EXPECT_EQ(extensions.count(extension), 1) << extension.toStdString();
        EXPECT_EQ(extension, extension.toLower());
        EXPECT_TRUE(HasDecoderFor(QStringLiteral("a.") + extension)) << extension.toStdString();
    }
}

}  // namespace
}  // namespace moravel
