#include "imaging/PictureWriters.h"

#include "imaging/PictureCodecs.h"
#include "sys/AtomicFile.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <Magick++.h>

#include <QBuffer>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moravel {
namespace {

// ---------------------------------------------------------------------------
// Tables.

using TEncoder = QByteArray (*)(const QImage& image, const char* codec,
                                const TWriterOptions& options);

QByteArray EncodeWithQt(const QImage& image, const char* codec, const TWriterOptions& options);
QByteArray EncodeWithMagick(const QImage& image, const char* codec, const TWriterOptions& options);
QByteArray EncodePostScript(const QImage& image, const char* codec, const TWriterOptions& options);
QByteArray EncodePdf(const QImage& image, const char* codec, const TWriterOptions& options);

enum class TLibrary : unsigned char { Qt, Magick, Own };

struct TFormatEntry {
    TWriterFormat format;
    const char* name;
    TEncoder encode;
    TLibrary library;
    const char* codec;  // Qt's or ImageMagick's format name
};

// In the order of TWriterFormat, which is the order of the Save As dialog's
// list of types.
constexpr TFormatEntry kFormats[] = {
    {TWriterFormat::Tiff, "TIFF", EncodeWithQt, TLibrary::Qt, "tiff"},
    {TWriterFormat::Jpeg, "JPEG", EncodeWithQt, TLibrary::Qt, "jpeg"},
    {TWriterFormat::Jpeg2000File, "JPEG 2000 file", EncodeWithMagick, TLibrary::Magick, "JP2"},
    {TWriterFormat::Jpeg2000Stream,
     "JPEG 2000 code stream",
     EncodeWithMagick,
     TLibrary::Magick,
     "J2K"},
    {TWriterFormat::Png, "PNG", EncodeWithQt, TLibrary::Qt, "png"},
    {TWriterFormat::Gif, "GIF", EncodeWithMagick, TLibrary::Magick, "GIF"},
    {TWriterFormat::Bmp, "Windows bitmap", EncodeWithQt, TLibrary::Qt, "bmp"},
    {TWriterFormat::Pcx, "PCX", EncodeWithMagick, TLibrary::Magick, "PCX"},
    {TWriterFormat::Dcx, "Multi-page PCX", EncodeWithMagick, TLibrary::Magick, "DCX"},
    {TWriterFormat::Targa, "Targa", EncodeWithMagick, TLibrary::Magick, "TGA"},
    {TWriterFormat::Pnm, "Portable pixmap", EncodeWithQt, TLibrary::Qt, "ppm"},
    {TWriterFormat::Icon, "Windows icon", EncodeWithQt, TLibrary::Qt, "ico"},
    {TWriterFormat::Wbmp, "Wireless bitmap", EncodeWithQt, TLibrary::Qt, "wbmp"},
    {TWriterFormat::PostScript, "PostScript", EncodePostScript, TLibrary::Own, "ps"},
    {TWriterFormat::Pdf, "PDF", EncodePdf, TLibrary::Own, "pdf"},
    {TWriterFormat::Photoshop, "Photoshop document", EncodeWithMagick, TLibrary::Magick, "PSD"},
};

constexpr bool FormatsInEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        if (static_cast<std::size_t>(kFormats[i].format) != i)
            return false;
    }
    return true;
}
static_assert(FormatsInEnumOrder(), "kFormats is indexed by TWriterFormat");

struct TExtensionEntry {
    const char* extension;  // lower case, without the dot
    TWriterFormat format;
    const char* variant;  // the codec for this extension, when not the format's
};

// One line per extension, sorted by extension.
constexpr TExtensionEntry kExtensions[] = {
    {"bmp", TWriterFormat::Bmp, nullptr},
    {"dcx", TWriterFormat::Dcx, nullptr},
    {"dib", TWriterFormat::Bmp, nullptr},
    {"eps", TWriterFormat::PostScript, "eps"},
    {"fax", TWriterFormat::Tiff, nullptr},
    {"g3f", TWriterFormat::Tiff, nullptr},
    {"g3n", TWriterFormat::Tiff, nullptr},
    {"gif", TWriterFormat::Gif, nullptr},
    {"icb", TWriterFormat::Targa, nullptr},
    {"ico", TWriterFormat::Icon, nullptr},
    {"j2c", TWriterFormat::Jpeg2000Stream, nullptr},
    {"j2k", TWriterFormat::Jpeg2000Stream, nullptr},
    {"jif", TWriterFormat::Jpeg, nullptr},
    {"jp2", TWriterFormat::Jpeg2000File, nullptr},
    {"jpc", TWriterFormat::Jpeg2000Stream, nullptr},
    {"jpe", TWriterFormat::Jpeg, nullptr},
    {"jpeg", TWriterFormat::Jpeg, nullptr},
    {"jpg", TWriterFormat::Jpeg, nullptr},
    {"pbm", TWriterFormat::Pnm, "pbm"},
    {"pcx", TWriterFormat::Pcx, nullptr},
    {"pdf", TWriterFormat::Pdf, nullptr},
    {"pgm", TWriterFormat::Pnm, "pgm"},
    {"png", TWriterFormat::Png, nullptr},
    {"ppm", TWriterFormat::Pnm, "ppm"},
    {"ps", TWriterFormat::PostScript, nullptr},
    {"psd", TWriterFormat::Photoshop, nullptr},
    {"pxm", TWriterFormat::Pnm, "ppm"},
    {"rle", TWriterFormat::Bmp, nullptr},
    {"targa", TWriterFormat::Targa, nullptr},
    {"tga", TWriterFormat::Targa, nullptr},
    {"tif", TWriterFormat::Tiff, nullptr},
    {"tiff", TWriterFormat::Tiff, nullptr},
    {"vda", TWriterFormat::Targa, nullptr},
    {"vst", TWriterFormat::Targa, nullptr},
    {"wbmp", TWriterFormat::Wbmp, nullptr},
    {"win", TWriterFormat::Targa, nullptr},
};

constexpr bool ExtensionsSorted()
{
    for (std::size_t i = 1; i < std::size(kExtensions); ++i) {
        if (!(std::string_view(kExtensions[i - 1].extension) <
              std::string_view(kExtensions[i].extension)))
            return false;
    }
    return true;
}
static_assert(ExtensionsSorted(), "kExtensions must stay sorted by extension");

// The first extension listed for a format, for a name typed without one.
struct TFirstExtension {
    TWriterFormat format;
    const char* extension;
};
constexpr TFirstExtension kFirstExtensions[] = {
    {TWriterFormat::Tiff, "tif"},
    {TWriterFormat::Jpeg, "jpg"},
    {TWriterFormat::Bmp, "bmp"},
    {TWriterFormat::Pnm, "ppm"},
    {TWriterFormat::Targa, "tga"},
    {TWriterFormat::Jpeg2000Stream, "j2k"},
    {TWriterFormat::PostScript, "ps"},
};

constexpr const char* kNoYes[] = {"No", "Yes"};
constexpr const char* kTiffCompressions[] = {"None", "LZW"};
constexpr const char* kTargaCompressions[] = {"None", "Run-length"};

const TWriterOption kOptions[] = {
    {TWriterFormat::Tiff, "Compression", &TWriterOptions::tiffCompression, 0, 1, kTiffCompressions},
    {TWriterFormat::Jpeg, "Quality", &TWriterOptions::jpegQuality, 1, 100, {}},
    {TWriterFormat::Jpeg, "Progressive", &TWriterOptions::jpegProgressive, 0, 1, kNoYes},
    {TWriterFormat::Png, "Compression level", &TWriterOptions::pngCompression, 0, 9, {}},
    {TWriterFormat::Targa,
     "Compression",
     &TWriterOptions::targaCompression,
     0,
     1,
     kTargaCompressions},
};

const TExtensionEntry* FindExtension(const QString& extension)
{
    if (extension.isEmpty())
        return nullptr;
    const QByteArray key = extension.toLatin1();
    const auto* end = std::end(kExtensions);
    const auto* found = std::lower_bound(std::begin(kExtensions),
                                         end,
                                         std::string_view(key.constData(), std::size_t(key.size())),
                                         [](const TExtensionEntry& entry, std::string_view k) {
                                             return std::string_view(entry.extension) < k;
                                         });
    if (found == end || QLatin1StringView(found->extension) != extension)
        return nullptr;
    return found;
}

const TFormatEntry& FormatEntry(TWriterFormat format)
{
    return kFormats[static_cast<std::size_t>(format)];
}

int OptionValue(const TWriterOptions& options, int TWriterOptions::*value)
{
    for (const TWriterOption& option : kOptions) {
        if (option.value == value)
            return std::clamp(options.*value, option.minimum, option.maximum);
    }
    return options.*value;
}

std::string WriterError(const char* codec, const std::string& text)
{
    return "Cannot write the picture as " + std::string(codec) + ": " + text;
}

// ---------------------------------------------------------------------------
// Encoders.

QByteArray EncodeWithQt(const QImage& image, const char* codec, const TWriterOptions& options)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, codec);
    const std::string_view name(codec);
    if (name == "jpeg") {
        writer.setQuality(OptionValue(options, &TWriterOptions::jpegQuality));
        writer.setProgressiveScanWrite(OptionValue(options, &TWriterOptions::jpegProgressive) != 0);
    } else if (name == "tiff") {
        writer.setCompression(OptionValue(options, &TWriterOptions::tiffCompression));
    } else if (name == "png") {
        // Qt's PNG writer takes the zlib level as a quality: level
        // (100 - quality) * 9 / 91.
        const int level = OptionValue(options, &TWriterOptions::pngCompression);
        writer.setQuality(100 - (level * 91 + 8) / 9);
    }
    if (!writer.write(image))
        throw std::runtime_error(WriterError(codec, writer.errorString().toStdString()));
    return bytes;
}

// The picture as 8-bit RGB or RGBA bytes without row padding, alpha not
// premultiplied.
std::vector<unsigned char> PackedPixels(const QImage& image, bool alpha)
{
    const QImage packed =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const std::size_t rowBytes = std::size_t(packed.width()) * (alpha ? 4 : 3);
    std::vector<unsigned char> pixels(rowBytes * std::size_t(packed.height()));
    for (int y = 0; y < packed.height(); ++y)
        std::copy_n(packed.constScanLine(y), rowBytes, pixels.data() + rowBytes * std::size_t(y));
    return pixels;
}

void InitializeMagickOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

QByteArray EncodeWithMagick(const QImage& image, const char* codec, const TWriterOptions& options)
{
    InitializeMagickOnce();
    // Beyond its width or height limit ImageMagick fails an assertion
    // instead of raising an error.
    const auto widthLimit = MagickCore::GetMagickResourceLimit(MagickCore::WidthResource);
    const auto heightLimit = MagickCore::GetMagickResourceLimit(MagickCore::HeightResource);
    if (std::uint64_t(image.width()) > widthLimit || std::uint64_t(image.height()) > heightLimit)
        throw std::runtime_error(WriterError(codec,
                                             "the picture is larger than ImageMagick's limit of " +
                                                 std::to_string(widthLimit) + " by " +
                                                 std::to_string(heightLimit) + " pixels"));
    const bool alpha = image.hasAlphaChannel();
    const std::vector<unsigned char> pixels = PackedPixels(image, alpha);
    try {
        Magick::Image picture(std::size_t(image.width()),
                              std::size_t(image.height()),
                              alpha ? "RGBA" : "RGB",
                              Magick::CharPixel,
                              pixels.data());
        picture.quiet(true);  // warnings are no failure
        picture.magick(codec);
        picture.depth(8);
        const std::string_view name(codec);
        // Lossless: Debian 12's ImageMagick shifts every channel of a flat
        // colour by about 17 through a lossy JPEG 2000 file and back.
        if (name == "JP2" || name == "J2K")
            picture.quality(100);
        else if (name == "TGA") {
            // True colour, which every Targa reader takes (a few colours
            // would otherwise give a colour-mapped file).
            picture.type(alpha ? Magick::TrueColorMatteType : Magick::TrueColorType);
            // Rows top first, said so in the header.
            picture.orientation(Magick::TopLeftOrientation);
            picture.compressType(OptionValue(options, &TWriterOptions::targaCompression) != 0
                                     ? MagickCore::RLECompression
                                     : MagickCore::NoCompression);
        }
        Magick::Blob blob;
        picture.write(&blob);
        if (blob.length() == 0)
            throw std::runtime_error(WriterError(codec, "the writer gave no data"));
        QByteArray bytes(static_cast<const char*>(blob.data()), qsizetype(blob.length()));
        // The Targa 2.0 footer (no extension or developer area), without
        // which Qt's reader, the viewer's, refuses the file.
        if (name == "TGA")
            bytes.append("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);
        return bytes;
    } catch (const Magick::Exception& e) {
        throw std::runtime_error(WriterError(codec, e.what()));
    }
}

// The picture over white, as 8-bit RGB.
QImage OpaqueRgb(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB888);
    QImage opaque(image.size(), QImage::Format_RGB888);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    painter.end();
    return opaque;
}

// A Level 2 PostScript page (or an EPS figure) of the picture's size in
// points holding the picture as hexadecimal RGB rows, top row first.
QByteArray EncodePostScript(const QImage& image, const char* codec, const TWriterOptions&)
{
    const bool eps = std::string_view(codec) == "eps";
    const QImage rgb = OpaqueRgb(image);
    const int width = rgb.width();
    const int height = rgb.height();
    // The reading procedure takes a string of whole pixels that divides the
    // picture's bytes, within PostScript's 65535-byte string limit.
    int pixelsPerRead = width;
    while (pixelsPerRead > 1 && (3 * pixelsPerRead > 65535 || width % pixelsPerRead != 0))
        --pixelsPerRead;
    const QByteArray w = QByteArray::number(width);
    const QByteArray h = QByteArray::number(height);
    QByteArray out;
    out += eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
    out += "%%Creator: Moravel\n%%BoundingBox: 0 0 " + w + ' ' + h + '\n';
    out += "%%LanguageLevel: 2\n";
    if (!eps)
        out += "%%Pages: 1\n";
    out += "%%EndComments\n";
    if (!eps)
        out += "%%BeginSetup\n<< /PageSize [" + w + ' ' + h + "] >> setpagedevice\n%%EndSetup\n" +
               "%%Page: 1 1\n";
    out += "gsave\n/picstr " + QByteArray::number(3 * pixelsPerRead) + " string def\n";
    out += w + ' ' + h + " scale\n";
    out += w + ' ' + h + " 8 [" + w + " 0 0 -" + h + " 0 " + h + "]\n";
    out += "{ currentfile picstr readhexstring pop } false 3 colorimage\n";
    // 36 bytes (72 hexadecimal digits) to a line, each row on lines of its own.
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t rowBytes = std::size_t(width) * 3;
    const std::size_t rowText = rowBytes * 2 + (rowBytes + 35) / 36;
    qsizetype at = out.size();
    out.resize(at + qsizetype(rowText) * height);
    char* text = out.data();
    for (int y = 0; y < height; ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            text[at++] = kHex[row[i] >> 4];
            text[at++] = kHex[row[i] & 15];
            if (i % 36 == 35 || i + 1 == rowBytes)
                text[at++] = '\n';
        }
    }
    out += "grestore\nshowpage\n%%Trailer\n%%EOF\n";
    return out;
}

// One page of the picture's size in points with the picture drawn losslessly.
QByteArray EncodePdf(const QImage& image, const char* codec, const TWriterOptions&)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Moravel"));
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        if (!writer.setPageSize(QPageSize(
                QSizeF(image.size()), QPageSize::Point, QString(), QPageSize::ExactMatch)))
            throw std::runtime_error(WriterError(codec, "the page size is not allowed"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error(WriterError(codec, "the PDF writer did not start"));
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.drawImage(QRectF(0, 0, image.width(), image.height()), image);
        if (!painter.end())
            throw std::runtime_error(WriterError(codec, "the PDF writer did not finish"));
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Files.

// The file `path` names once the symbolic links of its last part are
// followed, so that saving over a link writes the file it points to and the
// link stays a link. A link to a file that does not exist yet names that file.
// Folders on the way need nothing: the system follows their links itself.
// Throws "Cannot create file" with ELOOP after as many links as the system
// follows.
QByteArray FinalTarget(QByteArray path, const std::string& name)
{
    for (int links = 0; links < 40; ++links) {
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;  // a file, or nothing yet: the save reports what is wrong
        QByteArray link(std::max<qsizetype>(qsizetype(status.st_size), 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.constData(), link.data(), std::size_t(link.size()));
            if (n < 0)
                throw EOSError("Cannot create file " + name, errno);
            if (n < link.size()) {
                link.truncate(n);
                break;
            }
            link.resize(link.size() * 2);  // the link grew since lstat
        }
        if (link.startsWith('/'))
            path = link;
        else
            path = path.left(path.lastIndexOf('/') + 1) + link;
    }
    throw EOSError("Cannot create file " + name, ELOOP);
}

// A file the user may not write is not replaced, although the folder would
// let the rename put a new file in its place. Checked for the effective user,
// as opening the file for writing would be.
void CheckMayWrite(const QByteArray& target, const std::string& name)
{
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        throw EOSError("Cannot create file " + name, errno);
}

}  // namespace

// ---------------------------------------------------------------------------

std::span<const TWriterOption> WriterOptionTable()
{
    return kOptions;
}

std::vector<TWriterOption> WriterOptionsOf(TWriterFormat format)
{
    std::vector<TWriterOption> result;
    for (const TWriterOption& option : kOptions) {
        if (option.format == format)
            result.push_back(option);
    }
    return result;
}

std::optional<TWriterFormat> WriterFormatFor(const QString& path)
{
    const TExtensionEntry* entry = FindExtension(ExtensionOf(path));
    if (!entry)
        return std::nullopt;
    return entry->format;
}

QString WriterFormatName(TWriterFormat format)
{
    return QString::fromLatin1(FormatEntry(format).name);
}

QStringList WriterExtensions(TWriterFormat format)
{
    QStringList result;
    for (const TFirstExtension& first : kFirstExtensions) {
        if (first.format == format)
            result.append(QString::fromLatin1(first.extension));
    }
    for (const TExtensionEntry& entry : kExtensions) {
        const QString extension = QString::fromLatin1(entry.extension);
        if (entry.format == format && !result.contains(extension))
            result.append(extension);
    }
    return result;
}

bool WriterAvailable(TWriterFormat format)
{
    const TFormatEntry& entry = FormatEntry(format);
    switch (entry.library) {
    case TLibrary::Qt:
        return QImageWriter::supportedImageFormats().contains(QByteArray(entry.codec));
    case TLibrary::Magick:
        InitializeMagickOnce();
        try {
            return Magick::CoderInfo(entry.codec).isWritable();
        } catch (const Magick::Exception&) {
            return false;
        }
    case TLibrary::Own:
        return true;
    }
    return false;
}

std::vector<TWriterFormat> AvailableWriterFormats()
{
    std::vector<TWriterFormat> result;
    for (const TFormatEntry& entry : kFormats) {
        if (WriterAvailable(entry.format))
            result.push_back(entry.format);
    }
    return result;
}

bool HasWriterFor(const QString& path)
{
    return WriterFormatFor(path).has_value();
}

QByteArray EncodePicture(const QImage& image, TWriterFormat format, const QString& extension,
                         const TWriterOptions& options)
{
    const TFormatEntry& entry = FormatEntry(format);
    const TExtensionEntry* named = FindExtension(extension);
    const char* codec =
        named && named->format == format && named->variant ? named->variant : entry.codec;
    if (image.isNull())
        throw std::runtime_error(WriterError(codec, "there is no picture"));
    return entry.encode(image, codec, options);
}

bool WritePictureFile(const QString& path, const QImage& image, const TWriterOptions& options)
{
    const QString extension = ExtensionOf(path);
    const TExtensionEntry* entry = FindExtension(extension);
    if (!entry)
        return false;
    ReplaceFileContents(path, EncodePicture(image, entry->format, extension, options));
    return true;
}

void ReplaceFileContents(const QString& path, const QByteArray& bytes)
{
    const std::string name = DisplayFileNameUtf8(path);
    const QByteArray target = FinalTarget(FileNameBytes(path), name);
    CheckMayWrite(target, name);
    // The new content goes into a file without a name, named only once it is
    // complete: a save killed on the way leaves nothing behind.
    std::optional<TAtomicFile> file;
    try {
        file.emplace(
            FileNameFromBytes(std::string_view(target.constData(), std::size_t(target.size()))));
    } catch (const EOSError& e) {
        throw EOSError("Cannot create file " + name, e.ErrorCode());
    }
    try {
        file->Write(bytes);
        file->Commit();
    } catch (const EOSError& e) {
        // Named as the user named it, not as its links lead.
        throw MakeOSError(name, e.ErrorCode());
    }
}

}  // namespace moravel
