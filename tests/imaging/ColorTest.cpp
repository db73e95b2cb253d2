// Colour management: pictures with an embedded ICC profile against what
// lcms2's own transicc makes of their pixels (tests/fixtures/pictures/
// make_color_fixtures.sh writes the pictures and the expected values), on
// the sRGB display the tests run with and on an Adobe RGB one.
#include "imaging/ColorManagement.h"
#include "imaging/PictureCodecs.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace moravel {
namespace {

constexpr const char* kProfiles = "/usr/share/color/icc/colord/";

QString Fixture(const std::string& name)
{
    return QString::fromStdString(MORAVEL_FIXTURES_DIR "/pictures/color/" + name);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray Profile(const char* name)
{
    return ReadAll(QString::fromLatin1(kProfiles) + QLatin1StringView(name));
}

// One "R G B" line per patch.
std::vector<QRgb> Expected(const char* name)
{
    std::vector<QRgb> colours;
    const QList<QByteArray> lines = ReadAll(Fixture(name)).trimmed().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> v = line.split(' ');
        EXPECT_EQ(v.size(), 3) << line.toStdString();
        if (v.size() == 3)
            colours.push_back(qRgb(v[0].toInt(), v[1].toInt(), v[2].toInt()));
    }
    EXPECT_EQ(colours.size(), 5u);
    return colours;
}

// The five 8x8 patches side by side of the fixtures, as their pixel values.
QImage Patches()
{
    const std::array<QRgb, 5> values = {qRgb(200, 30, 40),
                                        qRgb(90, 140, 100),
                                        qRgb(60, 80, 160),
                                        qRgb(128, 128, 128),
                                        qRgb(230, 200, 120)};
    QImage image(40, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixel(x, y, values[std::size_t(x / 8)]);
    return image;
}

// Bit for bit, whatever colour space the pictures are said to be in.
bool SamePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

void ExpectPatches(const QImage& image, const std::vector<QRgb>& expected, const std::string& what)
{
    ASSERT_EQ(image.size(), QSize(40, 8)) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QRgb got = image.pixel(int(i) * 8 + 4, 4);
        const QRgb want = expected[i];
        EXPECT_LE(std::abs(qRed(got) - qRed(want)), 2) << what << " patch " << i;
        EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), 2) << what << " patch " << i;
        EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), 2) << what << " patch " << i;
    }
}

TEST(ColorTest, RedTaggedWithSwappedProfileShowsGreen)
{
    // PNG iCCP and TIFF tag 34675 through Qt's readers, JPEG APP2 through
    // TurboJPEG; WebP, JPEG XL, HEIF, AVIF and PSD through moravel-decode,
    // which hands the profile back with the pixels.
    for (const char* name : {"swapped-red.png",
                             "swapped-red.jpg",
                             "swapped-red.tif",
                             "swapped-red.webp",
                             "swapped-red.jxl",
                             "swapped-red.heic",
                             "swapped-red.avif",
                             "swapped-red.psd"}) {
        const auto picture = DecodePictureFile(Fixture(name));
        ASSERT_TRUE(picture) << name;
        EXPECT_TRUE(picture->iccProfile.isEmpty()) << name;
        const QImage& image = picture->image;
        for (const QPoint p : {QPoint(0, 0), QPoint(4, 4), QPoint(7, 7)}) {
            const QRgb c = image.pixel(p);
            EXPECT_LE(qRed(c), 4) << name;
            EXPECT_GE(qGreen(c), 251) << name;
            EXPECT_LE(qBlue(c), 4) << name;
        }
    }
}

TEST(ColorTest, NclxBoxSaysHowToReadThePixels)
{
    // Grey 128 in linear light is sRGB's encoding of 128 / 255 (IEC
    // 61966-2-1): 1.055 x^(1 / 2.4) - 0.055.
    const double linear = 128.0 / 255.0;
    const int expected = int(std::lround((1.055 * std::pow(linear, 1 / 2.4) - 0.055) * 255));
    const auto picture = DecodePictureFile(Fixture("linear-grey.avif"));
    ASSERT_TRUE(picture);
    const QRgb c = picture->image.pixel(4, 4);
    EXPECT_NEAR(qRed(c), expected, 2);
    EXPECT_NEAR(qGreen(c), expected, 2);
    EXPECT_NEAR(qBlue(c), expected, 2);
}

TEST(ColorTest, AdobeRgbPictureShowsWhatLcmsGivesForSrgb)
{
    // JPEG compression moves the patches by a level or two, so the JPEG's
    // expected values come from its own decoded pixels.
    for (const auto& [name, values] : {std::pair{"adobe-rgb.png", "expected.txt"},
                                       std::pair{"adobe-rgb.tif", "expected.txt"},
                                       std::pair{"adobe-rgb.jpg", "expected-jpg.txt"}}) {
        const auto picture = DecodePictureFile(Fixture(name));
        ASSERT_TRUE(picture) << name;
        ExpectPatches(picture->image, Expected(values), name);
    }
    // The JPEG held in memory goes the same way.
    ExpectPatches(DecodeJpegData(ReadAll(Fixture("adobe-rgb.jpg"))).image,
                  Expected("expected-jpg.txt"),
                  "in memory");
}

TEST(ColorTest, UntaggedAndSrgbPicturesAreUnchangedOnAnSrgbDisplay)
{
    const QImage reference = QImage(Fixture("untagged.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());
    for (const char* name : {"untagged.png", "srgb-tagged.png"}) {
        const auto picture = DecodePictureFile(Fixture(name));
        ASSERT_TRUE(picture) << name;
        ASSERT_EQ(picture->image.format(), QImage::Format_RGB32) << name;
        EXPECT_TRUE(SamePixels(picture->image, reference)) << name;
    }
    const TColorManager srgb;
    EXPECT_TRUE(srgb.DisplayIsSrgb());
    QImage image = Patches();
    const QImage before = image;
    EXPECT_FALSE(srgb.Convert(image, {}));
    EXPECT_FALSE(srgb.Convert(image, Profile("sRGB.icc")));
    EXPECT_EQ(image.constBits(), before.constBits()) << "not even detached";
}

TEST(ColorTest, ConvertsToTheDisplayProfile)
{
    const QByteArray adobe = Profile("AdobeRGB1998.icc");
    const TColorManager manager(adobe);
    EXPECT_FALSE(manager.DisplayIsSrgb());
    EXPECT_EQ(manager.DisplayProfile(), adobe);
    // Untagged pictures are sRGB, which an Adobe RGB display does not show
    // as they are.
    QImage untagged = Patches();
    EXPECT_TRUE(manager.Convert(untagged, {}));
    ExpectPatches(untagged, Expected("expected-on-adobe.txt"), "untagged on Adobe RGB");
    // Pixels in the display's own profile stay as they are.
    QImage same = Patches();
    EXPECT_FALSE(manager.Convert(same, adobe));
    EXPECT_EQ(same, Patches());
    // A display profile that is no RGB profile leaves the display sRGB.
    EXPECT_TRUE(TColorManager(QByteArray("not a profile")).DisplayIsSrgb());
}

// The viewer's own tables for matrix-shaper profiles against lcms2's
// transform, over a grid of colours, for profiles with wide and narrow
// gamuts, gammas and tables for curves (Gamma5000K says sRGB's colours).
TEST(ColorTest, MatrixShaperTablesMatchLcms)
{
    QImage grid(16 * 16, 16, QImage::Format_RGB32);
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b)
                grid.setPixel(r * 16 + g, b, qRgb(r * 17, g * 17, b * 17));
    const QByteArray adobe = Profile("AdobeRGB1998.icc");
    for (const char* name : {"AdobeRGB1998.icc",
                             "ProPhotoRGB.icc",
                             "WideGamutRGB.icc",
                             "Rec709.icc",
                             "AppleRGB.icc",
                             "SwappedRedAndGreen.icc",
                             "Gamma5000K.icc"}) {
        const QByteArray picture = Profile(name);
        // On an sRGB display and on an Adobe RGB one.
        for (const QByteArray& display : {QByteArray(), adobe}) {
            if (display == picture)
                continue;
            QImage ours = grid.copy();
            // Left alone only when lcms2 too changes no level by more than 1.
            TColorManager(display).Convert(ours, picture);
            cmsHPROFILE from =
                cmsOpenProfileFromMem(picture.constData(), cmsUInt32Number(picture.size()));
            cmsHPROFILE to =
                display.isEmpty()
                    ? cmsCreate_sRGBProfile()
                    : cmsOpenProfileFromMem(display.constData(), cmsUInt32Number(display.size()));
            // lcms2 in floating point, rounded once at the end.
            cmsHTRANSFORM transform =
                cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
            ASSERT_NE(transform, nullptr) << name;
            QImage theirs = grid.copy();
            for (int y = 0; y < theirs.height(); ++y)
                for (int x = 0; x < theirs.width(); ++x) {
                    const QRgb p = grid.pixel(x, y);
                    double rgb[3] = {qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0};
                    cmsDoTransform(transform, rgb, rgb, 1);
                    const auto level = [](double v) {
                        return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
                    };
                    theirs.setPixel(x, y, qRgb(level(rgb[0]), level(rgb[1]), level(rgb[2])));
                }
            cmsDeleteTransform(transform);
            cmsCloseProfile(from);
            cmsCloseProfile(to);
            int worst = 0;
            for (int y = 0; y < grid.height(); ++y)
                for (int x = 0; x < grid.width(); ++x) {
                    const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
                    worst = std::max({worst,
                                      std::abs(qRed(a) - qRed(b)),
                                      std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_LE(worst, 2) << name << (display.isEmpty() ? " on sRGB" : " on Adobe RGB");
        }
    }
}

TEST(ColorTest, UnusableProfilesLeaveThePixelsAlone)
{
    const QByteArray adobe = Profile("AdobeRGB1998.icc");
    QByteArray lyingSize = adobe;
    lyingSize[0] = char(0x7F);  // the header's size far beyond the bytes
    // A colour space no enumerator names: lcms2 opens the profile all the
    // same (clang's UndefinedBehaviorSanitizer, in the colour harness, stops
    // where it is held in lcms2's enum; GCC's does not check that).
    QByteArray unknownSpace = adobe;
    unknownSpace.replace(16, 4, QByteArray("\xFE\xFF\xFF\xFF", 4));
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"garbage", QByteArray("definitely not an ICC profile, but long enough to look at")},
        {"header only", adobe.left(128)},
        {"tag table without tags", adobe.left(200)},
        {"one byte", QByteArray(1, 'x')},
        {"unknown colour space", unknownSpace},
    };
    const TColorManager manager;
    // A profile cut short or claiming more bytes than it has either gives
    // what the whole one gives (lcms2 found every tag it needs) or nothing,
    // and is never read past (the sanitizer build checks that).
    QImage whole = Patches();
    ASSERT_TRUE(manager.Convert(whole, adobe));
    for (const QByteArray& profile : {lyingSize, adobe.left(adobe.size() / 2)}) {
        QImage image = Patches();
        if (manager.Convert(image, profile))
            EXPECT_TRUE(SamePixels(image, whole));
        else
            EXPECT_TRUE(SamePixels(image, Patches()));
    }
    for (const auto& [what, profile] : cases) {
        QImage image = Patches();
        EXPECT_FALSE(manager.Convert(image, profile)) << what;
        EXPECT_EQ(image, Patches()) << what;
        QImage cmyk = Patches();
        EXPECT_FALSE(manager.ConvertInvertedCmyk(cmyk, profile)) << what;
        EXPECT_EQ(cmyk, Patches()) << what;
    }
    // An RGB profile is no CMYK one.
    QImage cmyk = Patches();
    EXPECT_FALSE(manager.ConvertInvertedCmyk(cmyk, adobe));
    EXPECT_EQ(cmyk, Patches());
}

TEST(ColorTest, AlphaIsKeptAndColoursUnpremultiplied)
{
    const QByteArray swapped = Profile("SwappedRedAndGreen.icc");
    const TColorManager manager;
    QImage image(4, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixel(0, 0, qPremultiply(qRgba(255, 0, 0, 128)));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    image.setPixel(2, 0, qRgba(255, 0, 0, 255));
    image.setPixel(3, 0, qPremultiply(qRgba(0, 255, 0, 64)));
    ASSERT_TRUE(manager.Convert(image, swapped));
    const QRgb half = image.pixel(0, 0);
    EXPECT_EQ(qAlpha(half), 128);
    EXPECT_LE(qRed(half), 3);
    EXPECT_NEAR(qGreen(half), 128, 3);
    EXPECT_EQ(image.pixel(1, 0), qRgba(0, 0, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(2, 0)), 255);
    EXPECT_GE(qGreen(image.pixel(2, 0)), 251);
    const QRgb quarter = image.pixel(3, 0);
    EXPECT_EQ(qAlpha(quarter), 64);
    EXPECT_NEAR(qRed(quarter), 64, 3);
    EXPECT_LE(qGreen(quarter), 3);
}

TEST(ColorTest, OneTransformServesManyThreads)
{
    const QByteArray adobe = Profile("AdobeRGB1998.icc");
    const TColorManager manager;
    // Large enough to be split over threads inside Convert as well.
    QImage big(1024, 512, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
    QImage serial = big.copy();
    ASSERT_TRUE(manager.Convert(serial, adobe));
    std::vector<QImage> images(4, big);
    std::vector<std::thread> threads;
    for (QImage& image : images)
        threads.emplace_back([&] { manager.Convert(image, adobe); });
    for (std::thread& t : threads)
        t.join();
    for (const QImage& image : images)
        EXPECT_EQ(image, serial);
}

// JPEG data: SOI, the given APP2 ICC chunks (number, count, payload), a
// start of scan.
QByteArray JpegWithChunks(const std::vector<std::tuple<int, int, QByteArray>>& chunks)
{
    QByteArray jpeg("\xFF\xD8", 2);
    for (const auto& [number, count, payload] : chunks) {
        const qsizetype length = 2 + 12 + 2 + payload.size();
        jpeg.append("\xFF\xE2", 2);
        jpeg.append(char(length >> 8)).append(char(length & 0xFF));
        jpeg.append("ICC_PROFILE", 12);
        jpeg.append(char(number)).append(char(count)).append(payload);
    }
    jpeg.append("\xFF\xDA\x00\x02", 4);
    return jpeg;
}

QByteArray ProfileOf(const QByteArray& jpeg)
{
    return JpegIccProfile(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                          std::size_t(jpeg.size()));
}

TEST(ColorTest, JpegProfileChunksAreJoinedInTheirOrder)
{
    EXPECT_EQ(ProfileOf(JpegWithChunks({{2, 3, "bb"}, {1, 3, "aaa"}, {3, 3, "c"}})), "aaabbc");
    EXPECT_EQ(ProfileOf(JpegWithChunks({{1, 1, "whole"}})), "whole");
    const std::vector<std::pair<const char*, QByteArray>> broken = {
        {"a chunk missing", JpegWithChunks({{1, 3, "aaa"}, {3, 3, "c"}})},
        {"counts disagree", JpegWithChunks({{1, 2, "aaa"}, {2, 3, "bb"}})},
        {"a chunk twice", JpegWithChunks({{1, 2, "aaa"}, {1, 2, "aaa"}, {2, 2, "b"}})},
        {"number zero", JpegWithChunks({{0, 1, "aaa"}})},
        {"number above count", JpegWithChunks({{2, 1, "aaa"}})},
        {"no chunks", JpegWithChunks({})},
        {"not JPEG", QByteArray("\x89PNG\r\n\x1a\n", 8)},
    };
    for (const auto& [what, jpeg] : broken)
        EXPECT_TRUE(ProfileOf(jpeg).isEmpty()) << what;
    // Cut anywhere, the data gives no profile and is never read past.
    const QByteArray whole = JpegWithChunks({{1, 2, "aaaa"}, {2, 2, "bbbb"}});
    for (qsizetype cut = 0; cut < whole.size() - 4; ++cut) {
        const QByteArray part = whole.left(cut);
        EXPECT_TRUE(ProfileOf(part).isEmpty()) << "cut at " << cut;
    }
    // The fixture's profile is the one colord ships.
    EXPECT_EQ(ProfileOf(ReadAll(Fixture("adobe-rgb.jpg"))).size(),
              Profile("AdobeRGB1998.icc").size());
}

}  // namespace
}  // namespace moravel
