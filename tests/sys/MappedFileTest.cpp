// Picture files are mapped, not read whole: a small picture padded out to
// gigabytes costs what the picture needs, and pages that vanish under the
// mapping read as zeros instead of ending the program.
#include "sys/MappedFile.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace moravel {
namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/") + QLatin1StringView(name);
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long StatusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Starts the peak resident size afresh from the present one (Linux 4.0 on);
// false when the system does not allow it.
bool ResetPeakResidentSize()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

TEST(MappedPictureFile, SmallPicturePaddedToGigabytesLoadsInLittleMemory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 1.9 GB: under the 2 GiB refusal. The padding is a hole in a sparse
    // file, so it costs no disk; reading it whole would cost 1.9 GB of memory.
    constexpr qint64 kPadded = 1'900'000'000;
    const struct {
        const char* fixture;
        const char* name;
    } cases[] = {
        {"photo.jpg", "padded.jpg"},
        {"pattern.bmp", "padded.bmp"},
        {"pattern.png", "padded.png"},
        {"pattern.tga", "padded.tga"},
        {"pattern.gif", "padded.gif"},
        {"pattern.tif", "padded.tif"},
        {"pattern.ico", "padded.ico"},
        {"pattern.ppm", "padded.ppm"},
        {"pattern.wbmp", "padded.wbmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1StringView(c.name));
        ASSERT_TRUE(QFile::copy(Fixture(c.fixture), path));
        const auto expected = DecodePictureFile(path);
        ASSERT_TRUE(expected);
        ASSERT_TRUE(QFile::resize(path, kPadded));

        if (!ResetPeakResidentSize())
            GTEST_SKIP() << "the peak resident size cannot be reset here";
        const long before = StatusKb("VmRSS");
        const auto padded = DecodePictureFile(path);
        const long peak = StatusKb("VmHWM");
        ASSERT_TRUE(padded);
        EXPECT_EQ(padded->image, expected->image);
        EXPECT_LT(peak - before, 64 * 1024) << "kB more at the peak than before the load";
        QFile::remove(path);
    }
}

TEST(MappedPictureFile, FileLargerThanTheLimitIsRefusedBeforeItIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.jpg"));
    ASSERT_TRUE(QFile::copy(Fixture("photo.jpg"), path));
    ASSERT_TRUE(QFile::resize(path, kMaxPictureFileBytes + 1));
    EXPECT_THROW(DecodePictureFile(path), EInvalidGraphic);
}

TEST(MappedPictureFile, PagesCutOffWhileMappedReadAsZeros)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shrinking.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 * 65536, 'x'));
    file.close();

    TMappedFile mapped(path);
    mapped.Map();
    ASSERT_EQ(mapped.Size(), 3u * 65536u);
    EXPECT_EQ(mapped.Data()[70000], 'x');
    // Another program cuts the file short: the pages past its new end are
    // gone. Reading them would raise SIGBUS and end the program.
    ASSERT_TRUE(QFile::resize(path, 100));
    EXPECT_EQ(mapped.Data()[50], 'x');
    EXPECT_EQ(mapped.Data()[65536 + 10], 0);
    EXPECT_EQ(mapped.Data()[3 * 65536 - 1], 0);
}

TEST(MappedPictureFile, JpegCutAwayWhileMappedIsRefusedWithoutACrash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cut.jpg"));
    // The photograph padded past a few pages, so the cut takes whole pages.
    ASSERT_TRUE(QFile::copy(Fixture("photo.jpg"), path));
    ASSERT_TRUE(QFile::resize(path, 1 << 20));
    TMappedFile mapped(path);
    mapped.Map();
    ASSERT_TRUE(QFile::resize(path, 0));
    // Every page is gone: the decoder sees zeros and refuses the picture.
    EXPECT_THROW(DecodeJpegData(QByteArray::fromRawData(mapped.Data(), qsizetype(mapped.Size()))),
                 EInvalidGraphic);
}

}  // namespace
}  // namespace moravel
