#include "imaging/JpegPreview.h"

#include "decode/DecodeProtocol.h"

#include "imaging/ColorManagement.h"
#include "imaging/TurboJpeg.h"
#include "sys/MappedFile.h"

#include "exif/JpegWalk.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace moravel {

namespace {

struct TTurboDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

int ScaledSide(int side, int denominator)
{
    return (side + denominator - 1) / denominator;
}

}  // namespace

bool IsJpegName(const QString& path)
{
    // The extensions the decoder table gives to libjpeg-turbo.
    const QString extension = ExtensionOf(path);
    return extension == u"jpg" || extension == u"jpeg" || extension == u"jpe";
}

void PreviewToDisplay(TJpegPreview& preview)
{
    const TColorManager& colours = TColorManager::Instance();
    TDecodedPicture& decoded = preview.decoded;
    if (std::exchange(preview.cmyk, false)) {
        if (colours.ConvertInvertedCmyk(decoded.image, decoded.iccProfile)) {
            decoded.iccProfile = colours.DisplayProfile();
        } else {
            InvertedCmykToRgb32(decoded.image);
            decoded.iccProfile.clear();
        }
    }
    colours.ToDisplay(decoded);
}

int PreviewDenominator(QSize picture, QSize view)
{
    if (picture.isEmpty() || view.isEmpty())
        return 1;
    // The fit's zoom, never enlarging past what covers the view; the fitted
    // sides rounded up, so whichever way the view rounds them they are covered.
    const double zoom =
        std::min(double(view.width()) / picture.width(), double(view.height()) / picture.height());
    const auto fitted = [zoom](int side) { return std::ceil(side * zoom - 1e-9); };
    for (const int denominator : {8, 4, 2}) {
        if (ScaledSide(picture.width(), denominator) >= fitted(picture.width()) &&
            ScaledSide(picture.height(), denominator) >= fitted(picture.height()))
            return denominator;
    }
    return 1;
}

std::optional<TJpegPreview> DecodeJpegPreviewData(const char* data, std::size_t size, QSize view,
                                                  bool upright, TPreviewColours colours) noexcept
{
    if (!data || size == 0)
        return std::nullopt;
    try {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        const std::unique_ptr<void, TTurboDeleter> handle(tjInitDecompress());
        if (!handle)
            return std::nullopt;
        int width = 0, height = 0, subsampling = 0, colourSpace = 0;
        // A warning (stray bytes before a marker) leaves the header read, as
        // in the full decode.
        if (tjDecompressHeader3(
                handle.get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0 &&
            (tjGetErrorCode(handle.get()) != TJERR_WARNING))
            return std::nullopt;
        // What the full decode refuses gives no preview either.
        if (width <= 0 || height <= 0 || AboveLimit(width, height) ||
            decode::ClaimBeyondFile(
                "jpeg", std::uint64_t(width), std::uint64_t(height), bytes, size))
            return std::nullopt;
        const TJpegMarkers markers = WalkJpegMarkers(TByteView(bytes, size));
        // Orientations 5 to 8 turn the picture a quarter: it is fitted with
        // its sides swapped.
        const QSize shownIn = upright && markers.orientation >= 5 ? view.transposed() : view;
        const int denominator = PreviewDenominator(QSize(width, height), shownIn);
        if (denominator == 1)
            return std::nullopt;

        TJpegPreview preview;
        preview.fullSize = QSize(width, height);
        preview.denominator = denominator;
        preview.decoded.exifOrientation = markers.orientation;
        preview.decoded.iccProfile = JpegIccProfile(bytes, size);
        const int scaledWidth = ScaledSide(width, denominator);
        const int scaledHeight = ScaledSide(height, denominator);
        QImage& image = preview.decoded.image;
        image = AllocatePicture(scaledWidth, scaledHeight, QImage::Format_RGB32);
        if (image.isNull())
            return std::nullopt;
        preview.cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
        // Asked for exactly the scaled sides, libjpeg-turbo picks the scale
        // 1/denominator (the largest of its scales that fits them).
        if (tjDecompress2(handle.get(),
                          bytes,
                          size,
                          image.bits(),
                          scaledWidth,
                          int(image.bytesPerLine()),
                          scaledHeight,
                          preview.cmyk ? TJPF_CMYK : kTurboRgb32,
                          TJFLAG_LIMITSCANS) != 0) {
            // As the full decode: a damaged or cut-off file whose image data
            // began shows what there is.
            if (tjGetErrorCode(handle.get()) != TJERR_WARNING || !markers.hasScanData)
                return std::nullopt;
        }
        if (colours == TPreviewColours::Display)
            PreviewToDisplay(preview);
        return preview;
    } catch (...) {
        // Out of memory, or a profile that cannot be used: no preview.
        return std::nullopt;
    }
}

std::optional<TJpegPreview> DecodeJpegPreview(const QString& path, QSize view, bool upright,
                                              TPreviewColours colours) noexcept
{
    if (!IsJpegName(path))
        return std::nullopt;
    try {
        TMappedFile file(path);
        if (file.FileSize() > kMaxPictureFileBytes)
            return std::nullopt;
        file.Map();
        return DecodeJpegPreviewData(file.Data(), file.Size(), view, upright, colours);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace moravel
