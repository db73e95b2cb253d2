#pragma once
// Renditions: a picture scaled for showing, made alike by the view and by the
// prefetch worker so both give the same pixels.
#include <QImage>
#include <QSize>

#include <cstddef>

namespace moravel {

// The picture at half its width and height (odd last row and column left
// out), each pixel the rounded mean of the 2 x 2 pixels it stands for. For
// the two formats the view keeps (32-bit RGB and premultiplied ARGB); a null
// image for any other or for a picture under 2 x 2.
QImage HalvePicture(const QImage& picture);

// The size in device pixels of `logical` at the pixel ratio `ratio`, rounded
// up: the device pixels the area covers, whole or in part. A margin keeps a
// ratio such as 1.1, inexact in binary, from adding a pixel to a product
// that is whole.
QSize DeviceSize(QSize logical, double ratio);
// The other way: the logical size whose area covers `device` pixels at
// `ratio`, rounded up with the same margin.
QSize LogicalSizeCovering(QSize device, double ratio);

// The zoom in percent that fits a picture of `picture` pixels into a view of
// `view` pixels as the automatic fit does (never below 1 %; a picture of one
// pixel shows at 100 %).
double FittedZoom(QSize picture, QSize view);
// The size in display pixels of a picture of `picture` pixels at `zoom`.
QSize DisplaySizeAt(QSize picture, double zoom);
// The picture scaled to `displaySize` for showing at `scale` (below 1) as the
// view draws it: halved (HalvePicture) while a halving stays at least as
// large as the display, then scaled smoothly to the exact size. A view and a worker
// thread that make it for the same picture get the same pixels.
QImage MakeRendition(const QImage& picture, double scale, QSize displaySize);

// Level k of a picture shown at `scale` is the picture halved k times: the
// smallest halving still at least as large as the display, so the final
// smooth scaling never works across more than a factor of two.
bool NeedsHalving(std::size_t k, double scale);
// One halving (HalvePicture, or Qt's smooth scaling for other formats).
QImage Halve(const QImage& picture);
// `level` scaled smoothly to exactly `displaySize`.
QImage ScaleLevel(const QImage& level, QSize displaySize);

}  // namespace moravel
