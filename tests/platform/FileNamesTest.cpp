// File names travel as the file system's bytes, also when they are not UTF-8.
#include "platform/FileNames.h"

#include "platform/PictureCodecs.h"

#include <QFile>
#include <QTemporaryDir>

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
    const QByteArray bytes = FileNameBytes(dir.path()) + "/caf\xe9.jpg";
    ASSERT_TRUE(QFile::copy(QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/photo.jpg"),
                            QFile::decodeName(FileNameBytes(dir.path()) + "/copy.jpg")));
    ASSERT_EQ(::rename((FileNameBytes(dir.path()) + "/copy.jpg").constData(), bytes.constData()),
              0);
    const auto decoded = DecodePictureFile(FileNameFromBytes(bytes.toStdString()));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->image.isNull());
}

}  // namespace
}  // namespace moravel
