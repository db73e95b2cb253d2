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
// QImage's buffer (TurboJpeg.cpp); TIFF, GIF, BMP, PNG, icons, Targa and the
// portable anymaps go through Qt's readers and the qt6-image-formats
// plugins; the rest, and the Targa and TIFF kinds Qt's readers get wrong, in
// moravel-decode (IsolatedDecoder.h). Multi-picture files give their first
// picture, except icons and cursors, which give their largest.
//
// Pixel limit: a picture of more than kMaxPicturePixels pixels (250 million,
// about 1 GB of 32-bit pixels) is refused with EInvalidGraphic, from its
// header, before any pixel memory is allocated. Files larger than
// kMaxPictureFileBytes are refused the same way before they are read.
#include "decode/DecodeProtocol.h"
#include "imaging/PictureMemory.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>

namespace moravel {

inline constexpr std::int64_t kMaxPicturePixels = std::int64_t(decode::kMaxPixels);
inline constexpr std::int64_t kMaxPictureFileBytes = std::int64_t(2) << 30;

// True when a picture of `width` x `height` pixels (neither negative) is
// above the pixel limit: the helper's own test (decode/DecodeProtocol.h), for
// the decoders here and the isolated decoder's answer alike.
constexpr bool AboveLimit(std::int64_t width, std::int64_t height)
{
    return decode::AboveLimit(std::uint64_t(width), std::uint64_t(height));
}

// Throws EInvalidGraphic when a picture of `width` x `height` pixels has
// none or is above the pixel limit: the decoders' one refusal by size.
void CheckPixelLimit(std::int64_t width, std::int64_t height);
// Throws EInvalidGraphic when a picture claims more pixels than a file of
// its type (an extension or Qt's format name) and of `data`'s size can
// honestly hold (decode/DecodeProtocol.h): from its header, before any
// pixel memory is allocated.
void CheckClaimAgainstFile(std::string_view type, std::int64_t width, std::int64_t height,
                           const QByteArray& data);

struct TDecodedPicture {
    QImage image;
    // EXIF Orientation (tag 274) as stored in the file (JPEG: IFD0 of the
    // first APP1 Exif segment; TIFF: IFD0; PNG: its eXIf chunk or "Raw
    // profile type exif" text; WebP: its EXIF chunk; camera raw: the
    // camera's), 1 when it has none or a value outside 1 to 8. The decoders
    // never turn the pixels by it. HEIF, AVIF and JPEG XL say 1: their
    // decoders apply the turn of the format's own (irot and imir, the
    // codestream's orientation), and their EXIF's orientation is not theirs.
    int exifOrientation = 1;
    // The ICC profile the pixels are in, as the file embeds it; empty for
    // sRGB. DecodePictureFile and DecodeJpegData convert the pixels to the
    // display's colours (ColorManagement.h) and hand it back empty.
    QByteArray iccProfile;
    // The whole picture's width and height (as `image` stands) when `image`
    // is a smaller stand-in for it: a first frame, or a camera raw file's
    // preview that covers the size it was decoded for; empty when `image` is
    // the whole picture.
    QSize fullSize;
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
// The same for a view of `wanted` device pixels (empty: the whole picture):
// a camera raw file's embedded preview that covers it serves, named by its
// fullSize as a stand-in when the developed picture is larger.
std::optional<TDecodedPicture> DecodePictureFileFor(const QString& path, QSize wanted);

// The picture type moravel-decode reads the file at `path` as (its table's
// extension), nullptr when it is decoded in this process or has no decoder.
const char* HelperTypeFor(const QString& path);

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

}  // namespace moravel
