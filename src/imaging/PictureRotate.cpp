/*
 * Turns a picture by copying whole pixels when the angle is a multiple of 90 degrees, and by
 * nearest-pixel lookup otherwise. RotatePicture brings the angle into one turn and picks the path:
 * TurnExactly prepares the target and has TurnPixels fill it, while FreeTurn does both itself.
 * Both paths loop over the target and work out which source pixel belongs there, so no target
 * pixel is left unset in a buffer that starts uninitialised.
 */
#include "imaging/PictureRotate.h"

#include "imaging/PictureCodecs.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moravel {
namespace {

// A byte array has alignment 1 and no padding, so indexing a row steps exactly N bytes, also for
// the 3 and 6 byte pixels that no integer type fits.
template <int N>
struct TPixel {
    unsigned char bytes[N];
};

enum class TTurn { CounterClockwise, Half, Clockwise };

// Tiles keep both the rows read and the rows written in cache.
constexpr int kTile = 64;

// Needs both pictures at N bytes a pixel and `dst` already sized for the turn, with the sides
// swapped for a quarter turn.
template <int N>
void TurnPixels(const QImage& src, QImage& dst, TTurn turn)
{
    using P = TPixel<N>;
    const int w = src.width();
    const int h = src.height();
    const int dw = dst.width();
    const int dh = dst.height();
    const uchar* in = src.constBits();
    const qsizetype inStride = src.bytesPerLine();
    uchar* outBits = dst.bits();
    const qsizetype outStride = dst.bytesPerLine();
    auto source = [&](int x, int y) -> const P& {
        return reinterpret_cast<const P*>(in + inStride * y)[x];
    };
    // A quarter turn reads down a source column while it writes along a row, so without tiles each
    // pixel would touch another source row.
    for (int ty = 0; ty < dh; ty += kTile) {
        const int yEnd = std::min(ty + kTile, dh);
        for (int tx = 0; tx < dw; tx += kTile) {
            const int xEnd = std::min(tx + kTile, dw);
            for (int y = ty; y < yEnd; ++y) {
                P* out = reinterpret_cast<P*>(outBits + outStride * y);
                switch (turn) {
                // A 3 x 2 source gives a 2 x 3 target whose (0, 0) is src(2, 0), the top right
                // corner.
                case TTurn::CounterClockwise:  // dst(x, y) = src(w - 1 - y, x)
                    for (int x = tx; x < xEnd; ++x)
                        out[x] = source(w - 1 - y, x);
                    break;
                case TTurn::Clockwise:  // dst(x, y) = src(y, h - 1 - x)
                    for (int x = tx; x < xEnd; ++x)
                        out[x] = source(y, h - 1 - x);
                    break;
                case TTurn::Half:  // dst(x, y) = src(w - 1 - x, h - 1 - y)
                    for (int x = tx; x < xEnd; ++x)
                        out[x] = source(w - 1 - x, h - 1 - y);
                    break;
                }
            }
        }
    }
}

QImage TurnExactly(const QImage& src, TTurn turn)
{
    const bool quarter = turn != TTurn::Half;
    QImage dst = AllocatePicture(
        quarter ? src.height() : src.width(), quarter ? src.width() : src.height(), src.format());
    if (dst.isNull())
        return dst;
    // Indexed pixels are copied as bare indices and mean nothing without their table.
    dst.setColorTable(src.colorTable());
    dst.setColorSpace(src.colorSpace());
    // The resolution belongs to an axis, so it swaps along with width and height.
    dst.setDotsPerMeterX(quarter ? src.dotsPerMeterY() : src.dotsPerMeterX());
    dst.setDotsPerMeterY(quarter ? src.dotsPerMeterX() : src.dotsPerMeterY());
    switch (src.depth()) {
    case 8:
        TurnPixels<1>(src, dst, turn);
        break;
    case 16:
        TurnPixels<2>(src, dst, turn);
        break;
    case 24:
        TurnPixels<3>(src, dst, turn);
        break;
    case 32:
        TurnPixels<4>(src, dst, turn);
        break;
    case 48:
        TurnPixels<6>(src, dst, turn);
        break;
    case 64:
        TurnPixels<8>(src, dst, turn);
        break;
    default:
        return {};  // callers convert other depths first
    }
    return dst;
}

QImage FreeTurn(const QImage& picture, double degrees, QColor fill)
{
    // A translucent fill needs an alpha channel even when the picture has none.
    const bool alpha = picture.hasAlphaChannel() || fill.alpha() < 255;
    const QImage src =
        picture.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // The fill is written raw beside converted pixels, so it must match their format: red 255 at
    // alpha 128 is stored as red 128.
    const QRgb fillPixel = alpha ? qPremultiply(fill.rgba()) : (fill.rgb() | 0xff000000u);

    const double radians = degrees * M_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const int w = src.width();
    const int h = src.height();
    // The bounding box of the turned picture; the small margin keeps a
    // rounding error from adding a row or column.
    const int dw = std::max(1, int(std::ceil(std::abs(w * c) + std::abs(h * s) - 1e-6)));
    // 100 x 50 turned by 30 degrees needs ceil(86.6 + 25) = 112 by ceil(50 + 43.3) = 94.
    const int dh = std::max(1, int(std::ceil(std::abs(w * s) + std::abs(h * c) - 1e-6)));
    QImage dst = AllocatePicture(dw, dh, src.format());
    if (dst.isNull())
        return dst;
    dst.setDotsPerMeterX(src.dotsPerMeterX());
    dst.setDotsPerMeterY(src.dotsPerMeterY());

    // With y pointing down, a counter-clockwise turn by a takes the offset
    // (u, v) from the source centre to (u cos a + v sin a, -u sin a + v cos a);
    // each target pixel centre is mapped back through the inverse.
    for (int y = 0; y < dh; ++y) {
        QRgb* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
        const double v = y + 0.5 - dh / 2.0;
        for (int x = 0; x < dw; ++x) {
            const double u = x + 0.5 - dw / 2.0;
            // floor, not a cast, which would round -0.3 to 0 and smear the edge pixels outwards;
            // -1 fails the range test below.
            const double sx = std::floor(u * c - v * s + w / 2.0);
            const double sy = std::floor(u * s + v * c + h / 2.0);
            if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                out[x] = reinterpret_cast<const QRgb*>(src.constScanLine(int(sy)))[int(sx)];
            else
                out[x] = fillPixel;
        }
    }
    return dst;
}

}  // namespace

QImage RotatePicture(const QImage& src, double angleDegrees, QColor fill)
{
    if (src.isNull() || !std::isfinite(angleDegrees))
        return src;
    // fmod keeps the sign and is exact, so -90 becomes 270 and 450 becomes 90, and the equality
    // tests below are reliable.
    double angle = std::fmod(angleDegrees, 360.0);
    if (angle < 0)
        angle += 360.0;
    if (angle == 0)
        return src;
    if (angle == 90 || angle == 180 || angle == 270) {
        QImage picture = src;
        // Pixels under 8 bits share a byte and cannot be moved as whole bytes.
        if (picture.depth() < 8)
            picture = picture.convertToFormat(picture.hasAlphaChannel()
                                                  ? QImage::Format_ARGB32_Premultiplied
                                                  : QImage::Format_RGB32);
        const TTurn turn = angle == 90    ? TTurn::CounterClockwise
                           : angle == 180 ? TTurn::Half
                                          : TTurn::Clockwise;
        return TurnExactly(picture, turn);
    }
    return FreeTurn(src, angle, fill);
}

}  // namespace moravel
