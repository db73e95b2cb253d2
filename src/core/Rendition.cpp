#include "core/Rendition.h"

#include "imaging/PictureCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace moravel {

namespace {

int CeilWithMargin(double length)
{
    return int(std::ceil(length - 1e-6));
}

}  // namespace

QSize DeviceSize(QSize logical, double ratio)
{
    return QSize(CeilWithMargin(logical.width() * ratio), CeilWithMargin(logical.height() * ratio));
}

QSize LogicalSizeCovering(QSize device, double ratio)
{
    return QSize(CeilWithMargin(device.width() / ratio), CeilWithMargin(device.height() / ratio));
}

// Level k of a picture shown at `scale` is the picture halved k times: the
// smallest halving still at least as large as the display, so the final
// smooth scaling never works across more than a factor of two.
bool NeedsHalving(std::size_t k, double scale)
{
    return std::ldexp(1.0, -int(k + 1)) >= scale;
}

QImage Halve(const QImage& picture)
{
    QImage half = HalvePicture(picture);
    if (half.isNull())
        half = picture.scaled(picture.width() / 2,
                              picture.height() / 2,
                              Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    return half;
}

QImage ScaleLevel(const QImage& level, QSize displaySize)
{
    return level.size() == displaySize
               ? level
               : level.scaled(displaySize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage HalvePicture(const QImage& picture)
{
    const QImage::Format format = picture.format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) ||
        picture.width() < 2 || picture.height() < 2)
        return QImage();
    const int width = picture.width() / 2;
    const int height = picture.height() / 2;
    // Aligned for huge pages: the first touch of a fresh buffer of this size
    // otherwise costs more page faults than the averaging itself.
    QImage half = AllocatePicture(width, height, format);
    if (half.isNull())
        return half;
    // Two 8-bit channels per 32-bit lane pair: the sum of four stays below
    // 1024, so each 16-bit half of a lane holds it without carry.
    constexpr std::uint32_t kLanes = 0x00FF00FF;
    constexpr std::uint32_t kRound = 0x00020002;
    for (int y = 0; y < height; ++y) {
        const auto* top = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(2 * y));
        const auto* bottom =
            reinterpret_cast<const std::uint32_t*>(picture.constScanLine(2 * y + 1));
        auto* out = reinterpret_cast<std::uint32_t*>(half.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = top[2 * x], b = top[2 * x + 1];
            const std::uint32_t c = bottom[2 * x], d = bottom[2 * x + 1];
            const std::uint32_t even = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes);
            const std::uint32_t odd = ((a >> 8) & kLanes) + ((b >> 8) & kLanes) +
                                      ((c >> 8) & kLanes) + ((d >> 8) & kLanes);
            out[x] = (((even + kRound) >> 2) & kLanes) | ((((odd + kRound) >> 2) & kLanes) << 8);
        }
    }
    return half;
}

double FittedZoom(QSize picture, QSize view)
{
    if (picture.width() <= 1 && picture.height() <= 1)
        return 100;
    return std::max(1.0,
                    100.0 * std::min(double(view.width()) / picture.width(),
                                     double(view.height()) / picture.height()));
}

QSize DisplaySizeAt(QSize picture, double zoom)
{
    return QSizeF(picture.width() * (zoom / 100.0), picture.height() * (zoom / 100.0)).toSize();
}

QImage MakeRendition(const QImage& picture, double scale, QSize displaySize)
{
    QImage level = picture;
    for (std::size_t k = 0; NeedsHalving(k, scale); ++k) {
        if (level.width() < 2 || level.height() < 2)
            break;
        level = Halve(level);
    }
    return ScaleLevel(level, displaySize);
}

}  // namespace moravel
