/*
 * Checks decoding of picture files into display-ready images, together with the memory those
 * images live in and the size limits that guard it. The tests pin three outcomes of
 * DecodePictureFile: an empty result when the name has no decoder, EOSError when the system cannot
 * deliver the bytes, and EInvalidGraphic when the bytes do not decode or claim too much. A decoded
 * picture comes with its EXIF orientation, which is reported but not applied. The buffer tests
 * share one process-wide pool, so they set its limits through TPoolLimits and compare counters
 * with values taken at the start. The last tests hold the claimed width and height against the
 * pixel limit and against the file's own length.
 */
#include "imaging/PictureCodecs.h"
#include "FixtureFiles.h"
#include "decode/DecodeProtocol.h"

#include "FixturePattern.h"
#include "imaging/PictureBuffers.h"
#include "sys/Errors.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace moravel {
namespace {

using fixtures::PatternKind;
using ::testing::HasSubstr;

using fixtures::Fixture;
using fixtures::FixtureBytes;

// The largest difference of any channel between two colours.
int ChannelDistance(QRgb a, QRgb b)
{
    // The largest difference, not the sum, so a tolerance of 8 allows 8 in every channel at once,
    // while swapped red and blue give 255.
    return std::max({std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The two formats a decoder may hand out: one without alpha, one with premultiplied alpha.
bool IsDisplayFormat(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 ||
           image.format() == QImage::Format_ARGB32_Premultiplied;
}

// ---------------------------------------------------------------------------
// The decoder table.

TEST(PictureCodecs, DecoderTableCoversTheViewerTypesCaseInsensitively)
{
    for (const char* path :
         {"a.jpg",           "a.jpeg", "a.jpe", "a.tif",           "a.tiff",
          "a.gif",           "a.bmp",  "a.png", "a.ico",           "a.cur",
          "a.tga",           "a.pxm",  "a.pbm", "a.pgm",           "a.ppm",
          "a.wbmp",          "a.pcx",  "a.dcx", "a.jp2",           "a.j2k",
          "a.psd",           "a.crw",  "a.wmf", "/x/IMG_0001.JPG", "dir.png/Photo.TiFf",
          "holiday.2007.jpg"})
        EXPECT_TRUE(HasDecoderFor(QString::fromUtf8(path))) << path;
    // Enhanced metafiles have no decoder on Linux; other types and names
    // without an extension (a dot in a folder name is not one) have none.
    for (const char* path : {"a.emf", "a.jpgx", "jpg", "", "/pics.jpg/readme", "a."})
        EXPECT_FALSE(HasDecoderFor(QString::fromUtf8(path))) << path;
}

// The missing .emf is the telling case: had the decoder opened it first, ENOENT would come out as
// EOSError instead of an empty result.
TEST(PictureCodecs, NoDecoderLoadsNothingAndRaisesNothing)
{
    // Nothing is opened: a missing file without a decoder raises nothing.
    EXPECT_FALSE(DecodePictureFile(QString()).has_value());
    EXPECT_FALSE(DecodePictureFile(QStringLiteral("/no/such/folder/picture.emf")).has_value());
    EXPECT_FALSE(DecodePictureFile(Fixture("FixturePattern.h")).has_value());
}

// One fixture and the variant of the pattern it can hold: formats without colour are compared with
// the grey or the two-level pattern.
struct GoodCase {
    const char* file;
    PatternKind kind;
};

class DecodesPattern : public ::testing::TestWithParam<GoodCase> {};

// These fixtures must give back the pattern exactly, so no tolerance is used; a lossy type does
// not belong in this suite.
TEST_P(DecodesPattern, ExactPixelsInADisplayFormat)
{
    const GoodCase c = GetParam();
    const auto decoded = DecodePictureFile(Fixture(c.file));
    ASSERT_TRUE(decoded.has_value());
    const QImage& image = decoded->image;
    // Fatal, because the loop below takes its bounds from the image and a wrong size would only
    // bury the cause under pixel mismatches.
    ASSERT_EQ(image.size(), QSize(fixtures::kPatternWidth, fixtures::kPatternHeight));
    EXPECT_TRUE(IsDisplayFormat(image)) << image.format();
    EXPECT_EQ(decoded->exifOrientation, 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), fixtures::PatternPixel(x, y, c.kind))
                << "at " << x << "," << y;
}

// The last argument names each case by its extension, since gtest allows only letters, digits and
// underscores in these names: in "pattern.png" the dot is at 7, so substr(8) gives "png". Names
// must also be unique, so a second fixture with the same extension needs another naming rule.
INSTANTIATE_TEST_SUITE_P(
    EveryQtType, DecodesPattern,
    ::testing::Values(
        GoodCase{"pattern.png", PatternKind::Color}, GoodCase{"pattern.bmp", PatternKind::Color},
        GoodCase{"pattern.tif", PatternKind::Color}, GoodCase{"pattern.gif", PatternKind::Color},
        GoodCase{"pattern.tga", PatternKind::Color}, GoodCase{"pattern.ico", PatternKind::Color},
        GoodCase{"pattern.cur", PatternKind::Color}, GoodCase{"pattern.ppm", PatternKind::Color},
        GoodCase{"pattern.pgm", PatternKind::Grey}, GoodCase{"pattern.pxm", PatternKind::Grey},
        GoodCase{"pattern.pbm", PatternKind::Mono}, GoodCase{"pattern.wbmp", PatternKind::Mono}),
    [](const auto& param) {
        std::string name = param.param.file;
        return name.substr(name.find('.') + 1);
    });

TEST(PictureCodecs, OnePixelPictures)
{
    // One tolerance serves all four files, though it is JPEG, being lossy, that needs it.
    for (const char* file : {"one-pixel.jpg", "one-pixel.png", "one-pixel.bmp", "one-pixel.gif"}) {
        const auto decoded = DecodePictureFile(Fixture(file));
        ASSERT_TRUE(decoded.has_value()) << file;
        ASSERT_EQ(decoded->image.size(), QSize(1, 1)) << file;
        EXPECT_LE(ChannelDistance(decoded->image.pixel(0, 0), qRgb(10, 200, 30)), 3) << file;
    }
}

TEST(PictureCodecs, IconShowsItsLargestPicture)
{
    // Entries of 16 x 16 red, 48 x 32 green and 32 x 32 blue.
    const auto decoded = DecodePictureFile(Fixture("three-sizes.ico"));
    // The areas are 256, 1536 and 1024 pixels, so the green entry must win; any other choice shows
    // in both the size and the colour.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->image.size(), QSize(48, 32));
    EXPECT_EQ(decoded->image.pixel(5, 5), qRgb(0, 255, 0));
}

TEST(PictureCodecs, ExtensionIsComparedWithoutCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"Pattern.PnG", "RED.JPG"}) {
        // The first letter picks the source whose content fits the new name, so only the case of
        // the extension is new to the decoder.
        const char* source = name[0] == 'P' ? "pattern.png" : "red-blue.jpg";
        ASSERT_TRUE(QFile::copy(Fixture(source), dir.filePath(QLatin1StringView(name))));
        const auto decoded = DecodePictureFile(dir.filePath(QLatin1StringView(name)));
        ASSERT_TRUE(decoded.has_value()) << name;
        EXPECT_FALSE(decoded->image.isNull());
    }
}

// ---------------------------------------------------------------------------
// JPEG through TurboJPEG.

TEST(PictureCodecs, JpegChannelsLandInRgb32WithOpaquePadding)
{
    const auto decoded = DecodePictureFile(Fixture("red-blue.jpg"));
    ASSERT_TRUE(decoded.has_value());
    const QImage& image = decoded->image;
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(16, 16));
    // Columns 3 and 12 lie well inside the red left half and the blue right half, away from the
    // edge at column 8 where JPEG may blend the two.
    EXPECT_LE(ChannelDistance(image.pixel(3, 8), qRgb(255, 0, 0)), 8);
    EXPECT_LE(ChannelDistance(image.pixel(12, 8), qRgb(0, 0, 255)), 8);
    // Format_RGB32 requires 0xff in the top byte; painting relies on it.
    for (int y = 0; y < image.height(); ++y) {
        // The raw words are read because QImage::pixel() sets the alpha of an RGB32 pixel to 0xff
        // itself and would hide a wrong padding byte.
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(row[x] >> 24, 0xffu) << x << "," << y;
    }
}

TEST(PictureCodecs, GreyAndCmykJpegsBecomeRgb)
{
    const auto grey = DecodePictureFile(Fixture("red-blue-grey.jpg"));
    ASSERT_TRUE(grey.has_value());
    // The expected greys are the JPEG luma of the two colours: 0.299 x 255 is about 76 for red and
    // 0.114 x 255 about 29 for blue.
    EXPECT_LE(ChannelDistance(grey->image.pixel(3, 8), qRgb(76, 76, 76)), 4);
    EXPECT_LE(ChannelDistance(grey->image.pixel(12, 8), qRgb(29, 29, 29)), 4);

    const auto cmyk = DecodePictureFile(Fixture("red-blue-cmyk.jpg"));
    ASSERT_TRUE(cmyk.has_value());
    EXPECT_EQ(cmyk->image.format(), QImage::Format_RGB32);
    EXPECT_LE(ChannelDistance(cmyk->image.pixel(3, 8), qRgb(255, 0, 0)), 8);
    EXPECT_LE(ChannelDistance(cmyk->image.pixel(12, 8), qRgb(0, 0, 255)), 8);
    // Qt's own reader reads Adobe CMYK the same way.
    QImage byQt(Fixture("red-blue-cmyk.jpg"));
    ASSERT_FALSE(byQt.isNull());
    // Steps of 5 and 3 give 24 sample points that include all four corners of the 16 x 16 picture.
    for (int y = 0; y < 16; y += 5)
        for (int x = 0; x < 16; x += 3)
            EXPECT_LE(ChannelDistance(cmyk->image.pixel(x, y), byQt.pixel(x, y)), 2);
}

TEST(PictureCodecs, ProgressiveJpegDecodesLikeBaseline)
{
    const auto baseline = DecodePictureFile(Fixture("photo.jpg"));
    const auto progressive = DecodePictureFile(Fixture("photo-progressive.jpg"));
    ASSERT_TRUE(baseline && progressive);
    // Progressive coding changes the order in which coefficients are sent, not their final values,
    // so the two pictures must match bit for bit.
    EXPECT_EQ(baseline->image, progressive->image);
}

TEST(PictureCodecs, TruncatedJpegShowsTheRowsThatArrived)
{
    const auto full = DecodePictureFile(Fixture("photo.jpg"));
    const auto cut = DecodePictureFile(Fixture("truncated.jpg"));
    ASSERT_TRUE(full && cut);
    ASSERT_EQ(cut->image.size(), full->image.size());
    // Only the top 8 rows, one row of 8 x 8 blocks, must equal the full picture; how much further
    // the data reaches is left open.
    EXPECT_EQ(cut->image.copy(0, 0, 96, 8), full->image.copy(0, 0, 96, 8));
    // The missing bottom is filled, not left as uninitialised memory.
    const QImage bottom = cut->image.copy(0, 56, 96, 8);
    // Row 7 of the copy is row 63 of the picture. Blocks whose coefficients never arrived count as
    // zero, which decodes to the middle level 128 in each channel.
    for (int x = 0; x < 96; ++x)
        EXPECT_LE(ChannelDistance(bottom.pixel(x, 7), qRgb(128, 128, 128)), 2) << x;
}

TEST(PictureCodecs, JpegDataInMemoryDecodesLikeTheFile)
{
    // This entry point returns the picture itself and not an optional: there is no file name to
    // look up a decoder by, so data that is not a JPEG, empty data included, throws.
    const TDecodedPicture fromData = DecodeJpegData(FixtureBytes("orient6-le.jpg"));
    const auto fromFile = DecodePictureFile(Fixture("orient6-le.jpg"));
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(fromData.image, fromFile->image);
    EXPECT_EQ(fromData.exifOrientation, 6);
    EXPECT_THROW(DecodeJpegData(QByteArray()), EInvalidGraphic);
    EXPECT_THROW(DecodeJpegData(FixtureBytes("pattern.png")), EInvalidGraphic);
}

// ---------------------------------------------------------------------------
// EXIF orientation: read, never applied.

TEST(PictureCodecs, OrientationIsReportedAndNotApplied)
{
    const struct {
        const char* file;
        int orientation;
    } cases[] = {
        {"orient-none.jpg", 1},
        {"orient6-le.jpg", 6},
        {"orient8-be.jpg", 8},
        {"orient3-be.jpg", 3},
        {"orient-bad-offset.jpg", 1},
        // An entry count beyond the data: the entries that are there count.
        {"orient-bad-count.jpg", 6},
        {"orient6.tif", 6},
    };
    // Both checks are needed to prove that nothing was turned. Applying 6 or 8 would swap the
    // sides to 8 x 16, but applying 3 keeps 16 x 8 and only moves red to the right, which the
    // pixel at (1, 1) catches.
    for (const auto& c : cases) {
        const auto decoded = DecodePictureFile(Fixture(c.file));
        ASSERT_TRUE(decoded.has_value()) << c.file;
        EXPECT_EQ(decoded->exifOrientation, c.orientation) << c.file;
        // Stored landscape, red on the left: still so after decoding.
        ASSERT_EQ(decoded->image.size(), QSize(16, 8)) << c.file;
        EXPECT_LE(ChannelDistance(decoded->image.pixel(1, 1), qRgb(255, 0, 0)), 8) << c.file;
    }
}

TEST(PictureCodecs, OrientationReaderStaysInsideDamagedData)
{
    const QByteArray good = FixtureBytes("orient8-be.jpg");
    ASSERT_EQ(JpegExifOrientation(good.constData(), std::size_t(good.size())), 8);
    // Every prefix, and every single-byte damage of the first 120 bytes (the
    // markers and the Exif segment); run under ASan to see reads outside.
    for (qsizetype n = 0; n < good.size(); ++n) {
        // Each prefix is copied into a short block of its own; passing the whole file with a
        // smaller length would hide a read past n from ASan. A prefix may only give 1, when the
        // tag is not reached, or the true value 8.
        const QByteArray prefix = good.left(n);
        const int o = JpegExifOrientation(prefix.constData(), std::size_t(n));
        EXPECT_TRUE(o == 1 || o == 8) << n;
    }
    // Here any value from 1 to 8 passes, because the damage may hit the orientation itself. What
    // must not happen is a raw value such as 0x7F coming back as 127. The fixture has to stay at
    // least 120 bytes long for the index to be valid.
    for (qsizetype i = 0; i < 120; ++i) {
        for (char value : {'\x00', '\xFF', '\x7F'}) {
            // The copy shares its bytes with the original until the write below detaches it, so
            // each round damages one byte of an intact file.
            QByteArray bad = good;
            bad[i] = value;
            const int o = JpegExifOrientation(bad.constData(), std::size_t(bad.size()));
            EXPECT_TRUE(o >= 1 && o <= 8) << i;
        }
    }
    const QByteArray cut = FixtureBytes("orient-cut-segment.jpg");
    EXPECT_EQ(JpegExifOrientation(cut.constData(), std::size_t(cut.size())), 1);
    // A null pointer gives the default 1 even when the length says there are 100 bytes.
    EXPECT_EQ(JpegExifOrientation(nullptr, 100), 1);
}

// ---------------------------------------------------------------------------
// Errors.

TEST(PictureCodecs, KnownTypeThatDoesNotDecodeIsInvalidGraphic)
{
    for (const char* file : {"empty.jpg",
                             "png-named.jpg",
                             "cut-after-scan-header.jpg",
                             "cut-in-tables.jpg",
                             "orient-cut-segment.jpg",
                             "text-named.bmp",
                             "text-named.tif"}) {
        // Written as try and catch instead of EXPECT_THROW because the message is checked too: it
        // must name the file. An exception of another type leaves the test body, and gtest reports
        // it as a failure.
        try {
            DecodePictureFile(Fixture(file));
            ADD_FAILURE() << file << " decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_THAT(e.what(), HasSubstr(file));
        }
    }
}

TEST(PictureCodecs, HeadersAboveThePixelLimitAreRefused)
{
    for (const char* file : {"huge.bmp",
                             "over-limit.bmp",
                             "huge.png",
                             "huge.jpg",
                             "huge.gif",
                             "huge.tga",
                             "huge.tif",
                             "huge.ppm",
                             "huge.wbmp"}) {
        try {
            DecodePictureFile(Fixture(file));
            ADD_FAILURE() << file << " decoded";
        } catch (const EInvalidGraphic& e) {
            // The text of the message is what tells this refusal from an ordinary decoding error,
            // which has the same exception type.
            EXPECT_THAT(e.what(), HasSubstr("limit of 250 megapixels")) << file;
        }
    }
}

TEST(PictureCodecs, UnreadableFilesRaiseTheSystemMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QString path;
        int error;
    };
    std::vector<Case> cases{{dir.filePath(QStringLiteral("missing.jpg")), ENOENT},
                            {dir.filePath(QStringLiteral("missing/x.png")), ENOENT}};
    // The name passes the decoder lookup, yet it is a folder. Linux lets a folder be opened for
    // reading and fails the read with EISDIR, so errors after a successful open have to be
    // reported as well.
    const QString folder = dir.filePath(QStringLiteral("folder.jpg"));
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
    cases.push_back({folder, EISDIR});
    if (::geteuid() != 0) {  // root reads files whatever their mode
        const QString locked = dir.filePath(QStringLiteral("locked.jpg"));
        ASSERT_TRUE(QFile::copy(Fixture("red-blue.jpg"), locked));
        // The mode is taken away after the copy, since the file has to be written first. The
        // temporary folder can still be removed, as deleting a file needs rights on its folder and
        // not on the file.
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        cases.push_back({locked, EACCES});
    }
    for (const Case& c : cases) {
        try {
            DecodePictureFile(c.path);
            ADD_FAILURE() << c.path.toStdString() << " decoded";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.error);
            // The expected text comes from strerror in the same process, so the test does not
            // depend on the wording or language of the system's messages.
            EXPECT_THAT(e.what(), HasSubstr(std::strerror(c.error)));
            EXPECT_THAT(e.what(), HasSubstr(c.path.toStdString()));
        }
    }
}

TEST(PictureCodecs, FifoWithAPictureNameDoesNotBlock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    // Nobody ever opens the writing end, so a plain blocking open for reading would wait forever
    // and hang the test run instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    EXPECT_THROW(DecodePictureFile(fifo), EOSError);
}

// ---------------------------------------------------------------------------
// Picture buffers.

TEST(PictureCodecs, AllocatePictureGivesAWorkingImageOfEveryFormat)
{
    for (const QImage::Format format : {QImage::Format_RGB32,
                                        QImage::Format_RGB888,
                                        QImage::Format_Grayscale8,
                                        QImage::Format_Mono}) {
        QImage image = AllocatePicture(7, 5, format);
        ASSERT_EQ(image.size(), QSize(7, 5));
        ASSERT_EQ(image.format(), format);
        // Lines must be padded as QImage pads them, to 4 bytes. At 7 pixels that makes 28 bytes
        // for RGB32, 24 for RGB888, 8 for Grayscale8 and 4 for Mono.
        EXPECT_EQ(image.bytesPerLine(), QImage(7, 5, format).bytesPerLine());
        image.fill(0u);
        const QImage copy = image.copy();
        // For Mono the value is an index into the colour table, where 1 is white; the other
        // formats take a colour.
        image.setPixel(0, 0, format == QImage::Format_Mono ? 1u : 0xffffffffu);
        EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
        EXPECT_EQ(copy.pixel(0, 0), qRgb(0, 0, 0));  // the copy is its own
    }
    // A large one starts on a 2 MB boundary, ready for huge pages.
    QImage large = AllocatePicture(3000, 2000, QImage::Format_RGB32);
    ASSERT_FALSE(large.isNull());
    // 3000 x 2000 x 4 is 24,000,000 bytes, more than eleven huge pages of 2 MB.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.constBits()) % (2 << 20), 0u);
    large.fill(Qt::red);
    // The last pixel proves that the memory reaches to the end of the picture.
    EXPECT_EQ(large.pixel(2999, 1999), qRgb(255, 0, 0));
    EXPECT_TRUE(AllocatePicture(0, 5, QImage::Format_RGB32).isNull());

    // Inside a TPopulatedPictures scope a large one has all its pages present
    // before anything touches them.
    QImage populated;
    {
        // The scope covers only the allocation; the pages must still be there after it has ended.
        const TPopulatedPictures scope;
        populated = AllocatePicture(3000, 2000, QImage::Format_RGB32);
    }
    ASSERT_FALSE(populated.isNull());
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto bytes = static_cast<std::size_t>(populated.sizeInBytes());
    // mincore writes one byte per page, so the count is rounded up: with 4096-byte pages
    // 24,000,000 bytes make 5860 entries. It also demands a page-aligned address, which the 2 MB
    // alignment provides.
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    ASSERT_EQ(::mincore(const_cast<uchar*>(populated.constBits()), bytes, resident.data()), 0);
    EXPECT_TRUE(std::all_of(
        resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
    populated.fill(Qt::green);
    EXPECT_EQ(populated.pixel(2999, 1999), qRgb(0, 255, 0));
}

// The pool's limits for one test, starting empty (the pool serves the whole
// process).
class TPoolLimits {
public:
    // The old limits are read in the initialiser, before the body changes them. Declare this
    // object before any picture in a test: locals are destroyed in reverse order, so the pictures
    // are let go while the test's limits still hold.
    explicit TPoolLimits(const TPictureBufferLimits& limits) : fOld(PictureBufferLimits())
    {
        // With room for no pictures and no bytes the pool has to give up what earlier tests left
        // in it; the wanted limits follow, and the flush comes last so the test starts from a
        // settled state.
        SetPictureBufferLimits({0, 0, limits.idle});
        SetPictureBufferLimits(limits);
        FlushPictureBuffers();
    }
    ~TPoolLimits() { SetPictureBufferLimits(fOld); }

private:
    TPictureBufferLimits fOld;
};

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Whether every page of [address, address + bytes) is resident; false when
// any of it is not mapped at all.
bool Resident(const void* address, std::size_t bytes)
{
    // The address must lie on a page boundary, or mincore fails and the answer is false.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (::mincore(const_cast<void*>(address), bytes, pages.data()) != 0)
        return false;
    return std::all_of(pages.begin(), pages.end(), [](unsigned char r) { return (r & 1) != 0; });
}

bool Mapped(const void* address)
{
    // A length of 1 covers one page, so a single byte takes the whole answer. It speaks for the
    // page at the address only, and for whatever mapping is there at the time of the call.
    unsigned char page = 0;
    return ::mincore(const_cast<void*>(address), 1, &page) == 0;
}

TEST(PictureBuffers, APictureLetGoLendsItsMemoryToTheNextOfItsSize)
{
    const TPoolLimits limits({3, 256 * kMiB, std::chrono::minutes(1)});
    // The counters run for the whole process, so the checks below use differences; only the number
    // of pooled buffers is compared directly, as the pool starts empty.
    const TPictureBufferStats before = PictureBufferStats();
    QImage first = AllocatePicture(3000, 2000, QImage::Format_RGB32);  // 24 MB, untouched
    const uchar* memory = first.constBits();
    first = QImage();

    // The same bytes the other way round, and one a little smaller: the same
    // memory. Asked for with all its pages, it has them, although the first
    // picture never touched one.
    QImage turned;
    {
        const TPopulatedPictures scope;
        // 2000 x 3000 x 4 is again 24,000,000 bytes; only the line length differs, so a buffer is
        // matched by its bytes and not by its shape.
        turned = AllocatePicture(2000, 3000, QImage::Format_RGB32);
    }
    EXPECT_EQ(turned.constBits(), memory);
    EXPECT_TRUE(Resident(turned.constBits(), std::size_t(turned.sizeInBytes())));
    turned = QImage();
    // 2900 x 2000 x 4 is 23,200,000 bytes, about 97 percent of the buffer, which is near enough to
    // reuse it.
    QImage smaller = AllocatePicture(2900, 2000, QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(smaller.constBits(), memory);
    smaller.fill(Qt::blue);
    EXPECT_EQ(smaller.pixel(2899, 1999), qRgb(0, 0, 255));
    smaller = QImage();

    // Half the size: memory of its own; the large buffer stays for later.
    const QImage half = AllocatePicture(1500, 2000, QImage::Format_RGB32);
    EXPECT_NE(half.constBits(), memory);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(half.constBits()) % (2 * kMiB), 0u);
    const TPictureBufferStats after = PictureBufferStats();
    // Reused twice, for the turned and the smaller picture; mapped twice, for the first and the
    // half one. One buffer is pooled because the half picture is still in use.
    EXPECT_EQ(after.reused - before.reused, 2u);
    EXPECT_EQ(after.mapped - before.mapped, 2u);
    EXPECT_EQ(after.pooled, 1u);
    // Small pictures are the heap's business.
    const QImage small = AllocatePicture(100, 100, QImage::Format_RGB32);
    EXPECT_EQ(PictureBufferStats().mapped, after.mapped);
}

TEST(PictureBuffers, ThePoolKeepsNoMoreThanItsLimitsAndUnmapsTheRest)
{
    const TPoolLimits limits({2, 64 * kMiB, std::chrono::minutes(1)});
    const TPictureBufferStats before = PictureBufferStats();
    std::vector<QImage> pictures;
    std::vector<const uchar*> memory;
    for (int i = 0; i < 4; ++i) {
        // Growth of the vector moves the QImage handles and not their pixels, so the addresses
        // noted below stay true.
        pictures.push_back(AllocatePicture(3000, 2000, QImage::Format_RGB32));
        pictures.back().fill(Qt::red);
        memory.push_back(pictures.back().constBits());
    }
    // The checks on which two buffers survive rest on the pictures being let go from front to
    // back.
    pictures.clear();
    FlushPictureBuffers();
    TPictureBufferStats after = PictureBufferStats();
    EXPECT_EQ(after.pooled, 2u);
    // A buffer takes whole 2 MiB units: 24,000,000 bytes need 11.4 of them, rounded up to 12,
    // hence 24 MiB. Two make 48 MiB, within the 64 allowed, so here it is the limit of two buffers
    // that decides.
    EXPECT_EQ(after.pooledBytes, 2 * 24 * kMiB);
    EXPECT_EQ(after.unmapped - before.unmapped, 2u);
    // The first two let go, the oldest, went back to the system.
    EXPECT_FALSE(Mapped(memory[0]));
    EXPECT_FALSE(Mapped(memory[1]));
    EXPECT_TRUE(Mapped(memory[2]));
    EXPECT_TRUE(Mapped(memory[3]));

    // A picture larger than the pool's bytes is never kept; a lower limit
    // lets go of what is above it.
    QImage big = AllocatePicture(6000, 4000, QImage::Format_RGB32);
    // 6000 x 4000 x 4 is 96,000,000 bytes, or 92 MiB in whole units, above the 64 MiB limit all by
    // itself.
    const uchar* bigMemory = big.constBits();
    big = QImage();
    FlushPictureBuffers();
    EXPECT_FALSE(Mapped(bigMemory));
    SetPictureBufferLimits({1, 64 * kMiB, std::chrono::minutes(1)});
    FlushPictureBuffers();
    after = PictureBufferStats();
    EXPECT_EQ(after.pooled, 1u);
    // Four in all: the two oldest, the large one, and then the older of the two that were left.
    EXPECT_EQ(after.unmapped - before.unmapped, 4u);
    EXPECT_FALSE(Mapped(memory[2]));
    EXPECT_TRUE(Mapped(memory[3]));
}

TEST(PictureBuffers, ThePoolEmptiesWhenNoPictureComesOrGoesForAWhile)
{
    const TPoolLimits limits({3, 256 * kMiB, std::chrono::milliseconds(20)});
    QImage picture = AllocatePicture(3000, 2000, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const uchar* memory = picture.constBits();
    picture = QImage();
    // The pool empties on its own time, so the test polls instead of sleeping for a fixed 20 ms;
    // the 10 seconds only stop a failing run from waiting forever. Nothing is allocated meanwhile,
    // as that would start the idle time again.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (PictureBufferStats().pooled != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FlushPictureBuffers();
    EXPECT_EQ(PictureBufferStats().pooled, 0u);
    EXPECT_FALSE(Mapped(memory));
}

TEST(PixelLimit, BothProcessesHoldToTheSameEdges)
{
    struct TCase {
        std::uint64_t width, height;
        bool within;
    };
    // The two long thin cases bracket the limit exactly, at 250,000,000 and one pixel more, while
    // the squares do so with ordinary sides.
    const TCase cases[] = {
        {1, 1, true},
        {0, 5, false},
        {5, 0, false},
        {250'000'000, 1, true},
        {1, 250'000'001, false},
        {15811, 15811, true},   // 249,987,721 pixels
        {15812, 15812, false},  // 250,019,344
        // Sides whose product wraps to 0 in 64 bits.
        {std::uint64_t(1) << 32, std::uint64_t(1) << 32, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(decode::WithinLimit(c.width, c.height), c.within) << c.width << " x " << c.height;
        // The two functions answer opposite questions, hence the negation. Zero sides are put to
        // WithinLimit alone, and the cast to signed keeps even 2^32 intact.
        if (c.width > 0 && c.height > 0) {
            EXPECT_EQ(AboveLimit(std::int64_t(c.width), std::int64_t(c.height)), !c.within)
                << c.width << " x " << c.height;
        }
    }
}

// Passes the bytes of a QByteArray to ClaimBeyondFile in the types it expects; true means the
// claim is too large for the file.
bool Beyond(const char* type, std::uint64_t w, std::uint64_t h, const QByteArray& bytes)
{
    return decode::ClaimBeyondFile(type,
                                   w,
                                   h,
                                   reinterpret_cast<const unsigned char*>(bytes.constData()),
                                   std::size_t(bytes.size()));
}

// The file's bytes with the big-endian 16-bit sides of its JPEG frame header
// set to `w` x `h` and, with `marker`, that header's marker replaced.
QByteArray JpegClaiming(const QByteArray& jpeg, int w, int h, unsigned marker = 0)
{
    QByteArray bytes = jpeg;
    // The search starts behind the two-byte start marker. The bound keeps the last byte written, i
    // + 8, inside the data.
    for (qsizetype i = 2; i + 9 < bytes.size(); ++i) {
        const auto m = static_cast<unsigned char>(bytes[i + 1]);
        // 0xC0 marks a baseline frame and 0xC2 a progressive one; the first match is changed and
        // the rest is left as it is.
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            if (marker != 0)
                bytes[i + 1] = char(marker);
            // After the marker come two length bytes and the precision, so the height is at i + 5
            // and the width behind it at i + 7. For 8000 x 5000 that writes 13 88 for the height
            // and then 1F 40 for the width.
            bytes[i + 5] = char(h >> 8);
            bytes[i + 6] = char(h & 0xFF);
            bytes[i + 7] = char(w >> 8);
            bytes[i + 8] = char(w & 0xFF);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

TEST(ClaimBeyondFile, TinyFilesClaimingHugePicturesAreRefusedBeforeTheirMemory)
{
    // 225 megapixels in 32 bytes of lossless WebP (make_lossless_webp.py):
    // refused by the helper before it makes the pixels' memory.
    EXPECT_TRUE(Beyond("webp", 15000, 15000, FixtureBytes("bomb-lossless.webp")));
    // 225 megapixels are below the limit of 250, so this refusal has to come from comparing the
    // claim with the file and not from the pixel limit.
    EXPECT_THROW(DecodePictureFile(Fixture("bomb-lossless.webp")), EInvalidGraphic);
    // A JPEG of a few hundred bytes whose header claims 40 megapixels: in
    // the process, and in the scaled preview alike.
    const QByteArray small = JpegClaiming(FixtureBytes("one-pixel.jpg"), 8000, 5000);
    QTemporaryDir dir;
    const QString claiming = dir.filePath("claiming.jpg");
    {
        // The inner block closes the file, so all bytes are written before the decoder opens it.
        QFile f(claiming);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(small);
    }
    try {
        DecodePictureFile(claiming);
        ADD_FAILURE() << "decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_THAT(e.what(), HasSubstr("8000 x 5000 pixels from a file of"));
    }
}

TEST(ClaimBeyondFile, EachCodingIsHeldToWhatItCanHonestlyGive)
{
    // A flat PNG of 100 megapixels is honest (deflate gives 1032 bytes for
    // one): 1 bit a pixel, as small as PNG makes it.
    QImage flat(10000, 10000, QImage::Format_Mono);
    // A single value everywhere compresses as far as deflate can go, which makes this the hardest
    // honest case.
    flat.fill(1);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // For PNG a quality of 0 asks Qt for the strongest compression. 100 million bits are
        // 12,500,000 bytes, so at 1032 to one the file cannot be smaller than about 12,100 bytes;
        // a quarter of it cannot hold the picture.
        ASSERT_TRUE(flat.save(&buffer, "PNG", 0));
    }
    const QByteArray jpeg = FixtureBytes("one-pixel.jpg");
    struct TCase {
        const char* type;
        std::uint64_t w, h;
        QByteArray bytes;
        bool beyond;
    };
    // The pairs stand on both sides of each floor for 40 megapixels. Huffman JPEG: 625,000 blocks
    // at one bit are 78,125 bytes, between 70,000 and 80,000. Arithmetic coding: 5,000,000 bytes
    // at one bit a pixel, divided by 1032, are about 4,845. Uncompressed: those 5,000,000 bytes
    // themselves. The free allowance covers 30 megapixels, so smaller sides than 8000 x 5000 might
    // test nothing.
    const TCase cases[] = {
        {"png", 10000, 10000, png, false},
        {"png", 10000, 10000, png.left(png.size() / 4), true},
        // Anything may claim up to the free allowance.
        {"png", 6000, 5000, png.left(64), false},
        {"webp", 6000, 5000, FixtureBytes("bomb-lossless.webp"), false},
        // Huffman JPEG: a bit per 8 x 8 block at the least; arithmetic
        // coding, no floor: held to deflate's.
        {"jpeg", 8000, 5000, QByteArray(70'000, '\0') + jpeg, true},
        {"jpeg", 8000, 5000, QByteArray(80'000, '\0') + jpeg, false},
        {"jpeg", 8000, 5000, JpegClaiming(jpeg, 8000, 5000, 0xC9) + QByteArray(3'000, '\0'), true},
        {"jpeg", 8000, 5000, JpegClaiming(jpeg, 8000, 5000, 0xC9) + QByteArray(4'900, '\0'), false},
        // GIF's LZW, and uncompressed pixels.
        {"gif", 8000, 5000, QByteArray(14'000, '\0'), true},
        {"gif", 8000, 5000, QByteArray(15'000, '\0'), false},
        {"ppm", 8000, 5000, QByteArray(4'000'000, '\0'), true},
        {"ppm", 8000, 5000, QByteArray(5'100'000, '\0'), false},
        // Beyond the pixel limit is the limit's to say.
        {"png", 100000, 100000, png.left(64), false},
    };
    // The GIF floor comes from codes of at most 12 bits, each standing for at most about 4096
    // pixels. That is some 2730 pixels a byte, so 40 megapixels need about 14,650 bytes, between
    // the 14,000 and 15,000 of the table.
    for (const TCase& c : cases)
        EXPECT_EQ(Beyond(c.type, c.w, c.h, c.bytes), c.beyond)
            << c.type << " " << c.w << " x " << c.h << " in " << c.bytes.size() << " bytes";
}

// No real picture is refused: every fixture, and the pictures the system's
// packages install, as their headers claim.
TEST(ClaimBeyondFile, NoRealPictureIsRefused)
{
    QStringList files;
    // The fixtures come first, so the cap on the number of files, which counts both folders
    // together, cuts the system's pictures before them.
    for (const QString& root :
         {QStringLiteral(MORAVEL_FIXTURES_DIR), QStringLiteral("/usr/share")}) {
        QDirIterator it(root,
                        {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp", "*.tif", "*.webp", "*.ppm"},
                        QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext() && files.size() < 20000)
            files << it.next();
    }
    int checked = 0;
    for (const QString& path : files) {
        // These are made to claim far more than they hold. The over-limit fixture may stay, since
        // sides beyond the pixel limit are not reported here.
        if (path.endsWith(QLatin1String("bomb-lossless.webp")) ||
            path.contains(QLatin1String("/huge.")))
            continue;
        QFile file(path);
        QImageReader reader(path);
        // Only the header is asked for the size. Files that Qt cannot read give an invalid size
        // and are passed over, so what is installed on the machine cannot fail the test by being
        // unreadable.
        const QSize size = reader.size();
        if (!size.isValid() || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // The type is taken from the name, so both "jpg" and "jpeg" can reach the check, and a
        // file with a wrong extension is judged by that extension.
        const QByteArray type = ExtensionOf(path).toLatin1();
        EXPECT_FALSE(Beyond(
            type.constData(), std::uint64_t(size.width()), std::uint64_t(size.height()), bytes))
            << path.toStdString() << " claims " << size.width() << " x " << size.height();
        ++checked;
    }
    // Without a minimum the test would also pass when the folders were empty or no header could be
    // read.
    EXPECT_GT(checked, 20);  // the fixtures at least
}

}  // namespace
}  // namespace moravel
