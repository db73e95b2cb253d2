// File names travel as the file system's bytes, also when they are not UTF-8.
#include "sys/FileNames.h"

#include "imaging/PictureCodecs.h"

#include <QFile>
#include <QTemporaryDir>

#include "RemoveTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <string>

namespace moravel {
namespace {

TEST(FileNames, EveryByteStringComesBackAsItWas)
{
    const std::string cases[] = {
        "",
        "plain.jpg",
        "\xc3\xa9t\xc3\xa9.jpg",  // été, UTF-8
        "\xf0\x9f\x98\x80.jpg",   // U+1F600, a surrogate pair in UTF-16
        "\xf0\x90\x92\x80",       // U+10480: its low surrogate is U+DC80
        "\xf0\x90\x92\x80\xff",   // the same, then a stray byte
        "\xff\xfe.jpg",           // Latin-1 bytes
        "caf\xe9.jpg",            // Latin-1 é
        "\xc0\xaf",               // overlong "/"
        "\xed\xa0\x80",           // an encoded surrogate
        "\xe2\x82",               // a sequence cut short
        "\xf4\x90\x80\x80",       // above U+10FFFF
        "\x80\xbf\xc3",           // stray continuation bytes, a lone lead byte
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const QString name = FileNameFromBytes(bytes);
        EXPECT_EQ(FileNameBytes(name).toStdString(), bytes);
    }
    // Valid UTF-8 reads as the text it is.
    EXPECT_EQ(FileNameFromBytes("\xc3\xa9t\xc3\xa9.jpg"), QStringLiteral(u"été.jpg"));
    EXPECT_EQ(FileNameFromBytes("\xf0\x90\x92\x80"), QString::fromUtf8("\xf0\x90\x92\x80"));
    // People read the bytes that are not UTF-8 as U+FFFD.
    EXPECT_EQ(DisplayFileName(FileNameFromBytes("caf\xe9.jpg")), QStringLiteral(u"caf\uFFFD.jpg"));
    EXPECT_EQ(DisplayFileName(FileNameFromBytes("\xf0\x90\x92\x80")),
              QString::fromUtf8("\xf0\x90\x92\x80"));
}

TEST(FileNames, PictureWhoseNameIsNotUtf8Decodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = FileNameBytes(dir.path());
    const QByteArray bytes = root + "/caf\xe9.jpg";
    ASSERT_TRUE(QFile::copy(QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/photo.jpg"),
                            QFile::decodeName(FileNameBytes(dir.path()) + "/copy.jpg")));
    ASSERT_EQ(::rename((FileNameBytes(dir.path()) + "/copy.jpg").constData(), bytes.constData()),
              0);
    const auto decoded = DecodePictureFile(FileNameFromBytes(bytes.toStdString()));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->image.isNull());
    testing_support::RemoveTree(root);
}

TEST(FileNames, QtSpellingOfANameThatIsNotUtf8FindsTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = FileNameBytes(dir.path());
    auto touch = [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    ASSERT_EQ(::mkdir((root + "/\xfe").constData(), 0755), 0);
    touch(root + "/\xfe/caf\xe9.jpg");
    touch(root + "/\xfe/twin\xe8.jpg");
    touch(root + "/\xfe/twin\xe9.jpg");
    // Qt's spelling, as its file dialog hands it back.
    auto qtSpelling = [](const QByteArray& path) { return QFile::decodeName(path); };

    EXPECT_EQ(FileNameBytes(PathFromQtSpelling(qtSpelling(root + "/\xfe/caf\xe9.jpg"))),
              root + "/\xfe/caf\xe9.jpg");
    // Two names that Qt spells alike: no guess for that part.
    EXPECT_EQ(PathFromQtSpelling(qtSpelling(root + "/\xfe/twin\xe9.jpg")),
              FileNameFromBytes((root + "/\xfe/").toStdString()) +
                  QStringLiteral(u"twin\uFFFD.jpg"));
    // A path that names a file as it is, and one without U+FFFD, stay.
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    EXPECT_EQ(PathFromQtSpelling(plain), plain);
    const QString named = FileNameFromBytes((root + "/\xfe/caf\xe9.jpg").toStdString());
    EXPECT_EQ(PathFromQtSpelling(named), named);
    testing_support::RemoveTree(root);
}

}  // namespace
}  // namespace moravel
