#pragma once
// A first look at a large JPEG: libjpeg-turbo decodes it at 1/2, 1/4 or 1/8
// of its size (scaling inside the inverse DCT, so most of the work of the
// full decode is never done), enough to fill the view while the full picture
// decodes elsewhere.
//
// The pixels get the same colour management as DecodePictureFile's (the
// embedded ICC profile, CMYK), so the first look and the full picture show
// the same colours. The file is read as the full decode reads it: mapped,
// with the same file and pixel limits and libjpeg-turbo's scan limit; a file
// the decode cannot use gives no preview, and the full decode then meets the
// error as it always did.
#include "imaging/PictureCodecs.h"

#include <QSize>
#include <QString>

#include <cstddef>
#include <optional>

namespace moravel {

struct TJpegPreview {
    // The picture at 1/denominator of its size, in the display's colours
    // (unless decoded with TPreviewColours::Later); its EXIF orientation as
    // the file stores it (the pixels are not turned).
    TDecodedPicture decoded;
    // The full picture's width and height.
    QSize fullSize;
    int denominator = 1;
    // Colours left for later: the pixels hold the file's inverted CMYK bytes.
    bool cmyk = false;
};

enum class TPreviewColours {
    Display,  // converted to the display's colours
    // Left as the file stores them, for PreviewToDisplay: a decode begun
    // before the application object, without which the display's profile
    // cannot be read yet.
    Later,
};

// Converts a preview whose colours were left for later to the display's, as
// DecodePictureFile converts the full picture's (through the ICC profile, CMYK
// through its profile or the plain formula). Needs the application object.
void PreviewToDisplay(TJpegPreview& preview);

// True when `path` names a JPEG by its extension, as the decoder table does.
bool IsJpegName(const QString& path);

// The denominator (8, 4, 2, or 1 when none is enough) of the smallest scale
// whose output still covers the picture of `picture` pixels fitted into a
// view of `view` pixels, as the view's automatic fit sizes it. A scaled
// output is ceil(side / denominator) pixels a side.
int PreviewDenominator(QSize picture, QSize view);

// The JPEG at `path` (by its extension, as the decoder table chooses) decoded
// at PreviewDenominator of its size in a view of `view` device pixels; with
// `upright` the view is taken for the picture turned by its EXIF
// orientation. nullopt when the file is no JPEG, fits the view at 1/1
// already, or does not decode (never throws).
std::optional<TJpegPreview>
DecodeJpegPreview(const QString& path, QSize view, bool upright,
                  TPreviewColours colours = TPreviewColours::Display) noexcept;
// The same for JPEG data held in memory; never reads outside it.
std::optional<TJpegPreview>
DecodeJpegPreviewData(const char* data, std::size_t size, QSize view, bool upright,
                      TPreviewColours colours = TPreviewColours::Display) noexcept;

}  // namespace moravel
