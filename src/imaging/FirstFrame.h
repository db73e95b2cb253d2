#pragma once
// The first frame of any picture: a quick, smaller stand-in the view shows
// while the full picture decodes elsewhere. A JPEG's comes from the scaled
// decode in this process (JpegPreview.h); the others' from moravel-decode
// (IsolatedDecoder.h): a HEIF, HEIC or AVIF file's thumbnail item, a camera
// raw file's embedded preview, a WebP picture's scaled decode, a JPEG XL
// picture's 1:8 pass. The rest have none: PNG and TIFF through Qt's readers
// cost about the same scaled as whole, and the helper's other formats have
// no cheaper pass.
#include "imaging/JpegPreview.h"

#include <QSize>
#include <QString>

#include <optional>

namespace moravel {

// Every format's first frame has the JPEG preview's shape: the pixels in the
// display's colours with their EXIF orientation as the file stores it (the
// pixels not turned by it), the whole picture's size as it will decode, and
// about how many times smaller each side is (`denominator`).
using TFirstFrame = TJpegPreview;

// The first frame of the picture at `path` for a view of `view` device
// pixels (with `upright` the view is taken for the picture turned by its
// orientation): one that covers the picture fitted into the view when the
// file holds one, else the best it holds (a phone's small thumbnail before a
// long decode). nullopt, quickly, when the file has none, fits the view
// whole already, or does not decode; never a full decode, never throws.
std::optional<TFirstFrame> DecodeFirstFrame(const QString& path, QSize view, bool upright) noexcept;

}  // namespace moravel
