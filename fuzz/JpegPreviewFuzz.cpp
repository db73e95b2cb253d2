// The scaled JPEG preview on arbitrary bytes, as the viewer asks for it: in
// a view whose size (and whether the picture is turned upright) comes from
// the last byte, so the JPEG is the whole input, with the colours converted
// to the display's (sRGB here, there is no X display). A preview is held to
// what it promises: a scale of 2, 4 or 8 whose sides cover the full picture.
#include "imaging/JpegPreview.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const unsigned last = size > 0 ? data[size - 1] : 0;
    const int side = 8 << (last % 8);  // 8 to 1024
    const QSize view(side, side * 3 / 4);
    const bool upright = (last & 0x80) != 0;
    const auto preview = moravel::DecodeJpegPreviewData(reinterpret_cast<const char*>(data),
                                                        size,
                                                        view,
                                                        upright,
                                                        moravel::TPreviewColours::Display);
    if (!preview)
        return 0;
    const int d = preview->denominator;
    Check(d == 2 || d == 4 || d == 8);
    const QSize full = preview->fullSize;
    Check(!full.isEmpty() && !moravel::AboveLimit(full.width(), full.height()));
    const QImage& image = preview->decoded.image;
    Check(image.format() == QImage::Format_RGB32 && !preview->cmyk);
    Check(image.width() == (full.width() + d - 1) / d &&
          image.height() == (full.height() + d - 1) / d);
    Check(preview->decoded.iccProfile.isEmpty());  // converted by it
    Check(preview->decoded.exifOrientation >= 1 && preview->decoded.exifOrientation <= 8);
    return 0;
}
