#include "imaging/PictureCodecs.h"

#include "decode/DecodeProtocol.h"
#include "imaging/ColorManagement.h"
#include "imaging/IsolatedDecoder.h"
#include "imaging/PictureBuffers.h"
#include "imaging/QtFormatFixes.h"
#include "imaging/TurboJpeg.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/MappedFile.h"

#include "exif/JpegWalk.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <sys/mman.h>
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

void InvertedCmykToRgb32(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        QRgb* out = reinterpret_cast<QRgb*>(p);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const unsigned c = p[0], m = p[1], yel = p[2], k = p[3];
            out[x] = qRgb(int(c * k / 255), int(m * k / 255), int(yel * k / 255));
        }
    }
}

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
// Tables. One line per extension (lower case, without the dot).

TDecodedPicture DecodeJpeg(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeWithQt(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeTarga(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeTiff(const QByteArray& data, const char* qtFormat);

struct TDecoderEntry {
    const char* extension;
    TDecodedPicture (*decode)(const QByteArray& data, const char* qtFormat);
    const char* qtFormat;  // the Qt reader's format name, or the helper's type name
};

constexpr TDecoderEntry kDecoders[] = {
    {"jpg", DecodeJpeg, nullptr},
    {"jpeg", DecodeJpeg, nullptr},
    {"jpe", DecodeJpeg, nullptr},
    {"tif", DecodeTiff, "tiff"},
    {"tiff", DecodeTiff, "tiff"},
    {"gif", DecodeWithQt, "gif"},
    {"bmp", DecodeWithQt, "bmp"},
    {"png", DecodeWithQt, "png"},
    {"ico", DecodeWithQt, "ico"},
    {"cur", DecodeWithQt, "cur"},
    {"tga", DecodeTarga, "tga"},
    // .pxm names the portable-anymap family as a whole; Qt's PNM reader
    // takes P1 to P6 whichever of its names it is opened with.
    {"pxm", DecodeWithQt, "ppm"},
    {"pbm", DecodeWithQt, "pbm"},
    {"pgm", DecodeWithQt, "pgm"},
    {"ppm", DecodeWithQt, "ppm"},
    {"wbmp", DecodeWithQt, "wbmp"},
    // Decoded by moravel-decode in a process of its own; the last field
    // names the type for it.
    {"pcx", DecodeIsolated, "pcx"},
    {"dcx", DecodeIsolated, "dcx"},
    {"jp2", DecodeIsolated, "jp2"},
    {"j2k", DecodeIsolated, "j2k"},
    {"psd", DecodeIsolated, "psd"},
    {"crw", DecodeIsolated, "crw"},
    {"wmf", DecodeIsolated, "wmf"},
    // Today's photo formats, also in moravel-decode: their libraries parse
    // untrusted files as much as the ones above do.
    {"heic", DecodeIsolated, "heic"},
    {"heif", DecodeIsolated, "heif"},
    {"avif", DecodeIsolated, "avif"},
    {"jxl", DecodeIsolated, "jxl"},
    {"webp", DecodeIsolated, "webp"},
    // Camera raw files (LibRaw).
    {"dng", DecodeIsolated, "dng"},
    {"cr2", DecodeIsolated, "cr2"},
    {"cr3", DecodeIsolated, "cr3"},
    {"nef", DecodeIsolated, "nef"},
    {"nrw", DecodeIsolated, "nrw"},
    {"arw", DecodeIsolated, "arw"},
    {"srf", DecodeIsolated, "srf"},
    {"sr2", DecodeIsolated, "sr2"},
    {"orf", DecodeIsolated, "orf"},
    {"rw2", DecodeIsolated, "rw2"},
    {"raf", DecodeIsolated, "raf"},
    {"pef", DecodeIsolated, "pef"},
    {"srw", DecodeIsolated, "srw"},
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

// A picture that claims more pixels than a file of its type and size can
// honestly hold (decode/DecodeProtocol.h), refused from its header before
// any pixel memory is allocated.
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

}  // namespace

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
// Large buffers.

// A fresh buffer costs a page fault per 4 KB page on first touch; for a
// 24-megapixel picture that is 23,000 faults, which on some virtual machines
// take longer than the decoding itself. Pictures of several MB take their
// buffers from PictureBuffers: aligned to 2 MB and marked for transparent
// huge pages, which cuts the faults 512-fold where the kernel allows it, and
// reused from picture to picture, which leaves none at all.

struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using SmallBuffer = std::unique_ptr<char, TFreeDeleter>;

// Huge pages can make a decode wait while the kernel compacts memory to
// find them (one start-up in three here, by 200 ms and more). Where a
// decode is waited for and nothing else runs beside it, a large buffer the
// pool cannot give is mapped with all its pages at once instead: a little
// slower than huge pages at their best, never that slow.
thread_local int tPopulatedScopes = 0;

void ReleasePooled(void* info)
{
    const std::unique_ptr<TPictureBuffer> buffer(static_cast<TPictureBuffer*>(info));
    ReleasePictureBuffer(*buffer);
}

QImage PooledPicture(int width, int height, qsizetype bytesPerLine, QImage::Format format,
                     bool populate)
{
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    auto buffer = std::make_unique<TPictureBuffer>();
    *buffer = AcquirePictureBuffer(bytes, populate);
    QImage image;
    try {
        image = QImage(static_cast<uchar*>(buffer->address),
                       width,
                       height,
                       bytesPerLine,
                       format,
                       ReleasePooled,
                       buffer.get());
    } catch (...) {
        ReleasePictureBuffer(*buffer);
        throw;
    }
    if (image.isNull()) {
        ReleasePictureBuffer(*buffer);
        throw std::bad_alloc();
    }
    buffer.release();  // the image gives it back with its last copy
    return image;
}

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
// JPEG through TurboJPEG.

class TTurboHandle {
public:
    TTurboHandle() : fHandle(tjInitDecompress())
    {
        if (!fHandle)
            throw std::bad_alloc();
    }
    ~TTurboHandle() { tjDestroy(fHandle); }
    TTurboHandle(const TTurboHandle&) = delete;
    TTurboHandle& operator=(const TTurboHandle&) = delete;
    tjhandle Get() const { return fHandle; }
    std::string Error() const { return tjGetErrorStr2(fHandle); }

private:
    tjhandle fHandle;
};

TDecodedPicture DecodeJpeg(const QByteArray& data, const char*)
{
    if (data.isEmpty())
        throw EInvalidGraphic("the file is empty, not a JPEG picture");
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    TTurboHandle handle;
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    // A warning (stray bytes before a marker, which every other viewer
    // passes over) leaves the header read; only an error means no picture.
    if (tjDecompressHeader3(
            handle.Get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0 &&
        (tjGetErrorCode(handle.Get()) != TJERR_WARNING || width <= 0 || height <= 0))
        throw EInvalidGraphic("not a JPEG picture (" + handle.Error() + ")");
    CheckPixelLimit(width, height);
    CheckClaimAgainstFile("jpeg", width, height, data);
    const TJpegMarkers markers = WalkJpegMarkers(TByteView(bytes, std::size_t(data.size())));

    TDecodedPicture result;
    result.exifOrientation = markers.orientation;
    result.iccProfile = JpegIccProfile(bytes, std::size_t(data.size()));
    result.image = AllocatePicture(width, height, QImage::Format_RGB32);
    const bool cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    // LIMITSCANS refuses progressive files built to take forever.
    const int rc = tjDecompress2(handle.Get(),
                                 bytes,
                                 size,
                                 result.image.bits(),
                                 width,
                                 int(result.image.bytesPerLine()),
                                 height,
                                 cmyk ? TJPF_CMYK : kTurboRgb32,
                                 TJFLAG_LIMITSCANS);
    if (rc != 0) {
        // A warning (a damaged or cut-off file) leaves the rows decoded so
        // far and grey below them; show that, as long as image data began.
        const bool warning = tjGetErrorCode(handle.Get()) == TJERR_WARNING;
        if (!warning || !markers.hasScanData)
            throw EInvalidGraphic("the JPEG data does not decode (" + handle.Error() + ")");
    }
    if (cmyk) {
        // Through the file's CMYK profile straight to the display's colours
        // when it has a usable one; else the plain formula, taken as sRGB.
        const TColorManager& colours = TColorManager::Instance();
        if (colours.ConvertInvertedCmyk(result.image, result.iccProfile)) {
            result.iccProfile = colours.DisplayProfile();
        } else {
            InvertedCmykToRgb32(result.image);
            result.iccProfile.clear();
        }
    }
    return result;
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
    result.exifOrientation = OrientationFromTransformation(reader.transformation());
    // The readers hand over the profile a PNG (iCCP) or TIFF (tag 34675)
    // embeds, when Qt could parse it.
    if (format != "png" ||
        PngHasIccProfile(reinterpret_cast<const unsigned char*>(data.constData()),
                         std::size_t(data.size())))
        result.iccProfile = result.image.colorSpace().iccProfile();
    ToDisplayFormat(result.image);
    return result;
}

// Qt reads uncompressed true-colour Targa files in process; the run-length
// and colour-mapped kinds it refuses go to moravel-decode. When that fails
// too, Qt's reason is the one given (it names the pixel limit, for one).
TDecodedPicture DecodeTarga(const QByteArray& data, const char* qtFormat)
{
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
    if (!layout.wideSamplesInPlanes)
        return DecodeWithQt(data, qtFormat);
    TDecodedPicture result = DecodeIsolated(data, "tif");
    result.exifOrientation = layout.orientation;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

struct TMapping {
    void* address;
    std::size_t size;
};

void Unmap(void* info)
{
    const std::unique_ptr<TMapping> mapping(static_cast<TMapping*>(info));
    ::munmap(mapping->address, mapping->size);
}

}  // namespace

QImage PictureOverMapping(void* address, std::size_t bytes, int width, int height,
                          qsizetype bytesPerLine, QImage::Format format)
{
    std::unique_ptr<TMapping> mapping;
    try {
        mapping = std::make_unique<TMapping>(TMapping{address, bytes});
    } catch (...) {
        ::munmap(address, bytes);
        throw;
    }
    QImage image(
        static_cast<uchar*>(address), width, height, bytesPerLine, format, Unmap, mapping.get());
    if (image.isNull()) {
        ::munmap(address, bytes);
        throw std::bad_alloc();
    }
    mapping.release();  // the image unmaps it with its last copy
    return image;
}

QImage AllocatePicture(int width, int height, QImage::Format format)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    if (width <= 0 || height <= 0 || bits <= 0 || AboveLimit(width, height))
        return QImage(width, height, format);
    const qsizetype bytesPerLine = (qsizetype(width) * bits + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    QImage image;
    if (bytes >= kLargePictureBytes) {
        image =
            PooledPicture(width, height, bytesPerLine, format, tPopulatedScopes > 0 && bits > 1);
    } else {
        SmallBuffer buffer(static_cast<char*>(std::malloc(bytes)));
        if (!buffer)
            throw std::bad_alloc();
        image = QImage(
            reinterpret_cast<uchar*>(buffer.get()),
            width,
            height,
            bytesPerLine,
            format,
            [](void* p) { std::free(p); },
            buffer.get());
        if (image.isNull())
            throw std::bad_alloc();
        buffer.release();  // the image frees it with its last copy
    }
    if (bits == 1)  // the black and white table QImage gives new one-bit images
        image.setColorTable(QImage(1, 1, format).colorTable());
    return image;
}

TPopulatedPictures::TPopulatedPictures()
{
    ++tPopulatedScopes;
}

TPopulatedPictures::~TPopulatedPictures()
{
    --tPopulatedScopes;
}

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
    const TDecoderEntry* entry = FindEntry(kDecoders, path);
    if (!entry)
        return std::nullopt;
    TMappedFile file(path);
    MapPictureFile(file, DisplayFileNameUtf8(path));
    try {
        // The helper reads the open file itself, not a copy of its bytes.
        TDecodedPicture result =
            entry->decode == DecodeIsolated
                ? DecodeIsolatedFile(file.Descriptor(), entry->qtFormat)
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
    TDecodedPicture result = DecodeJpeg(data, nullptr);
    TColorManager::Instance().ToDisplay(result);
    return result;
}

int JpegExifOrientation(const char* data, std::size_t size)
{
    return WalkJpegMarkers(TByteView(reinterpret_cast<const unsigned char*>(data), data ? size : 0))
        .orientation;
}

}  // namespace moravel
