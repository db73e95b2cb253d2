#include "imaging/PictureCodecs.h"

#include "common/HdrTags.h"
#include "decode/DecodeProtocol.h"
#include "imaging/ColorManagement.h"
#include "imaging/IsolatedDecoder.h"
#include "imaging/PngDecode.h"
#include "imaging/QtFormatFixes.h"
#include "imaging/TurboJpeg.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/MappedFile.h"

#include "exif/ExifContainers.h"
#include "exif/JpegWalk.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace moravel {

// The text after the last "." of the file-name part, lower case; empty when
// the name has no dot.
QString ExtensionOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot + 1).toLower();
}

namespace {

// ---------------------------------------------------------------------------
// The table. One line per extension (lower case, without the dot).

TDecodedPicture DecodeJpeg(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeWithQt(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeTarga(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeTiff(const QByteArray& data, const char* qtFormat);

// Where a type decodes: in this process, by a function given the bytes of
// the mapped file, or in moravel-decode, a process of its own, which reads
// the file itself and takes the extension as the type's name. A row in
// process cannot be written without its decoder, nor one for the helper
// with one.
enum class TDecodedIn { Process, Helper };
using TDecodeFunction = TDecodedPicture (*)(const QByteArray& data, const char* qtFormat);
struct TInProcess {};
struct TInHelper {};
constexpr TInProcess kProcess;
constexpr TInHelper kHelper;

struct TDecoderEntry {
    constexpr TDecoderEntry(const char* extension_, TInProcess, TDecodeFunction decode_,
                            const char* qtFormat_ = nullptr)
        : extension(extension_), in(TDecodedIn::Process), decode(decode_), qtFormat(qtFormat_)
    {
    }
    constexpr TDecoderEntry(const char* extension_, TInHelper)
        : extension(extension_), in(TDecodedIn::Helper)
    {
    }

    const char* extension;
    TDecodedIn in;
    TDecodeFunction decode = nullptr;  // in process: the decoder
    const char* qtFormat = nullptr;    // in process: the Qt reader's format name, if one
};

constexpr TDecoderEntry kDecoders[] = {
    {"jpg", kProcess, DecodeJpeg},
    {"jpeg", kProcess, DecodeJpeg},
    {"jpe", kProcess, DecodeJpeg},
    {"tif", kProcess, DecodeTiff, "tiff"},
    {"tiff", kProcess, DecodeTiff, "tiff"},
    {"gif", kProcess, DecodeWithQt, "gif"},
    {"bmp", kProcess, DecodeWithQt, "bmp"},
    {"png", kProcess, DecodeWithQt, "png"},
    {"ico", kProcess, DecodeWithQt, "ico"},
    {"cur", kProcess, DecodeWithQt, "cur"},
    {"tga", kProcess, DecodeTarga, "tga"},
    // .pxm names the portable-anymap family as a whole; Qt's PNM reader
    // takes P1 to P6 whichever of its names it is opened with.
    {"pxm", kProcess, DecodeWithQt, "ppm"},
    {"pbm", kProcess, DecodeWithQt, "pbm"},
    {"pgm", kProcess, DecodeWithQt, "pgm"},
    {"ppm", kProcess, DecodeWithQt, "ppm"},
    {"wbmp", kProcess, DecodeWithQt, "wbmp"},
    {"pcx", kHelper},
    {"dcx", kHelper},
    {"jp2", kHelper},
    {"j2k", kHelper},
    {"psd", kHelper},
    {"crw", kHelper},
    {"wmf", kHelper},
    // Today's photo formats, also in moravel-decode: their libraries parse
    // untrusted files as much as the ones above do.
    {"heic", kHelper},
    {"heif", kHelper},
    {"avif", kHelper},
    {"jxl", kHelper},
    {"webp", kHelper},
    // Camera raw files (LibRaw).
    {"dng", kHelper},
    {"cr2", kHelper},
    {"cr3", kHelper},
    {"nef", kHelper},
    {"nrw", kHelper},
    {"arw", kHelper},
    {"srf", kHelper},
    {"sr2", kHelper},
    {"orf", kHelper},
    {"rw2", kHelper},
    {"raf", kHelper},
    {"pef", kHelper},
    {"srw", kHelper},
};

template <typename Entry, std::size_t N>
const Entry* FindEntry(const Entry (&table)[N], const QString& path)
{
    const QString extension = ExtensionOf(path);
    if (extension.isEmpty())
        return nullptr;
    for (const Entry& entry : table) {
        if (extension == QLatin1StringView(entry.extension))
            return &entry;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Limits and output format.

std::string MegapixelText(std::int64_t pixels)
{
    return std::to_string(pixels / 1'000'000) + " megapixels";
}

[[noreturn]] void ThrowAboveLimit(std::int64_t width, std::int64_t height)
{
    throw EInvalidGraphic("the picture has " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels, more than the limit of " +
                          MegapixelText(kMaxPicturePixels));
}

}  // namespace

void CheckClaimAgainstFile(std::string_view type, std::int64_t width, std::int64_t height,
                           const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    if (width > 0 && height > 0 &&
        decode::ClaimBeyondFile(
            type, std::uint64_t(width), std::uint64_t(height), bytes, std::size_t(data.size())))
        throw EInvalidGraphic("the picture claims " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels from a file of " +
                              std::to_string(data.size()) + " bytes, more than such a " +
                              std::string(type) + " file can hold");
}

void CheckPixelLimit(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        throw EInvalidGraphic("the picture has no pixels (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
    if (AboveLimit(width, height))
        ThrowAboveLimit(width, height);
}

void ToDisplayFormat(QImage& image)
{
    const QImage::Format target =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != target)
        image.convertTo(target);
    if (image.isNull())
        throw std::bad_alloc();
}

namespace {

// Qt's readers check their own allocation against this many MB; the pixel
// limit at 8 bytes a pixel (16-bit RGBA, the widest a reader produces).
constexpr int kQtAllocationLimitMB = int(kMaxPicturePixels * 8 / (1024 * 1024)) + 1;

// ---------------------------------------------------------------------------
// File reading.

// A file mapped for its decoder, refused when it is larger than the limit.
void MapPictureFile(TMappedFile& file, const std::string& name)
{
    if (file.FileSize() > kMaxPictureFileBytes)
        throw EInvalidGraphic(name + ": the file is larger than " +
                              std::to_string(kMaxPictureFileBytes >> 20) + " MB");
    file.Map();
}

// A read-only device over bytes held elsewhere (a mapped file), with an
// optional tail that reads as if it followed them; seeks are free and
// nothing is copied but what the reader asks for.
class TBytesDevice final : public QIODevice {
public:
    TBytesDevice(const char* data, qint64 size, QByteArray tail = {})
        : fData(data), fSize(size), fTail(std::move(tail))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return fSize + fTail.size(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 at = pos();
        const qint64 n = std::min(max, std::max<qint64>(0, size() - at));
        const qint64 fromData = std::clamp<qint64>(fSize - at, 0, n);
        if (fromData > 0)
            std::memcpy(out, fData + at, std::size_t(fromData));
        if (n > fromData)
            std::memcpy(out + fromData,
                        fTail.constData() + (at + fromData - fSize),
                        std::size_t(n - fromData));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const char* fData;
    qint64 fSize;
    QByteArray fTail;
};

// ---------------------------------------------------------------------------
// JPEG through TurboJPEG (TurboJpeg.cpp).

TDecodedPicture DecodeJpeg(const QByteArray& data, const char*)
{
    return DecodeJpegPixels(data);
}

// ---------------------------------------------------------------------------
// The other types through Qt's readers (the fix-ups around them, by hand, in
// QtFormatFixes.cpp).

int OrientationFromTransformation(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

TDecodedPicture DecodeWithQt(const QByteArray& data, const char* qtFormat)
{
    const std::string_view format(qtFormat);
    const auto claimed =
        PeekClaimedSize(qtFormat,
                        TByteView(reinterpret_cast<const unsigned char*>(data.constData()),
                                  std::size_t(data.size())));
    if (claimed && AboveLimit(claimed->width, claimed->height))
        ThrowAboveLimit(claimed->width, claimed->height);
    if (claimed)
        CheckClaimAgainstFile(format, claimed->width, claimed->height, data);
    const TByteView view(reinterpret_cast<const unsigned char*>(data.constData()),
                         std::size_t(data.size()));
    if ((format == "pbm" || format == "pgm" || format == "ppm") && view.Matches(0, "P1", 2))
        return DecodePlainPbm(view);
    if (format == "png") {
        if (auto picture = DecodePngDirect(reinterpret_cast<const unsigned char*>(data.constData()),
                                           std::size_t(data.size()))) {
            // Its EXIF orientation as Qt's path below reads it.
            picture->exifOrientation = PngExifOrientation(view);
            return std::move(*picture);
        }
    }
    if (format == "bmp") {
        if (auto picture = DecodeBmp16(view))
            return std::move(*picture);
    }
    const char* bytes = data.constData();
    qsizetype readable = data.size();
    QByteArray tail;
    QByteArray fixedIcon;
    if (format == "ico" || format == "cur") {
        fixedIcon = IconWithTrueSizes(data);
        if (!fixedIcon.isEmpty())
            bytes = fixedIcon.constData();
    } else if (format == "tga") {
        tail = MissingTargaFooter(data);
    } else if (format == "gif") {
        const std::size_t end = GifFirstPictureEnd(
            reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()));
        if (end < std::size_t(data.size())) {
            readable = qsizetype(end);
            tail = QByteArray(1, '\x3B');  // the trailer, right after the first picture
        }
    }
    TBytesDevice device(bytes, readable, tail);
    QImageReader reader(&device, qtFormat);
    // The extension decides the type; the content is not sniffed.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(kQtAllocationLimitMB);
    if ((format == "ico" || format == "cur") && reader.imageCount() > 1) {
        // Icon files hold one picture per size; show the largest (of the
        // first 256: no real icon has more).
        int best = 0;
        std::int64_t bestArea = -1;
        for (int i = 0; i < std::min(reader.imageCount(), 256); ++i) {
            if (!reader.jumpToImage(i))
                break;
            const QSize s = reader.size();
            const std::int64_t area = std::int64_t(s.width()) * s.height();
            if (s.isValid() && area > bestArea) {
                best = i;
                bestArea = area;
            }
        }
        reader.jumpToImage(best);
    }
    const QSize size = reader.size();
    if (size.isValid()) {
        CheckPixelLimit(size.width(), size.height());
        CheckClaimAgainstFile(format, size.width(), size.height(), data);
    }

    TDecodedPicture result;
    if (!reader.read(&result.image) || result.image.isNull())
        throw EInvalidGraphic("the " + std::string(qtFormat) + " data does not decode (" +
                              reader.errorString().toStdString() + ")");
    // Readers that cannot tell the size beforehand were held to the
    // allocation limit; hold the result to the pixel limit too.
    CheckPixelLimit(result.image.width(), result.image.height());
    // Qt's PNG reader passes a PNG's EXIF over (and is told not to turn the
    // pixels anyway): its orientation comes from the eXIf chunk, else from
    // the "Raw profile type exif" text older tools write, as the overlay's.
    result.exifOrientation =
        format == "png"
            ? PngExifOrientation(TByteView(reinterpret_cast<const unsigned char*>(data.constData()),
                                           std::size_t(data.size())))
            : OrientationFromTransformation(reader.transformation());
    // The readers hand over the profile a PNG (iCCP) or TIFF (tag 34675)
    // embeds, when Qt could parse it.
    if (format != "png" ||
        PngHasIccProfile(reinterpret_cast<const unsigned char*>(data.constData()),
                         std::size_t(data.size())))
        result.iccProfile = result.image.colorSpace().iccProfile();
    // HDR pixels are tone-mapped at the depth the reader gave: a PNG's cICP
    // chunk (which Qt passes over) comes before its profile, as PNG orders
    // them.
    hdr::THdrSignal hdrSignal;
    if (format == "png")
        hdrSignal = hdr::PngHdrSignal(reinterpret_cast<const unsigned char*>(data.constData()),
                                      std::size_t(data.size()));
    if (!hdrSignal.IsHdr() && !result.iccProfile.isEmpty())
        hdrSignal =
            hdr::IccHdrSignal(reinterpret_cast<const unsigned char*>(result.iccProfile.constData()),
                              std::size_t(result.iccProfile.size()));
    if (hdrSignal.IsHdr()) {
        result.image = ToneMapToSrgb(result.image, hdrSignal);
        result.iccProfile.clear();
        return result;
    }
    ToDisplayFormat(result.image);
    return result;
}

// Qt reads uncompressed true-colour Targa files in process; the run-length
// and colour-mapped kinds it refuses go to moravel-decode. When that fails
// too, Qt's reason is the one given (it names the pixel limit, for one).
// Qt reads some kinds wrongly instead of refusing them, and those go to
// moravel-decode at once: 15- and 16-bit pixels (Qt keeps their 5-bit
// levels unscaled and takes the top bit for alpha whatever the header says)
// and any file with an identification field (Qt reads it as pixels).
TDecodedPicture DecodeTarga(const QByteArray& data, const char* qtFormat)
{
    const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
    constexpr qsizetype kHeader = 18;
    if (data.size() >= kHeader && (d[0] != 0 || d[16] == 15 || d[16] == 16))
        return DecodeIsolated(data, "tga");
    try {
        return DecodeWithQt(data, qtFormat);
    } catch (const EInvalidGraphic& qtError) {
        try {
            return DecodeIsolated(data, "tga");
        } catch (const EInvalidGraphic&) {
            throw qtError;
        }
    }
}

TDecodedPicture DecodeTiff(const QByteArray& data, const char* qtFormat)
{
    const TTiffLayout layout = PeekTiffLayout(TByteView(
        reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size())));
    if (!layout.wideSamplesInPlanes) {
        // Qt refuses some kinds libtiff reads (16-bit CMYK, 16-bit tiles
        // larger than the picture); ImageMagick in moravel-decode reads
        // them. When it fails too, Qt's reason is the one given.
        try {
            return DecodeWithQt(data, qtFormat);
        } catch (const EInvalidGraphic& qtError) {
            try {
                TDecodedPicture result = DecodeIsolated(data, "tif");
                result.exifOrientation = layout.orientation;
                return result;
            } catch (const EInvalidGraphic&) {
                throw qtError;
            }
        }
    }
    TDecodedPicture result = DecodeIsolated(data, "tif");
    result.exifOrientation = layout.orientation;
    return result;
}

}  // namespace

QStringList DecoderExtensions()
{
    QStringList extensions;
    for (const TDecoderEntry& entry : kDecoders)
        extensions.append(QLatin1StringView(entry.extension));
    return extensions;
}

bool HasDecoderFor(const QString& path)
{
    return FindEntry(kDecoders, path) != nullptr;
}

std::optional<TDecodedPicture> DecodePictureFile(const QString& path)
{
    return DecodePictureFileFor(path, QSize());
}

const char* HelperTypeFor(const QString& path)
{
    const TDecoderEntry* entry = FindEntry(kDecoders, path);
    return entry && entry->in == TDecodedIn::Helper ? entry->extension : nullptr;
}

std::optional<TDecodedPicture> DecodePictureFileFor(const QString& path, QSize wanted)
{
    const TDecoderEntry* entry = FindEntry(kDecoders, path);
    if (!entry)
        return std::nullopt;
    TMappedFile file(path);
    MapPictureFile(file, DisplayFileNameUtf8(path));
    try {
        // The helper reads the open file itself, not a copy of its bytes.
        TIsolatedDecoderSetup setup;
        setup.wanted = wanted;
        TDecodedPicture result =
            entry->in == TDecodedIn::Helper
                ? DecodeIsolatedFile(file.Descriptor(), entry->extension, setup)
                : entry->decode(
                      QByteArray::fromRawData(file.Data(), static_cast<qsizetype>(file.Size())),
                      entry->qtFormat);
        TColorManager::Instance().ToDisplay(result);
        return result;
    } catch (const EInvalidGraphic& e) {
        throw EInvalidGraphic(DisplayFileNameUtf8(path) + ": " + e.what());
    }
}

TDecodedPicture DecodeJpegData(const QByteArray& data)
{
    TDecodedPicture result = DecodeJpegPixels(data);
    TColorManager::Instance().ToDisplay(result);
    return result;
}

int JpegExifOrientation(const char* data, std::size_t size)
{
    return WalkJpegMarkers(TByteView(reinterpret_cast<const unsigned char*>(data), data ? size : 0))
        .orientation;
}

}  // namespace moravel
