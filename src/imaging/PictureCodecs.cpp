#include "imaging/PictureCodecs.h"

#include "decode/DecodeProtocol.h"
#include "imaging/ColorManagement.h"
#include "imaging/IsolatedDecoder.h"
#include "imaging/PictureBuffers.h"
#include "imaging/TurboJpeg.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/MappedFile.h"

#include "exif/JpegWalk.h"
#include "exif/TiffEntry.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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

void CheckPixelLimit(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        throw EInvalidGraphic("the picture has no pixels (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
    if (AboveLimit(width, height))
        ThrowAboveLimit(width, height);
}

// Qt's readers check their own allocation against this many MB; the pixel
// limit at 8 bytes a pixel (16-bit RGBA, the widest a reader produces).
constexpr int kQtAllocationLimitMB = int(kMaxPicturePixels * 8 / (1024 * 1024)) + 1;

void ToDisplayFormat(QImage& image)
{
    const QImage::Format target =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != target)
        image.convertTo(target);
    if (image.isNull())
        throw std::bad_alloc();
}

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
// The other types through Qt's readers.

// Qt's BMP, PNG, PNM and Targa readers refuse some huge headers themselves
// but only say "Unable to read image data", and tell no size beforehand; these
// peeks find the claimed size so the refusal names the limit.
struct TClaimedSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Unsigned decimal number of a PNM header, after blanks and # comments.
bool PnmNumber(TByteView d, std::size_t& pos, std::int64_t& value)
{
    unsigned c = 0;
    while (d.U8(pos, c)) {
        if (c == '#') {
            while (d.U8(pos, c) && c != '\n' && c != '\r')
                ++pos;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++pos;
        } else {
            break;
        }
    }
    value = 0;
    std::size_t digits = 0;
    while (d.U8(pos, c) && c >= '0' && c <= '9') {
        if (value < (std::int64_t(1) << 40))
            value = value * 10 + (c - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

std::optional<TClaimedSize> PeekClaimedSize(std::string_view format, TByteView d)
{
    const TByteView le = d.WithByteOrder(false);
    const TByteView be = d.WithByteOrder(true);
    std::uint32_t a = 0, b = 0;
    unsigned s = 0, t = 0;
    if (format == "bmp" && d.Matches(0, "BM", 2) && le.U32(14, a)) {
        if (a == 12 && le.U16(18, s) && le.U16(20, t))
            return TClaimedSize{s, t};
        if (a >= 16 && le.U32(18, a) && le.U32(22, b))  // signed; negative height = top-down
            return TClaimedSize{std::abs(std::int64_t(std::int32_t(a))),
                                std::abs(std::int64_t(std::int32_t(b)))};
    } else if (format == "png" && d.Matches(12, "IHDR", 4) && be.U32(16, a) && be.U32(20, b)) {
        return TClaimedSize{a, b};
    } else if (format == "tga" && le.U16(12, s) && le.U16(14, t)) {
        return TClaimedSize{s, t};
    } else if ((format == "ppm" || format == "pgm" || format == "pbm") && d.Matches(0, "P", 1) &&
               d.U8(1, s) && s >= '1' && s <= '6') {
        std::size_t pos = 2;
        TClaimedSize size;
        if (PnmNumber(d, pos, size.width) && PnmNumber(d, pos, size.height))
            return size;
    }
    return std::nullopt;
}

// Qt's Targa reader insists on the footer of version 2 of the format; most
// files are version 1 and have none. An empty footer (no extension area, no
// developer area) says nothing more than a version 1 file does.
// Qt's GIF reader reads on to the end of whatever it is given, also past the
// first picture, which is all the viewer shows. The length up to the end of
// the first picture's data, walking the blocks with every check written as
// a subtraction; the whole length when the blocks are damaged (the reader
// then reports it) or hold no picture.
std::size_t GifFirstPictureEnd(const unsigned char* d, std::size_t n)
{
    constexpr std::size_t kScreenEnd = 13;  // signature and logical screen
    if (n < kScreenEnd)
        return n;
    std::size_t pos = kScreenEnd;
    auto skipTable = [&](unsigned flags) {
        if (!(flags & 0x80))
            return true;
        const std::size_t table = std::size_t(3) << ((flags & 7) + 1);
        if (table > n - pos)
            return false;
        pos += table;
        return true;
    };
    auto skipSubBlocks = [&] {
        while (pos < n) {
            const std::size_t length = d[pos++];
            if (length == 0)
                return true;
            if (length > n - pos)
                return false;
            pos += length;
        }
        return false;
    };
    if (!skipTable(d[10]))
        return n;
    while (pos < n) {
        const unsigned block = d[pos++];
        if (block == 0x21) {  // extension: label, then sub-blocks
            if (pos == n)
                return n;
            ++pos;
            if (!skipSubBlocks())
                return n;
        } else if (block == 0x2C) {  // picture: descriptor, colours, data
            constexpr std::size_t kDescriptor = 9;
            if (n - pos < kDescriptor)
                return n;
            const unsigned flags = d[pos + kDescriptor - 1];
            pos += kDescriptor;
            if (!skipTable(flags) || pos == n)
                return n;
            ++pos;  // the LZW code size
            return skipSubBlocks() ? pos : n;
        } else {
            return n;  // the trailer before any picture, or damage
        }
    }
    return n;
}

// The footer to read after the data, empty when it has one.
QByteArray MissingTargaFooter(const QByteArray& data)
{
    static const char kSignature[] = "TRUEVISION-XFILE.";
    const QByteArray signature(kSignature, sizeof kSignature);  // with its zero byte
    if (data.endsWith(signature))
        return {};
    return QByteArray(8, '\0') + signature;
}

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

// Qt's PNM reader wants blanks between the digits of a plain PBM (P1), which
// the format does not ask for: "0110" is four pixels. Those are read here;
// 1 is black.
TDecodedPicture DecodePlainPbm(TByteView d)
{
    std::size_t pos = 2;
    std::int64_t width = 0, height = 0;
    if (!PnmNumber(d, pos, width) || !PnmNumber(d, pos, height))
        throw EInvalidGraphic("the pbm header is damaged");
    CheckPixelLimit(width, height);
    TDecodedPicture result;
    result.image = AllocatePicture(int(width), int(height), QImage::Format_Mono);
    result.image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    unsigned c = 0;
    for (int y = 0; y < result.image.height(); ++y) {
        uchar* line = result.image.scanLine(y);
        std::memset(line, 0, std::size_t(result.image.bytesPerLine()));
        for (int x = 0; x < result.image.width(); ++x) {
            while (d.U8(pos, c) && (c == ' ' || (c >= '\t' && c <= '\r') || c == '#')) {
                if (c == '#') {
                    while (d.U8(pos, c) && c != '\n' && c != '\r')
                        ++pos;
                } else {
                    ++pos;
                }
            }
            if (!d.U8(pos, c) || (c != '0' && c != '1'))
                throw EInvalidGraphic("the pbm data ends early or holds other than 0 and 1");
            ++pos;
            if (c == '1')
                line[x >> 3] = uchar(line[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    ToDisplayFormat(result.image);
    return result;
}

// Qt widens the 5- and 6-bit channels of a 16-bit BMP by shifting (31
// becomes 248, not 255). Those files are read here, each channel scaled to
// 0..255 with rounding: 5-5-5 (no compression) and any three contiguous
// masks (BI_BITFIELDS, after the 40-byte header or inside a longer one).
// Anything else, alpha masks included, is left to Qt (std::nullopt).
std::optional<TDecodedPicture> DecodeBmp16(TByteView d)
{
    const TByteView le = d.WithByteOrder(false);
    std::uint32_t pixelsAt = 0, headerSize = 0, compression = 0, w = 0, h = 0;
    unsigned bits = 0;
    if (!d.Matches(0, "BM", 2) || !le.U32(10, pixelsAt) || !le.U32(14, headerSize) ||
        headerSize < 40 || headerSize == 64 ||  // 64: OS/2's header, another layout
        !le.U32(18, w) || !le.U32(22, h) || !le.U16(28, bits) || !le.U32(30, compression) ||
        bits != 16)
        return std::nullopt;
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (compression == 3) {
        std::uint32_t alpha = 0;
        if (!le.U32(54, masks[0]) || !le.U32(58, masks[1]) || !le.U32(62, masks[2]) ||
            (headerSize >= 56 && le.U32(66, alpha) && alpha != 0))
            return std::nullopt;
    } else if (compression != 0) {
        return std::nullopt;
    }
    int shifts[3] = {};
    std::uint32_t tops[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (masks[i] == 0 || masks[i] > 0xFFFF)
            return std::nullopt;
        shifts[i] = std::countr_zero(masks[i]);
        tops[i] = masks[i] >> shifts[i];
        if ((tops[i] & (tops[i] + 1)) != 0)  // not one run of bits
            return std::nullopt;
    }
    const std::int64_t width = std::int32_t(w);
    const std::int64_t height = std::abs(std::int64_t(std::int32_t(h)));
    const bool topDown = std::int32_t(h) < 0;
    CheckPixelLimit(width, height);
    const std::size_t stride = (std::size_t(width) * 2 + 3) / 4 * 4;
    if (pixelsAt > d.Size() || (d.Size() - pixelsAt) / stride < std::size_t(height))
        throw EInvalidGraphic("the bmp data ends before its last row");
    TDecodedPicture result;
    result.image = AllocatePicture(int(width), int(height), QImage::Format_RGB32);
    const auto channel = [&](unsigned v, int i) {
        const std::uint32_t level = (v & masks[i]) >> shifts[i];
        return int((level * 255 + tops[i] / 2) / tops[i]);
    };
    for (int y = 0; y < int(height); ++y) {
        const std::size_t row = pixelsAt + stride * std::size_t(topDown ? y : height - 1 - y);
        QRgb* out = reinterpret_cast<QRgb*>(result.image.scanLine(y));
        for (int x = 0; x < int(width); ++x) {
            const unsigned v = le.Word16Or0(row + 2 * std::size_t(x));
            out[x] = qRgb(channel(v, 0), channel(v, 1), channel(v, 2));
        }
    }
    return result;
}

// An icon directory whose sizes disagree with the pictures it points to
// (some programs write 16 x 16 over a 32 x 32 picture): Qt's reader trusts
// the directory and reads the picture at the wrong size, where other
// readers go by the picture's own header. A copy of the file with the
// directory corrected from the pictures; empty when it is right.
QByteArray IconWithTrueSizes(const QByteArray& data)
{
    const TByteView le(
        reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()), false);
    const TByteView be = le.WithByteOrder(true);
    QByteArray fixed;
    unsigned count = 0;
    if (!le.U16(4, count))
        return fixed;
    for (unsigned i = 0; i < std::min(count, 256u); ++i) {
        const std::size_t entry = 6 + 16 * std::size_t(i);
        unsigned listedWidth = 0, listedHeight = 0;
        std::uint32_t at = 0, header = 0, a = 0, b = 0;
        if (!le.U8(entry, listedWidth) || !le.U8(entry + 1, listedHeight) ||
            !le.U32(entry + 12, at))
            break;
        std::int64_t width = 0, height = 0;
        if (le.Matches(at, "\x89PNG", 4) && be.U32(at + 16, a) && be.U32(at + 20, b)) {
            width = a;
            height = b;
        } else if (le.U32(at, header) && header >= 40 && le.U32(at + 4, a) && le.U32(at + 8, b)) {
            width = std::int32_t(a);
            height = std::int32_t(b) / 2;  // the height counts the mask below the colours
        }
        if (width < 1 || width > 256 || height < 1 || height > 256)
            continue;
        // 256 is written as 0.
        if ((width & 0xFF) == listedWidth && (height & 0xFF) == listedHeight)
            continue;
        if (fixed.isEmpty())
            fixed = QByteArray(data.constData(), data.size());
        fixed[qsizetype(entry)] = char(width & 0xFF);
        fixed[qsizetype(entry + 1)] = char(height & 0xFF);
    }
    return fixed;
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

// Qt's TIFF reader mixes up 16-bit samples stored plane by plane (planar
// configuration 2): garbage from strips, a refusal from tiles. Those files
// go to moravel-decode, whose ImageMagick reads them; the rest to Qt.
struct TTiffLayout {
    bool wideSamplesInPlanes = false;
    int orientation = 1;  // tag 274 of the first directory
};

TTiffLayout PeekTiffLayout(TByteView d)
{
    TTiffLayout layout;
    const bool big = d.Matches(0, "MM", 2);
    if (!big && !d.Matches(0, "II", 2))
        return layout;
    const TByteView v = d.WithByteOrder(big);
    unsigned magic = 0;
    std::uint32_t directory = 0;
    if (!v.U16(kTiffMagicOffset, magic) || magic != kTiffMagic ||
        !v.U32(kFirstIfdOffset, directory))
        return layout;
    unsigned planar = 1, bits = 0;
    for (const TIfdSlot& slot : TIfdEntries(v, directory, v.Size(), kIfdEntrySize)) {
        const TIfdEntry& e = slot.Entry;
        // A SHORT value sits in the first two bytes of the field.
        const std::uint32_t value =
            e.Type == TTiffType::Short ? v.Word16Or0(slot.Offset + kEntryValueOffset) : e.Field;
        if (e.Tag == 284) {
            planar = value;
        } else if (e.Tag == 258) {  // bits per sample: the first sample's
            bits = e.Type == TTiffType::Short && e.Count > 2 ? v.Word16Or0(e.Field) : value;
        } else if (e.Tag == 274 && value >= 1 && value <= 8) {
            layout.orientation = int(value);
        }
    }
    layout.wideSamplesInPlanes = planar == 2 && bits > 8;
    return layout;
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
