#include "platform/PictureCodecs.h"

#include "platform/Errors.h"

#include "exif/JpegWalk.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSysInfo>

#include <turbojpeg.h>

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
namespace {

// ---------------------------------------------------------------------------
// Tables. One line per extension (lower case, without the dot).

TDecodedPicture DecodeJpeg(const QByteArray& data, const char* qtFormat);
TDecodedPicture DecodeWithQt(const QByteArray& data, const char* qtFormat);

struct TDecoderEntry {
    const char* extension;
    TDecodedPicture (*decode)(const QByteArray& data, const char* qtFormat);
    const char* qtFormat;  // the Qt reader's format name, for DecodeWithQt
};

constexpr TDecoderEntry kDecoders[] = {
    {"jpg", DecodeJpeg, nullptr},
    {"jpeg", DecodeJpeg, nullptr},
    {"jpe", DecodeJpeg, nullptr},
    {"tif", DecodeWithQt, "tiff"},
    {"tiff", DecodeWithQt, "tiff"},
    {"gif", DecodeWithQt, "gif"},
    {"bmp", DecodeWithQt, "bmp"},
    {"png", DecodeWithQt, "png"},
    {"ico", DecodeWithQt, "ico"},
    {"cur", DecodeWithQt, "cur"},
    {"tga", DecodeWithQt, "tga"},
    // .pxm names the portable-anymap family as a whole; Qt's PNM reader
    // takes P1 to P6 whichever of its names it is opened with.
    {"pxm", DecodeWithQt, "ppm"},
    {"pbm", DecodeWithQt, "pbm"},
    {"pgm", DecodeWithQt, "pgm"},
    {"ppm", DecodeWithQt, "ppm"},
    {"wbmp", DecodeWithQt, "wbmp"},
};

void WriteWithQt(const QString& path, const QImage& image, const char* qtFormat);

struct TWriterEntry {
    const char* extension;
    void (*write)(const QString& path, const QImage& image, const char* qtFormat);
    const char* qtFormat;
};

constexpr TWriterEntry kWriters[] = {
    {"jpg", WriteWithQt, "jpeg"},
    {"jpeg", WriteWithQt, "jpeg"},
    {"jpe", WriteWithQt, "jpeg"},
    {"jif", WriteWithQt, "jpeg"},
    {"tif", WriteWithQt, "tiff"},
    {"tiff", WriteWithQt, "tiff"},
    {"png", WriteWithQt, "png"},
    {"bmp", WriteWithQt, "bmp"},
    {"dib", WriteWithQt, "bmp"},
    {"pxm", WriteWithQt, "ppm"},
    {"pbm", WriteWithQt, "pbm"},
    {"pgm", WriteWithQt, "pgm"},
    {"ppm", WriteWithQt, "ppm"},
    {"ico", WriteWithQt, "ico"},
    {"wbmp", WriteWithQt, "wbmp"},
};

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

bool AboveLimit(std::int64_t width, std::int64_t height)
{
    // Each side is checked first so the product cannot overflow.
    return width > kMaxPicturePixels || height > kMaxPicturePixels ||
           width * height > kMaxPicturePixels;
}

[[noreturn]] void ThrowAboveLimit(std::int64_t width, std::int64_t height)
{
    throw EInvalidGraphic("the picture has " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels, more than the limit of " +
                          MegapixelText(kMaxPicturePixels));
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
// take longer than the decoding itself. Buffers of several MB are aligned to
// 2 MB and marked for transparent huge pages, which cuts the faults 512-fold
// where the kernel allows it (and changes nothing where it does not).
constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using LargeBuffer = std::unique_ptr<char, TFreeDeleter>;

LargeBuffer AllocateLarge(std::size_t bytes)
{
    if (bytes < 4 * kHugePage)
        return LargeBuffer(static_cast<char*>(std::malloc(bytes ? bytes : 1)));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return LargeBuffer(static_cast<char*>(p));
}

// ---------------------------------------------------------------------------
// File reading with the system's error messages.

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fFd(fd) {}
    ~TFileDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return fFd; }
    int Release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

// The bytes of a whole file; View() lends them as a QByteArray without a copy.
struct TFileBytes {
    LargeBuffer data;
    qsizetype size = 0;
    QByteArray View() const { return QByteArray::fromRawData(data.get(), size); }
};

TFileBytes ReadWholeFile(const QString& path)
{
    const std::string name = path.toStdString();
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO with a picture's name from blocking the open.
    TFileDescriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        throw MakeOSError(name, errno);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        throw MakeOSError(name, errno);
    if (S_ISDIR(info.st_mode))
        throw MakeOSError(name, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw EOSError(name + ": not a regular file", EINVAL);
    if (info.st_size > kMaxPictureFileBytes)
        throw EInvalidGraphic(name + ": the file is larger than " +
                              std::to_string(kMaxPictureFileBytes >> 20) + " MB");

    TFileBytes file{AllocateLarge(std::size_t(info.st_size)), 0};
    if (!file.data)
        throw std::bad_alloc();
    const qsizetype expected = qsizetype(info.st_size);
    qsizetype done = 0;
    while (done < expected) {
        const ssize_t got = ::read(fd.Get(), file.data.get() + done, std::size_t(expected - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw MakeOSError(name, errno);
        }
        if (got == 0)
            break;  // the file shrank since fstat
        done += got;
    }
    file.size = done;
    return file;
}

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

// Byte order of Format_RGB32 in memory: 0xffRRGGBB as a native 32-bit word.
constexpr int kTurboRgb32 = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRA : TJPF_ARGB;

// Adobe writes CMYK JPEGs inverted (0 = full ink), which is what libjpeg
// hands back; turn them into RGB32 in place.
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

TDecodedPicture DecodeJpeg(const QByteArray& data, const char*)
{
    if (data.isEmpty())
        throw EInvalidGraphic("the file is empty, not a JPEG picture");
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    TTurboHandle handle;
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(
            handle.Get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0)
        throw EInvalidGraphic("not a JPEG picture (" + handle.Error() + ")");
    CheckPixelLimit(width, height);
    const TJpegMarkers markers = WalkJpegMarkers(TByteView(bytes, std::size_t(data.size())));

    TDecodedPicture result;
    result.exifOrientation = markers.orientation;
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
    if (cmyk)
        InvertedCmykToRgb32(result.image);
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
QByteArray WithTargaFooter(const QByteArray& data)
{
    static const char kSignature[] = "TRUEVISION-XFILE.";
    const QByteArray signature(kSignature, sizeof kSignature);  // with its zero byte
    if (data.endsWith(signature))
        return data;
    return data + QByteArray(8, '\0') + signature;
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

TDecodedPicture DecodeWithQt(const QByteArray& data, const char* qtFormat)
{
    const std::string_view format(qtFormat);
    const auto claimed =
        PeekClaimedSize(qtFormat,
                        TByteView(reinterpret_cast<const unsigned char*>(data.constData()),
                                  std::size_t(data.size())));
    if (claimed && AboveLimit(claimed->width, claimed->height))
        ThrowAboveLimit(claimed->width, claimed->height);
    QBuffer buffer;
    buffer.setData(format == "tga" ? WithTargaFooter(data) : data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormat);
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
    if (size.isValid())
        CheckPixelLimit(size.width(), size.height());

    TDecodedPicture result;
    if (!reader.read(&result.image) || result.image.isNull())
        throw EInvalidGraphic("the " + std::string(qtFormat) + " data does not decode (" +
                              reader.errorString().toStdString() + ")");
    // Readers that cannot tell the size beforehand were held to the
    // allocation limit; hold the result to the pixel limit too.
    CheckPixelLimit(result.image.width(), result.image.height());
    result.exifOrientation = OrientationFromTransformation(reader.transformation());
    ToDisplayFormat(result.image);
    return result;
}

// ---------------------------------------------------------------------------
// Writers.

void WriteAll(const QString& path, const QByteArray& bytes)
{
    const std::string name = path.toStdString();
    TFileDescriptor fd(::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        throw EOSError("Cannot create file " + name, errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::write(fd.Get(), bytes.constData() + done, std::size_t(bytes.size() - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw MakeOSError(name, errno);
        }
        done += put;
    }
    if (::close(fd.Release()) != 0)
        throw MakeOSError(name, errno);
}

void WriteWithQt(const QString& path, const QImage& image, const char* qtFormat)
{
    // Encode in memory first so a failing writer leaves no half file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormat);
    if (!writer.write(image))
        throw std::runtime_error("Cannot write " + path.toStdString() + " as " + qtFormat + ": " +
                                 writer.errorString().toStdString());
    buffer.close();
    WriteAll(path, bytes);
}

}  // namespace

// ---------------------------------------------------------------------------

QImage AllocatePicture(int width, int height, QImage::Format format)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    if (width <= 0 || height <= 0 || bits <= 0 || AboveLimit(width, height))
        return QImage(width, height, format);
    const qsizetype bytesPerLine = (qsizetype(width) * bits + 31) / 32 * 4;
    LargeBuffer buffer = AllocateLarge(std::size_t(bytesPerLine) * std::size_t(height));
    if (!buffer)
        throw std::bad_alloc();
    QImage image(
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
    if (bits == 1)     // the black and white table QImage gives new one-bit images
        image.setColorTable(QImage(1, 1, format).colorTable());
    return image;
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
    const TFileBytes file = ReadWholeFile(path);
    try {
        return entry->decode(file.View(), entry->qtFormat);
    } catch (const EInvalidGraphic& e) {
        throw EInvalidGraphic(path.toStdString() + ": " + e.what());
    }
}

TDecodedPicture DecodeJpegData(const QByteArray& data)
{
    return DecodeJpeg(data, nullptr);
}

int JpegExifOrientation(const char* data, std::size_t size)
{
    return WalkJpegMarkers(TByteView(reinterpret_cast<const unsigned char*>(data), data ? size : 0))
        .orientation;
}

bool HasWriterFor(const QString& path)
{
    return FindEntry(kWriters, path) != nullptr;
}

bool WritePictureFile(const QString& path, const QImage& image)
{
    const TWriterEntry* entry = FindEntry(kWriters, path);
    if (!entry)
        return false;
    entry->write(path, image, entry->qtFormat);
    return true;
}

}  // namespace moravel
