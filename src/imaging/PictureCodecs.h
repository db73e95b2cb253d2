#pragma once
// Picture decoders on QImage, without widgets.
//
// The decoder of a file is chosen by its extension alone (compared
// case-insensitively) through one table in PictureCodecs.cpp;
// adding a format is one line there. The content is never sniffed: a PNG
// file named photo.jpg goes to the JPEG decoder and fails as an invalid
// picture.
//
// Decoded pictures come back as QImage::Format_RGB32 (opaque) or
// QImage::Format_ARGB32_Premultiplied (with alpha), the two formats QPainter
// draws without conversion. JPEG is decoded by libjpeg-turbo straight into the
// QImage's buffer; the other types go through Qt's readers and the
// qt6-image-formats plugins. Multi-picture files give their first picture,
// except icons and cursors, which give their largest. Qt's Targa reader
// takes uncompressed true-colour files only (not run-length or colour-mapped
// ones); the others fail as invalid pictures.
//
// Pixel limit: a picture of more than kMaxPicturePixels pixels (250 million,
// about 1 GB of 32-bit pixels) is refused with EInvalidGraphic, from its
// header, before any pixel memory is allocated. Files larger than
// kMaxPictureFileBytes are refused the same way before they are read.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace moravel {

inline constexpr std::int64_t kMaxPicturePixels = 250'000'000;
inline constexpr std::int64_t kMaxPictureFileBytes = std::int64_t(2) << 30;

// True when a picture of `width` x `height` pixels is above the pixel limit.
// The one test of it, for the decoders here and the isolated decoder's
// answer alike.
constexpr bool AboveLimit(std::int64_t width, std::int64_t height)
{
    // Each side is checked first so the product cannot overflow.
    return width > kMaxPicturePixels || height > kMaxPicturePixels ||
           width * height > kMaxPicturePixels;
}

// Throws EInvalidGraphic when a picture of `width` x `height` pixels has
// none or is above the pixel limit: the decoders' one refusal by size.
void CheckPixelLimit(std::int64_t width, std::int64_t height);

struct TDecodedPicture {
    QImage image;
    // EXIF Orientation (tag 274) as stored in the file (JPEG: IFD0 of the
    // first APP1 Exif segment; TIFF: IFD0), 1 when it has none or a value
    // outside 1 to 8. The decoders never turn the pixels by it.
    int exifOrientation = 1;
    // The ICC profile the pixels are in, as the file embeds it; empty for
    // sRGB. DecodePictureFile and DecodeJpegData convert the pixels to the
    // display's colours (ColorManagement.h) and hand it back empty.
    QByteArray iccProfile;
};

// The text after the last "." of the file-name part, lower case; empty when
// the name has no dot. Decoders and writers are chosen by it.
QString ExtensionOf(const QString& path);

// Every extension that has a decoder (lower case, without the dot), in the
// order of the decoder table: what the Open dialog offers.
QStringList DecoderExtensions();

// True when the extension of `path` has a decoder (false for an empty path).
bool HasDecoderFor(const QString& path);

// Decodes the picture file at `path` with the decoder its extension names.
// Returns std::nullopt, without touching the file, for an empty path or an
// extension without a decoder.
// Throws EOSError with the system's message when the file cannot be opened or
// read, and EInvalidGraphic when the content does not decode or the picture
// is larger than kMaxPicturePixels.
std::optional<TDecodedPicture> DecodePictureFile(const QString& path);

// Decodes JPEG data held in memory. A truncated or damaged file whose image
// data has begun decodes to the part that is there (the rest grey, as
// libjpeg-turbo leaves it); data that holds no image data at all throws
// EInvalidGraphic, as does anything that is not JPEG.
TDecodedPicture DecodeJpegData(const QByteArray& data);

// Reads the EXIF Orientation (tag 274) from IFD0 of the first APP1 "Exif"
// segment of JPEG data; 1 when there is none or the segment is damaged.
// Never reads outside `data`.
int JpegExifOrientation(const char* data, std::size_t size);

// Converts a decoded picture to Format_ARGB32_Premultiplied when it has an
// alpha channel, else to Format_RGB32; throws std::bad_alloc when the
// memory for that is not there.
void ToDisplayFormat(QImage& image);

// A new picture of the given size and format with uninitialised pixels, like
// QImage(width, height, format), but a large one (kLargePictureBytes and
// above) takes its buffer from PictureBuffers: one a picture of about its
// size let go, with its pages still there, else a new one aligned and marked
// for transparent huge pages (the first touch of a fresh 96 MB buffer then
// costs a few hundred page faults instead of 23,000, which is most of the
// load time of a big picture on some machines); its last copy gives it back.
// Throws std::bad_alloc when the memory is not there. Sizes above
// kMaxPicturePixels and empty sizes get a plain QImage (null for the
// impossible ones).
QImage AllocatePicture(int width, int height, QImage::Format format);

// A picture whose pixels are the memory mapping [address, address + bytes),
// which is unmapped with the picture's last copy (or at once, with
// std::bad_alloc, when the picture cannot be made).
QImage PictureOverMapping(void* address, std::size_t bytes, int width, int height,
                          qsizetype bytesPerLine, QImage::Format format);

// While one is alive, AllocatePicture on this thread maps a large picture
// the pool cannot give with all its pages at once instead of marking it for
// huge pages: for a decode that is waited for with nothing beside it (the
// picture a start-up shows), where finding huge pages can make the kernel
// stall the decode.
class TPopulatedPictures {
public:
    TPopulatedPictures();
    ~TPopulatedPictures();
    TPopulatedPictures(const TPopulatedPictures&) = delete;
    TPopulatedPictures& operator=(const TPopulatedPictures&) = delete;
};

}  // namespace moravel
