#pragma once
// What the decoders do by hand around Qt's readers: header peeks that find
// what a reader would misread or refuse without naming the reason, the few
// kinds read here in place of Qt, and corrected copies of files Qt misreads.
// Every function reads only inside the bytes it is given, whatever they
// hold, and does work bounded by their size (besides the pixels of a picture
// within the pixel limit).
#include "imaging/PictureCodecs.h"

#include "exif/ByteView.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace moravel {

// Qt's BMP, PNG, PNM and Targa readers refuse some huge headers themselves
// but only say "Unable to read image data", and tell no size beforehand; these
// peeks find the claimed size so the refusal names the limit.
struct TClaimedSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size the header of a file of Qt's `format` ("bmp", "png", "tga",
// "ppm", "pgm", "pbm") claims; nullopt for other formats or a header that
// does not say.
std::optional<TClaimedSize> PeekClaimedSize(std::string_view format, TByteView d);

// Qt's GIF reader reads on to the end of whatever it is given, also past the
// first picture, which is all the viewer shows. The length up to the end of
// the first picture's data; `n` when the blocks are damaged (the reader then
// reports it) or hold no picture.
std::size_t GifFirstPictureEnd(const unsigned char* d, std::size_t n);

// Qt's Targa reader insists on the footer of version 2 of the format; most
// files are version 1 and have none. The footer to read after the data
// (empty: no extension area, no developer area, which says nothing more than
// a version 1 file does); nothing when the data has one.
QByteArray MissingTargaFooter(const QByteArray& data);

// A plain PBM (P1), whose digits need no blanks between them: "0110" is
// four pixels, 1 black. Throws EInvalidGraphic for a damaged header, a
// picture above the pixel limit, or data that ends early or holds other
// characters.
TDecodedPicture DecodePlainPbm(TByteView d);

// A 16-bit BMP with each channel scaled to 0..255 with rounding (Qt widens
// them by shifting: 31 becomes 248, not 255): 5-5-5 without compression, or
// any three contiguous masks (BI_BITFIELDS, after the 40-byte header or
// inside a longer one). nullopt for anything else, alpha masks included,
// which Qt is left to read; throws EInvalidGraphic when the pixels are not
// all there or the picture is above the limit.
std::optional<TDecodedPicture> DecodeBmp16(TByteView d);

// An icon directory whose sizes disagree with the pictures it points to
// (some programs write 16 x 16 over a 32 x 32 picture): Qt's reader trusts
// the directory and reads the picture at the wrong size, where other
// readers go by the picture's own header. A copy of the file with the
// directory corrected from the pictures; empty when it is right.
QByteArray IconWithTrueSizes(const QByteArray& data);

// Qt's TIFF reader mixes up 16-bit samples stored plane by plane (planar
// configuration 2): garbage from strips, a refusal from tiles. Those files
// go to moravel-decode, whose ImageMagick reads them; the rest to Qt.
struct TTiffLayout {
    bool wideSamplesInPlanes = false;
    int orientation = 1;  // tag 274 of the first directory
};

TTiffLayout PeekTiffLayout(TByteView d);

}  // namespace moravel
