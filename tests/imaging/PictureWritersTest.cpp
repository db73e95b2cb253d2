/*
 * Saves pictures into fresh temporary folders and checks both the bytes produced and the traces
 * left in the file system. Round trips read the saved file back through Qt, an external convert
 * process or the small PostScript parser here, then measure the worst channel difference from the
 * source. The failure tests compare folder listings, modes, link texts and former contents around
 * a save that must not succeed. Two guards change wider state, the thread's file-access ids and
 * the process's file-size limit, so files are prepared before a guard is built and its scope
 * bounds the effect.
 */
#include "imaging/PictureWriters.h"

#include "FixturePattern.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

namespace moravel {
namespace {

using fixtures::PatternImage;
using fixtures::PatternKind;

int ChannelDistance(QRgb a, QRgb b)
{
    // Takes the largest difference of any one channel rather than a sum, so a tolerance of 6 means
    // no channel is off by more than 6. Alpha counts too.
    return std::max({std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

int WorstDistance(const QImage& a, const QImage& b)
{
    int worst = 0;
    // The bounds come from a alone, so b must have the same size for the result to mean anything;
    // a picture without pixels gives 0.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            worst = std::max(worst, ChannelDistance(a.pixel(x, y), b.pixel(x, y)));
    return worst;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so a comparison proves
    // something only when the expected contents are not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // WriteOnly has already cut an existing file to nothing. The data is flushed when file goes
    // out of scope, so later steps find it on disk.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// ImageMagick's convert, run as a program, turns the first picture of a file
// into PNG for Qt to read: a reader that is not the writer under test.
QImage ReadThroughConvert(const QString& path, bool autoOrient = false)
{
    const QString png = path + QStringLiteral(".back.png");
    QProcess convert;
    QStringList arguments{path + QStringLiteral("[0]")};
    if (autoOrient)
        arguments << QStringLiteral("-auto-orient");
    // PNG32 with depth 8 forces four 8-bit channels, so the comparison does not depend on the
    // depth or palette convert would pick.
    arguments << QStringLiteral("-depth") << QStringLiteral("8") << QStringLiteral("PNG32:") + png;
    convert.start(QStringLiteral("convert"), arguments);
    // A convert that is not installed, takes over 30 seconds or reports an error gives a null
    // picture, which the caller's null check turns into a failure.
    if (!convert.waitForFinished(30000) || convert.exitCode() != 0)
        return {};
    QImage image(png);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Reads back the hexadecimal RGB rows of the PostScript our writer makes,
// after checking the header a PostScript reader needs.
QImage ReadPostScriptPicture(const QByteArray& bytes, bool eps, QSize size)
{
    // The newline belongs to the match: without it an EPS file, whose first line only continues
    // the plain header, would pass as plain PostScript.
    const QByteArray header = eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
    if (!bytes.startsWith(header))
        return {};
    const QByteArray box = "%%BoundingBox: 0 0 " + QByteArray::number(size.width()) + ' ' +
                           QByteArray::number(size.height()) + '\n';
    if (!bytes.contains(box) || !bytes.endsWith("%%EOF\n"))
        return {};
    const qsizetype start = bytes.indexOf("colorimage\n");
    const qsizetype end = bytes.indexOf("grestore");
    // A missing grestore gives -1, below any valid start, so the second comparison covers it as
    // well.
    if (start < 0 || end < start)
        return {};
    // Skips the word colorimage and its newline, 10 + 1 characters, and stops just before
    // grestore.
    QByteArray hex = bytes.mid(start + 11, end - start - 11);
    hex.replace('\n', QByteArray());
    const QByteArray data = QByteArray::fromHex(hex);
    // Three bytes a pixel with no row padding: a 50 x 3 picture must give exactly 450 bytes, which
    // keeps the reads below inside the data.
    if (data.size() != qsizetype(size.width()) * size.height() * 3)
        return {};
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const auto* p = reinterpret_cast<const uchar*>(data.constData()) +
                            (qsizetype(y) * size.width() + x) * 3;
            image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return image;
}

QStringList EntriesOf(const QString& folder)
{
    // Hidden shows leftover temporaries whose names start with a dot, and System shows links that
    // lead nowhere, such as loop.png. The listing is sorted by name, which the expected lists rely
    // on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QStringList EntriesOf(const QTemporaryDir& dir)
{
    return EntriesOf(dir.path());
}

mode_t ModeOf(const QString& path)
{
    struct stat status {};
    // lstat reports on a link itself where stat would follow it. On failure the 0 matches neither
    // S_ISLNK nor an expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// What the link at `path` holds; empty when it is no link.
QByteArray LinkText(const QString& path)
{
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    // readlink writes no terminating zero, so the length must come from n.
    return n > 0 ? QByteArray(text, qsizetype(n)) : QByteArray();
}

// Root may write any file and into any folder, so while one of these is alive
// this thread's file accesses are checked as those of an ordinary user
// (nobody) when the tests run as root: a file's permissions then count as
// they do for a person saving. Run as anyone else it changes nothing.
class TOrdinaryUserFiles {
public:
    // On Linux, moving the file-access user id from 0 to another also drops the capabilities that
    // let root pass permission checks, so EACCES becomes possible. The effective user stays root,
    // which lets the destructor switch back.
    TOrdinaryUserFiles()
    {
        if (::geteuid() != 0)
            return;
        ::setfsuid(kNobody);
        ::setfsgid(kNobody);
        fSwitched = true;
    }
    ~TOrdinaryUserFiles()
    {
        if (fSwitched) {
            ::setfsgid(0);
            ::setfsuid(0);
        }
    }
    TOrdinaryUserFiles(const TOrdinaryUserFiles&) = delete;
    TOrdinaryUserFiles& operator=(const TOrdinaryUserFiles&) = delete;

    // True when the accesses are now an ordinary user's (setfsuid answers
    // with the current value when given one it refuses).
    static bool Active() { return ::setfsuid(uid_t(-1)) != 0 || ::geteuid() != 0; }

private:
    static constexpr uid_t kNobody = 65534;
    bool fSwitched = false;
};

// A folder everyone may write into, as a user's own folder is to that user.
void OpenToEveryone(const QString& folder)
{
    // Has to run before TOrdinaryUserFiles is built, since only the owner or root may change a
    // mode. QTemporaryDir makes a folder for its owner alone, which the switched user could not
    // even enter.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
}

TEST(PictureWriters, EveryExtensionNamesItsFormat)
{
    // Case does not count, and only the text after the last dot of the file name decides:
    // holiday.2007.Png is PNG, while the dot in folder.png/copy belongs to the folder and gives
    // nothing.
    const struct {
        const char* name;
        std::optional<TWriterFormat> format;
    } cases[] = {
        {"a.jpg", TWriterFormat::Jpeg},
        {"a.JPEG", TWriterFormat::Jpeg},
        {"a.jpe", TWriterFormat::Jpeg},
        {"a.jif", TWriterFormat::Jpeg},
        {"a.jp2", TWriterFormat::Jpeg2000File},
        {"a.j2k", TWriterFormat::Jpeg2000Stream},
        {"a.jpc", TWriterFormat::Jpeg2000Stream},
        {"a.j2c", TWriterFormat::Jpeg2000Stream},
        {"a.pcx", TWriterFormat::Pcx},
        {"a.dcx", TWriterFormat::Dcx},
        {"a.gif", TWriterFormat::Gif},
        {"a.tif", TWriterFormat::Tiff},
        {"a.tiff", TWriterFormat::Tiff},
        {"a.fax", TWriterFormat::Tiff},
        {"a.g3f", TWriterFormat::Tiff},
        {"a.g3n", TWriterFormat::Tiff},
        {"a.png", TWriterFormat::Png},
        {"a.bmp", TWriterFormat::Bmp},
        {"a.dib", TWriterFormat::Bmp},
        {"a.rle", TWriterFormat::Bmp},
        {"a.tga", TWriterFormat::Targa},
        {"a.targa", TWriterFormat::Targa},
        {"a.vda", TWriterFormat::Targa},
        {"a.icb", TWriterFormat::Targa},
        {"a.vst", TWriterFormat::Targa},
        {"a.win", TWriterFormat::Targa},
        {"a.pxm", TWriterFormat::Pnm},
        {"a.pbm", TWriterFormat::Pnm},
        {"a.pgm", TWriterFormat::Pnm},
        {"a.ppm", TWriterFormat::Pnm},
        {"a.ico", TWriterFormat::Icon},
        {"a.wbmp", TWriterFormat::Wbmp},
        {"a.ps", TWriterFormat::PostScript},
        {"a.EPS", TWriterFormat::PostScript},
        {"a.pdf", TWriterFormat::Pdf},
        {"a.psd", TWriterFormat::Photoshop},
        {"/x/holiday.2007.Png", TWriterFormat::Png},
        {"copy.xyz", std::nullopt},
        {"copy", std::nullopt},
        {"copy.", std::nullopt},
        {"folder.png/copy", std::nullopt},
        {"a.jpgx", std::nullopt},
        {"a.cur", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriterFormatFor(QString::fromLatin1(c.name)), c.format) << c.name;
        EXPECT_EQ(HasWriterFor(QString::fromLatin1(c.name)), c.format.has_value()) << c.name;
    }
}

TEST(PictureWriters, EveryFormatIsAvailableTiffFirstWithItsExtensions)
{
    const std::vector<TWriterFormat> formats = AvailableWriterFormats();
    ASSERT_EQ(formats.size(), std::size_t(16));  // every format of the table, in this build
    EXPECT_EQ(formats.front(), TWriterFormat::Tiff);
    EXPECT_EQ(WriterFormatName(TWriterFormat::Tiff), QStringLiteral("TIFF"));
    EXPECT_EQ(WriterExtensions(TWriterFormat::Tiff),
              QStringList({"tif", "fax", "g3f", "g3n", "tiff"}));
    EXPECT_EQ(WriterExtensions(TWriterFormat::Jpeg).front(), QStringLiteral("jpg"));
    EXPECT_EQ(WriterExtensions(TWriterFormat::PostScript), QStringList({"ps", "eps"}));
    // Every extension listed for a format leads back to it.
    for (TWriterFormat format : formats)
        for (const QString& extension : WriterExtensions(format))
            EXPECT_EQ(WriterFormatFor(QStringLiteral("a.") + extension), format)
                << extension.toStdString();
}

// How a saved file is read back. PostScript and Eps share one parser and differ in the header it
// insists on.
enum class TReader { Qt, Convert, PostScript, Eps };

TEST(PictureWritersRoundTrip, EveryFormatComesBackThroughAReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage colour = PatternImage(PatternKind::Color);
    const QImage grey = PatternImage(PatternKind::Grey);
    const QImage mono = PatternImage(PatternKind::Mono);
    // Lossy JPEG subsamples colour: a flat colour comes back close.
    QImage flat(16, 16, QImage::Format_RGB32);
    flat.fill(qRgb(40, 160, 220));
    // Rows of 150 bytes, which the PostScript writer spreads over lines.
    QImage wide(50, 3, QImage::Format_RGB32);
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            wide.setPixel(x, y, qRgb(x * 5, y * 80, 255 - x));
    TWriterOptions rle;
    rle.targaCompression = 1;
    const TWriterOptions defaults;
    const struct {
        const char* name;
        const QImage& image;
        TReader reader;
        // Largest channel difference accepted; 0 demands exact pixels, which only the JPEG rows
        // are spared.
        int tolerance;
        const TWriterOptions& options;
    } cases[] = {
        {"out.jpg", flat, TReader::Qt, 6, defaults},
        {"out.JPE", flat, TReader::Qt, 6, defaults},
        {"out.jp2", colour, TReader::Convert, 0, defaults},
        {"out.j2k", colour, TReader::Convert, 0, defaults},
        {"out.pcx", colour, TReader::Convert, 0, defaults},
        {"out.dcx", colour, TReader::Convert, 0, defaults},
        {"out.gif", colour, TReader::Qt, 0, defaults},
        {"other.gif", colour, TReader::Convert, 0, defaults},
        {"out.tif", colour, TReader::Qt, 0, defaults},
        {"out.g3f", colour, TReader::Convert, 0, defaults},
        {"out.png", colour, TReader::Qt, 0, defaults},
        {"out.BMP", colour, TReader::Qt, 0, defaults},
        {"out.rle", colour, TReader::Convert, 0, defaults},
        {"out.tga", colour, TReader::Qt, 0, defaults},
        {"rle.tga", colour, TReader::Convert, 0, rle},
        {"out.vst", colour, TReader::Convert, 0, defaults},
        {"out.ppm", colour, TReader::Qt, 0, defaults},
        {"out.pxm", colour, TReader::Convert, 0, defaults},
        {"out.pgm", grey, TReader::Qt, 0, defaults},
        {"out.pbm", mono, TReader::Qt, 0, defaults},
        {"out.ico", colour, TReader::Qt, 0, defaults},
        {"out.wbmp", mono, TReader::Qt, 0, defaults},
        {"out.psd", colour, TReader::Convert, 0, defaults},
        {"out.ps", colour, TReader::PostScript, 0, defaults},
        {"out.eps", colour, TReader::Eps, 0, defaults},
        {"wide.ps", wide, TReader::PostScript, 0, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1StringView(c.name));
        ASSERT_TRUE(WritePictureFile(path, c.image, c.options));
        QImage back;
        switch (c.reader) {
        case TReader::Qt: {
            // Targa files have no signature at the start to recognise, so the format is named for
            // Qt; an empty name lets it detect the others.
            QImageReader reader(path, WriterFormatFor(path) == TWriterFormat::Targa ? "tga" : "");
            back = reader.read();
            break;
        }
        case TReader::Convert:
            back = ReadThroughConvert(path);
            // Builds of Debian 12's ImageMagick 6 differ on a Targa's origin:
            // some turn the rows by it as they read, some only record it. The
            // reading that honours the header is the one to compare.
            if (WriterFormatFor(path) == TWriterFormat::Targa) {
                const QImage turned = ReadThroughConvert(path, true);
                // Takes the second reading only where it is strictly closer. If the first already
                // matches at distance 0, nothing can be closer and it stands.
                if (!turned.isNull() && back.size() == c.image.size() &&
                    WorstDistance(turned, c.image) < WorstDistance(back, c.image))
                    back = turned;
            }
            break;
        case TReader::PostScript:
        case TReader::Eps:
            back = ReadPostScriptPicture(ReadAll(path), c.reader == TReader::Eps, c.image.size());
            break;
        }
        ASSERT_FALSE(back.isNull());
        ASSERT_EQ(back.size(), c.image.size());
        EXPECT_LE(WorstDistance(back.convertToFormat(QImage::Format_ARGB32), c.image), c.tolerance);
        // The viewer opens what it saved, where it reads the type.
        if (HasDecoderFor(path)) {
            const auto opened = DecodePictureFile(path);
            ASSERT_TRUE(opened.has_value());
            ASSERT_EQ(opened->image.size(), c.image.size());
            EXPECT_LE(WorstDistance(opened->image.convertToFormat(QImage::Format_ARGB32), c.image),
                      c.tolerance);
        }
    }
}

TEST(PictureWritersRoundTrip, PdfHoldsOnePageOfThePicturesSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(WritePictureFile(path, picture));
    const QByteArray pdf = ReadAll(path);
    // No PDF reader is at hand (Debian's ImageMagick policy refuses PDF and
    // there is no Ghostscript): check the page and the embedded picture.
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    // One pixel becomes one PDF point, so 120 x 80 pixels give a page of 120 x 80; the pattern
    // accepts 120 as well as 120.0.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/MediaBox \\[0 0 120(\\.0+)? 80(\\.0+)?\\]"))
                    .match(QString::fromLatin1(pdf))
                    .hasMatch());
    EXPECT_TRUE(pdf.contains("/Width 120"));
    EXPECT_TRUE(pdf.contains("/Height 80"));
    EXPECT_FALSE(pdf.contains("/DCTDecode"));  // the picture is kept lossless
}

TEST(PictureWriters, OptionsReachTheWriters)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    // Varied pixels give the quality and compression settings something to act on. The values stay
    // within a byte: x * 4 ends at 252, and y * 5 ends at 235, whose xor with an x of at most 63
    // stays below 256.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 4, (y * 5) ^ x, (x * y) & 255));
    const struct {
        const char* extension;
        // A pointer to member names the option as data, so one loop can set any of them and the
        // check below can match them with WriterOptionTable.
        int TWriterOptions::*value;
        int a;
        int b;
    } cases[] = {
        {"jpg", &TWriterOptions::jpegQuality, 20, 95},
        {"jpg", &TWriterOptions::jpegProgressive, 0, 1},
        {"tif", &TWriterOptions::tiffCompression, 0, 1},
        {"png", &TWriterOptions::pngCompression, 0, 9},
        {"tga", &TWriterOptions::targaCompression, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const QString extension = QLatin1StringView(c.extension);
        const TWriterFormat format = *WriterFormatFor(QStringLiteral("a.") + extension);
        TWriterOptions a;
        a.*c.value = c.a;
        TWriterOptions b;
        b.*c.value = c.b;
        // The two encodings differ in this one option, the rest being defaults, so equal bytes
        // mean the setting had no effect.
        EXPECT_NE(EncodePicture(picture, format, extension, a),
                  EncodePicture(picture, format, extension, b));
    }
    // Every option of the table is one of these.
    for (const TWriterOption& option : WriterOptionTable())
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const auto& c) {
            // An option added to the table without a row above fails here by its label.
            return c.value == option.value;
        })) << option.label;
    EXPECT_TRUE(WriterOptionsOf(TWriterFormat::Bmp).empty());
    EXPECT_EQ(WriterOptionsOf(TWriterFormat::Jpeg).size(), std::size_t(2));
}

TEST(PictureWriters, UnknownExtensionWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"copy.xyz", "copy", "copy."}) {
        // An unknown type is answered with false, not with an exception, unlike a file that cannot
        // be created.
        EXPECT_FALSE(WritePictureFile(dir.filePath(QLatin1StringView(name)),
                                      PatternImage(PatternKind::Color)));
    }
    EXPECT_TRUE(EntriesOf(dir).isEmpty());
}

TEST(PictureWriters, FileThatCannotBeCreated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OpenToEveryone(dir.path());
    WriteBytes(dir.filePath(QStringLiteral("plain")), "not a folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("read-only")));
    ASSERT_EQ(
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("read-only"))).constData(), 0555), 0);
    // A folder that is a plain file, is missing, or may not be written.
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"plain/copy.png", ENOTDIR}, {"missing/copy.tif", ENOENT}, {"read-only/copy.tif", EACCES}};
    // Follows the set-up, which needs the owner's rights, and is destroyed before dir, so the
    // folder is removed with those rights back. Without it root would write into read-only and the
    // EACCES row would not throw.
    const TOrdinaryUserFiles user;
    ASSERT_TRUE(TOrdinaryUserFiles::Active());
    for (const auto& c : cases) {
        const QString path = dir.filePath(QLatin1StringView(c.name));
        try {
            WritePictureFile(path, PatternImage(PatternKind::Color));
            ADD_FAILURE() << "wrote " << c.name;
        } catch (const EOSError& e) {
            // The text is the same for the three causes; the error code tells them apart.
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + path.toStdString());
            EXPECT_EQ(e.ErrorCode(), c.error);
        }
    }
    EXPECT_EQ(EntriesOf(dir), QStringList({"plain", "read-only"}));
    EXPECT_TRUE(EntriesOf(dir.filePath(QStringLiteral("read-only"))).isEmpty());
}

TEST(PictureWriters, FileTheUserMayNotWriteStaysAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder lets anyone rename a new file over the old one; the file
    // itself does not let the user change it.
    OpenToEveryone(dir.path());
    const QString path = dir.filePath(QStringLiteral("locked.png"));
    const QByteArray former = "a file the user may only read";
    WriteBytes(path, former);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);

    const TOrdinaryUserFiles user;
    ASSERT_TRUE(TOrdinaryUserFiles::Active());
    try {
        // Replacing by rename asks permission of the folder alone, so a save built that way has to
        // test the file itself to end here with EACCES.
        WritePictureFile(path, PatternImage(PatternKind::Color));
        ADD_FAILURE() << "replaced a file the user may not write";
    } catch (const EOSError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + path.toStdString());
        EXPECT_EQ(e.ErrorCode(), EACCES);
    }
    EXPECT_EQ(ReadAll(path), former);
    EXPECT_EQ(ModeOf(path) & 07777, 0444u);
    EXPECT_EQ(EntriesOf(dir), QStringList({"locked.png"}));
}

TEST(PictureWriters, SaveOverALinkWritesTheFileItPointsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkdir(QStringLiteral("real")) && root.mkdir(QStringLiteral("links")));
    const QString real = root.filePath(QStringLiteral("real/pic.png"));
    WriteBytes(real, "the file the links point to");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    // A relative text is resolved from the links folder, not from the current directory, so
    // ../real reaches the sibling folder. EXPECT is used because ASSERT cannot leave a function
    // that returns a value.
    auto link = [&](const char* name, const QString& to) {
        const QString at = root.filePath(QStringLiteral("links/") + QLatin1StringView(name));
        EXPECT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()),
                  0);
        return at;
    };
    // A relative link into another folder, and an absolute link to that link.
    const QString relative = link("relative.png", QStringLiteral("../real/pic.png"));
    const QString chained = link("chained.png", relative);
    const struct {
        QString path;
        QString linkText;
        // Each save has its own size, so the check on real below proves that this save, and not
        // the one before, reached it.
        QSize size;
    } cases[] = {{relative, QStringLiteral("../real/pic.png"), {31, 17}},
                 {chained, relative, {13, 29}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        ASSERT_TRUE(WritePictureFile(c.path, picture));
        // Renaming a new file over the link itself would turn it into a plain file and leave real
        // as it was.
        EXPECT_TRUE(S_ISLNK(ModeOf(c.path)));
        EXPECT_EQ(LinkText(c.path), QFile::encodeName(c.linkText));
        EXPECT_EQ(QImage(real).size(), c.size);
        EXPECT_EQ(ModeOf(real) & 07777, 0640u);
        EXPECT_EQ(EntriesOf(root.filePath(QStringLiteral("real"))), QStringList({"pic.png"}));
    }

    // A link to a file not there yet makes that file.
    const QString dangling = link("new.png", QStringLiteral("../real/new.png"));
    // The target's folder exists and only the file is missing, so the save can create it by way of
    // the link.
    ASSERT_TRUE(WritePictureFile(dangling, PatternImage(PatternKind::Color)));
    EXPECT_TRUE(S_ISLNK(ModeOf(dangling)));
    EXPECT_FALSE(QImage(root.filePath(QStringLiteral("real/new.png"))).isNull());

    // A link to itself names no file.
    const QString loop = link("loop.png", QStringLiteral("loop.png"));
    try {
        WritePictureFile(loop, PatternImage(PatternKind::Color));
        ADD_FAILURE() << "wrote through a loop of links";
    } catch (const EOSError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + loop.toStdString());
        // Following the link returns to the link itself, so resolving must give up; ELOOP is the
        // system's code for that.
        EXPECT_EQ(e.ErrorCode(), ELOOP);
    }
    EXPECT_EQ(EntriesOf(root.filePath(QStringLiteral("links"))),
              QStringList({"chained.png", "loop.png", "new.png", "relative.png"}));
    EXPECT_EQ(EntriesOf(root.filePath(QStringLiteral("real"))),
              QStringList({"new.png", "pic.png"}));

    // The permission that counts is the file's, not the link's.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0444), 0);
    // With the three folders writable, the 0444 on pic.png is the one thing left that can stop the
    // save.
    OpenToEveryone(dir.path());
    OpenToEveryone(root.filePath(QStringLiteral("real")));
    OpenToEveryone(root.filePath(QStringLiteral("links")));
    const QByteArray before = ReadAll(real);
    const TOrdinaryUserFiles user;
    ASSERT_TRUE(TOrdinaryUserFiles::Active());
    EXPECT_THROW(WritePictureFile(relative, PatternImage(PatternKind::Color)), EOSError);
    EXPECT_EQ(ReadAll(real), before);
    EXPECT_TRUE(S_ISLNK(ModeOf(relative)));
}

// Holds the file-size limit of the process down for one scope; writes past
// it fail with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    // Lowers the soft limit only. The hard limit stays, so the destructor may raise the soft one
    // again without privileges.
    explicit TFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &fSaved);
        // Goes before the limit: the default action of SIGXFSZ ends the process at the first write
        // past it.
        fHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = fSaved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &fSaved);
        // The handler returns last, once writes are no longer held to the low limit.
        std::signal(SIGXFSZ, fHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit fSaved{};
    void (*fHandler)(int) = SIG_DFL;
};

TEST(PictureWriters, SaveKilledMidWriteLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath(QStringLiteral("kept.bmp"));
    const QByteArray former = "the former file, which a killed save must not touch";
    WriteBytes(kept, former);
    // 8 MiB, eight times the child's limit, so the write cannot finish below it.
    const QByteArray bytes(8 << 20, 'x');
    for (const QString& path : {kept, dir.filePath(QStringLiteral("new.bmp"))}) {
        SCOPED_TRACE(path.toStdString());
        // The child gets its own copy of the signal handlers and limits, so the parent needs no
        // guard; the folder on disk is shared.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The write that crosses 1 MiB raises SIGXFSZ, whose handler
            // kills the process outright: the save dies in the middle of its
            // write every time, where a SIGKILL from outside would race it.
            // Nothing but the save runs in the child.
            std::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
            // A blocked signal stays blocked across fork. It would then only wait, the write would
            // fail with EFBIG, and the child would end normally.
            sigset_t xfsz;
            sigemptyset(&xfsz);
            sigaddset(&xfsz, SIGXFSZ);
            ::sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_FSIZE, &size);
            // No exception may leave this block: unwinding in the child would run the destructor
            // of dir and delete the folder the parent still examines. _exit runs no destructors
            // either.
            try {
                ReplaceFileContents(path, bytes);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit would mean that the save ended or threw, and the checks below would then
        // prove nothing about a killed one.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the save was not killed mid-write: status " << status;
        // SIGKILL leaves no chance to clean up, so this listing shows that the unfinished data had
        // no name in the folder when the process died.
        EXPECT_EQ(EntriesOf(dir), QStringList({"kept.bmp"}))
            << EntriesOf(dir).join(u' ').toStdString();
        EXPECT_EQ(ReadAll(kept), former);
    }
}

TEST(PictureWriters, FailedSaveLeavesTheFormerFileIntact)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kept.bmp"));
    const QByteArray former = "the former file, which a failed save must not touch";
    WriteBytes(path, former);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // Even at three bytes a pixel this is 60000 bytes, far past the 4096 allowed below.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);

    {
        // The disk fills up halfway through the write.
        const TFileSizeLimit limit(4096);
        try {
            WritePictureFile(path, picture);
            ADD_FAILURE() << "wrote past the file-size limit";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), EFBIG);
            // The failure came while writing, not creating, so the text starts with the path and
            // the system's message follows.
            EXPECT_EQ(std::string(e.what()), path.toStdString() + ": File too large");
        }
    }
    EXPECT_EQ(ReadAll(path), former);

    // A writer's own error, with its own text: ImageMagick's width limit.
    const QString targa = dir.filePath(QStringLiteral("kept.tga"));
    WriteBytes(targa, former);
    QImage tooWide(20000, 1, QImage::Format_RGB32);
    tooWide.fill(Qt::red);
    try {
        WritePictureFile(targa, tooWide);
        ADD_FAILURE() << "ImageMagick took a picture beyond its width limit";
    } catch (const EOSError&) {
        // Handlers are tried in order, so a file error ends here even if its class also derives
        // from runtime_error.
        ADD_FAILURE() << "a writer's error came as a file error";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the text is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write the picture as TGA: ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(ReadAll(targa), former);
    EXPECT_EQ(EntriesOf(dir), QStringList({"kept.bmp", "kept.tga"}));  // no temporary left

    // A save that succeeds replaces the file and keeps its permissions.
    ASSERT_TRUE(WritePictureFile(path, picture));
    EXPECT_EQ(QImage(path).size(), picture.size());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Had the save put a fresh file in place without carrying the mode over, these bits would not
    // follow the former 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesOf(dir), QStringList({"kept.bmp", "kept.tga"}));
}

}  // namespace
}  // namespace moravel
