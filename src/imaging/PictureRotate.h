#pragma once
// Turning a picture in memory by any angle.
#include <QColor>
#include <QImage>

namespace moravel {

// Returns `src` turned by `angleDegrees`, positive counter-clockwise (90 is a
// quarter turn counter-clockwise, 270 or -90 one clockwise).
// Multiples of 90 move every pixel exactly: width and height swap for quarter
// turns, and the pixel format, colour table and resolution are kept (1-bit
// pictures come back as 32-bit).
// Other angles map every pixel of the bounding box of the turned picture to
// its nearest source pixel (no anti-aliasing) and fill the uncovered corners
// with `fill`; the result is Format_RGB32, or premultiplied ARGB32 when the
// picture or the fill has alpha.
// A null picture or an angle that is not finite comes back unchanged.
QImage RotatePicture(const QImage& src, double angleDegrees, QColor fill);

// The turn that stands a picture with EXIF orientation `exifOrientation`
// upright: 270 for 6 (taken turned clockwise), 90 for 8; 0 for the others,
// which are left as they are.
constexpr int UprightAngle(int exifOrientation)
{
    return exifOrientation == 6 ? 270 : exifOrientation == 8 ? 90 : 0;
}

}  // namespace moravel
