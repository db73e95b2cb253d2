#include "imaging/IsolatedDecoder.h"
#include "FixtureFiles.h"

#include "FixturePattern.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace moravel {
namespace {

using ::testing::HasSubstr;

using fixtures::Fixture;
using fixtures::FixtureBytes;

void ExpectPattern(const QImage& image, const char* what)
{
    ASSERT_EQ(image.size(), QSize(fixtures::kPatternWidth, fixtures::kPatternHeight)) << what;
    EXPECT_EQ(image.format(), QImage::Format_RGB32) << what;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), fixtures::PatternPixel(x, y, fixtures::PatternKind::Color))
                << what << " at " << x << "," << y;
}

// Every fixture made by make_isolated_fixtures.sh from pattern.png with a
// lossless setting, so the pixels must come back exactly; DCX and PSD hold a
// negated second picture that must not be the one shown.
TEST(IsolatedDecoder, EveryTypeDecodesThePatternExactly)
{
    for (const char* file : {"pattern.pcx",
                             "pattern.dcx",
                             "pattern.jp2",
                             "pattern.j2k",
                             "pattern.psd",
                             "pattern-rle.tga",
                             "pattern-colormap.tga",
                             "pattern-colormap-rle.tga"}) {
        const auto decoded = DecodePictureFile(Fixture(file));
        ASSERT_TRUE(decoded.has_value()) << file;
        ExpectPattern(decoded->image, file);
        EXPECT_EQ(decoded->exifOrientation, 1);
    }
}

TEST(IsolatedDecoder, MetafileIsRendered)
{
    const auto decoded = DecodePictureFile(Fixture("pattern.wmf"));
    ASSERT_TRUE(decoded.has_value());
    const QImage& image = decoded->image;
    ASSERT_EQ(image.size(), QSize(7, 5));
    EXPECT_TRUE(image.format() == QImage::Format_RGB32 ||
                image.format() == QImage::Format_ARGB32_Premultiplied);
    // Inside the blue rectangle and inside the red rest, away from the
    // antialiased edge.
    EXPECT_EQ(image.pixel(1, 2), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(6, 2), qRgb(255, 0, 0));
}

TEST(IsolatedDecoder, TruncatedOrForeignDataIsInvalidGraphic)
{
    for (const char* file : {"cut-pattern.pcx",
                             "cut-pattern.dcx",
                             "cut-pattern.jp2",
                             "cut-pattern.j2k",
                             "cut-pattern.psd",
                             "cut-pattern-rle.tga",
                             "cut-pattern-colormap.tga",
                             "cut-pattern-colormap-rle.tga",
                             "cut-pattern.wmf"}) {
        try {
            DecodePictureFile(Fixture(file));
            ADD_FAILURE() << file << " decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_THAT(e.what(), HasSubstr(file));
        }
    }
    // The type comes from the name alone: a PNG is no Photoshop file, and
    // no Canon raw file either (no maintained tool writes those).
    const QByteArray png = FixtureBytes("pattern.png");
    for (const char* type : {"pcx", "psd", "tga", "jp2", "crw", "wmf"})
        EXPECT_THROW(DecodeIsolated(png, type), EInvalidGraphic) << type;
}

// The helper's own readers weigh a header's claim against what the data
// can give (a PCX run is 2 bytes for at most 63, a Targa one 3 bytes for at
// most 128 pixels) before they take memory for the pixels. The helper's
// peak memory (the largest child this test process has waited for) shows it.
TEST(IsolatedDecoder, HeaderClaimingMoreThanItsDataTakesNoMemory)
{
    const auto le16 = [](QByteArray& bytes, int at, unsigned value) {
        bytes[at] = char(value & 0xFF);
        bytes[at + 1] = char(value >> 8);
    };
    // One bit a pixel, run-length: 8 x 12000 pixels in rows of 65535 bytes
    // (786 MB), then one run.
    QByteArray pcx(128, '\0');
    pcx[0] = char(0x0A);
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 1;
    le16(pcx, 8, 7);
    le16(pcx, 10, 11999);
    pcx[65] = 1;
    le16(pcx, 66, 65535);
    pcx += QByteArray("\xFF\x00", 2);
    // Grey and alpha, run-length: 15000 x 15000 (450 MB), then one run.
    QByteArray tga(18, '\0');
    tga[2] = 11;
    le16(tga, 12, 15000);
    le16(tga, 14, 15000);
    tga[16] = 16;
    tga[17] = 0x20;
    tga += QByteArray("\xFF\x80\xFF", 3);
    for (const auto& [bytes, type] : {std::pair{pcx, "pcx"}, std::pair{tga, "tga"}})
        EXPECT_THROW(DecodeIsolated(bytes, type), EInvalidGraphic) << type;
    // At the most a run gives, the same headers with honest sizes decode:
    // 8 x 63 pixels in rows of one byte from one run, 128 x 1 from one run.
    le16(pcx, 10, 62);
    le16(pcx, 66, 1);
    pcx.chop(2);
    pcx += QByteArray("\xFF\x0F", 2);
    le16(tga, 12, 128);
    le16(tga, 14, 1);
    const QImage fromPcx = DecodeIsolated(pcx, "pcx").image;
    ASSERT_EQ(fromPcx.size(), QSize(8, 63));
    EXPECT_EQ(fromPcx.pixel(3, 62), qRgb(0, 0, 0));  // 0x0F: four black, four white
    EXPECT_EQ(fromPcx.pixel(4, 62), qRgb(255, 255, 255));
    const QImage fromTga = DecodeIsolated(tga, "tga").image;
    ASSERT_EQ(fromTga.size(), QSize(128, 1));
    EXPECT_EQ(fromTga.pixel(127, 0), qRgba(0x80, 0x80, 0x80, 0xFF));
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_GT(children.ru_maxrss, 0);
    EXPECT_LT(children.ru_maxrss, 200 * 1024) << "kB at the helper's peak";
}

// Fake helpers: shell scripts standing in for moravel-decode.
class FakeHelper {
public:
    explicit FakeHelper(const char* script)
    {
        fPath = fDir.filePath(QStringLiteral("fake-decode"));
        QFile file(fPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + script + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    TIsolatedDecoderSetup Setup(int wallTimeMs = 15'000) const { return {fPath, wallTimeMs}; }

private:
    QTemporaryDir fDir;
    QString fPath;
};

// The header of an answer, as printf writes it to descriptor 3: magic,
// width, height, format, reserved (little-endian words).
constexpr const char* kHeader7x5 = "printf "
                                   "'MRVDEC1\\000\\007\\000\\000\\000\\005\\000\\000\\000\\000\\000"
                                   "\\000\\000\\000\\000\\000\\000' >&3";

TEST(IsolatedDecoder, FailingHelpersGiveInvalidGraphicAndTheViewerGoesOn)
{
    const QByteArray pcx = FixtureBytes("pattern.pcx");
    struct TCase {
        const char* what;
        const char* script;
        const char* reason;
    };
    // The pixels start at offset 4096.
    const std::string answer7x5 =
        std::string(kHeader7x5) + "; head -c $((4096 - 24 + 7 * 5 * 4)) /dev/zero >&3";
    const std::string tooShort =
        std::string(kHeader7x5) + "; head -c $((4096 - 24 + 7 * 5 * 4 - 1)) /dev/zero >&3";
    const std::string tooLong = answer7x5 + "; printf x >&3";
    const TCase cases[] = {
        {"crash", "kill -SEGV $$", "signal"},
        {"abort", "kill -ABRT $$", "signal"},
        {"failure", "exit 1", "status 1"},
        {"no answer", "exit 0", "no picture"},
        {"over the pixel limit",
         // 100,000 x 100,000, header only: refused before anything is mapped.
         "printf "
         "'MRVDEC1\\000\\240\\206\\001\\000\\240\\206\\001\\000\\000\\000\\000\\000\\000\\000"
         "\\000\\000' >&3",
         "outside the limit"},
        {"zero width",
         "printf "
         "'MRVDEC1\\000\\000\\000\\000\\000\\005\\000\\000\\000\\000\\000\\000\\000\\000\\000"
         "\\000\\000' >&3",
         "outside the limit"},
        {"bad magic", "printf 'XRVDEC1\\000' >&3; head -c 4228 /dev/zero >&3", "no picture"},
        {"fewer pixels than claimed", tooShort.c_str(), "not the 4236"},
        {"more bytes than claimed", tooLong.c_str(), "not the 4236"},
    };
    for (const TCase& c : cases) {
        const FakeHelper helper(c.script);
        try {
            DecodeIsolatedWith(pcx, "pcx", helper.Setup());
            ADD_FAILURE() << c.what << " decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.what;
        }
    }
    // The well-formed fake answer is taken as it stands: the checks above
    // are what refused the others.
    const FakeHelper good(answer7x5.c_str());
    EXPECT_EQ(DecodeIsolatedWith(pcx, "pcx", good.Setup()).image.size(), QSize(7, 5));
    // And the real helper still serves.
    ExpectPattern(DecodeIsolated(pcx, "pcx").image, "pattern.pcx after the failures");
}

TEST(IsolatedDecoder, HelperInheritsNoDescriptorAndNoEnvironment)
{
    // A descriptor the viewer left inheritable, and an environment variable.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::dup2(stray, 47), 47);
    ::close(stray);
    ::setenv("MORAVEL_STRAY", "1", 1);
    const std::string script =
        std::string("[ -e /proc/$$/fd/47 ] && exit 3; [ -n \"$MORAVEL_STRAY\" ] && exit 4; ") +
        kHeader7x5 + "; head -c $((4096 - 24 + 7 * 5 * 4)) /dev/zero >&3";
    const FakeHelper helper(script.c_str());
    // The helper's picture: it came through to the end of the script.
    try {
        const QImage image =
            DecodeIsolatedWith(FixtureBytes("pattern.pcx"), "pcx", helper.Setup()).image;
        EXPECT_EQ(image.size(), QSize(7, 5));
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the helper saw the descriptor or the variable: " << error.what();
    }
    ::close(47);
    ::unsetenv("MORAVEL_STRAY");
}

TEST(IsolatedDecoder, HelperThatRunsOutOfTimeIsKilled)
{
    const FakeHelper helper("exec sleep 30");
    const auto start = std::chrono::steady_clock::now();
    try {
        DecodeIsolatedWith(FixtureBytes("pattern.pcx"), "pcx", helper.Setup(300));
        ADD_FAILURE() << "decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_THAT(e.what(), HasSubstr("longer than 300 ms"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(IsolatedDecoder, MissingHelperIsInvalidGraphic)
{
    TIsolatedDecoderSetup setup;
    setup.helperPath = QStringLiteral("/no/such/moravel-decode");
    EXPECT_THROW(DecodeIsolatedWith(FixtureBytes("pattern.pcx"), "pcx", setup), EInvalidGraphic);
}

}  // namespace
}  // namespace moravel
