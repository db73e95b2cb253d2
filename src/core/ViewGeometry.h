#pragma once
// Where a picture stands in the view: its zoom, its scroll position and the
// centring, for a picture and a client area both in device pixels. A value
// without widgets, so the view's arithmetic is tested by itself.
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace moravel {

struct TViewGeometry {
    // The picture's size as shown (the full picture's while a preview stands
    // in for it) and the client area, in device pixels.
    QSize picture;
    QSize client;
    // Percent: 100 shows one picture pixel per device pixel.
    double zoom = 100.0;
    bool center = true;
    // Top-left scroll position (0,0 when not scrolled), kept within
    // MaxScroll by every operation below.
    QPoint scroll;

    double Scale() const { return zoom / 100.0; }
    QSizeF DisplaySize() const;
    QPoint MaxScroll() const;
    void ClampScroll();
    // Where the picture stands from the client area's top left (it may extend
    // past the client area): scrolled, or centred on an axis it does not fill.
    QRectF PictureRect() const;

    // Zooms to `newZoom` keeping the picture point under `anchor` (client
    // coordinates) where it is, as far as the scroll range allows. False,
    // changing nothing, for a zoom that is not a positive finite number.
    bool ZoomAround(double newZoom, QPointF anchor);
    // The same about the client area's centre.
    bool ZoomAtCentre(double newZoom);
    // Best Fit: the whole picture in the client area, unscrolled. False,
    // changing nothing, without a picture.
    bool Fit();
    // The automatic fit (FittedZoom: never below 1 %), unscrolled. True when
    // the zoom changed.
    bool AutoFit();
    // Scrolls to `position`, clamped. True when the position changed.
    bool ScrollTo(QPoint position);
};

}  // namespace moravel
