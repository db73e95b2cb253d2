/*
 * Works out where a picture lies in the client area from its size, zoom and scroll. ZoomAround
 * starts from PictureRect, centring included, so the point it keeps under the anchor is the one
 * placed there. Code that sets the public fields directly must call ClampScroll afterwards, since
 * PictureRect uses the scroll as it stands.
 */
#include "core/ViewGeometry.h"

#include "core/Rendition.h"

#include <algorithm>
#include <cmath>

namespace moravel {

QSizeF TViewGeometry::DisplaySize() const
{
    return QSizeF(picture.width() * Scale(), picture.height() * Scale());
}

QPoint TViewGeometry::MaxScroll() const
{
    const QSizeF d = DisplaySize();
    // Rounded up so the last partial pixel can be reached: 333 pixels at 50 % are 166.5 wide, and
    // a client of 100 scrolls up to 67.
    return QPoint(std::max(0, int(std::ceil(d.width())) - client.width()),
                  std::max(0, int(std::ceil(d.height())) - client.height()));
}

void TViewGeometry::ClampScroll()
{
    const QPoint m = MaxScroll();
    scroll.setX(std::clamp(scroll.x(), 0, m.x()));
    scroll.setY(std::clamp(scroll.y(), 0, m.y()));
}

QRectF TViewGeometry::PictureRect() const
{
    const QSizeF d = DisplaySize();
    qreal x = -scroll.x();
    qreal y = -scroll.y();
    // Floored to start on a whole pixel: a width of 50 in 101 starts at 25, not 25.5.
    if (center && d.width() < client.width())
        x = std::floor((client.width() - d.width()) / 2);
    if (center && d.height() < client.height())
        y = std::floor((client.height() - d.height()) / 2);
    return QRectF(QPointF(x, y), d);
}

bool TViewGeometry::ZoomAround(double newZoom, QPointF anchor)
{
    if (!(newZoom > 0) || !std::isfinite(newZoom))
        return false;
    // Taken before the zoom changes. For an unscrolled picture that fills the client, going from
    // 100 to 200 % about x = 50 gives scroll 50 * 2 - 50 = 50.
    const QRectF before = PictureRect();
    const double oldScale = Scale();
    const QPointF picturePoint((anchor.x() - before.x()) / oldScale,
                               (anchor.y() - before.y()) / oldScale);
    zoom = newZoom;
    scroll = QPoint(int(std::lround(picturePoint.x() * Scale() - anchor.x())),
                    int(std::lround(picturePoint.y() * Scale() - anchor.y())));
    ClampScroll();
    return true;
}

bool TViewGeometry::ZoomAtCentre(double newZoom)
{
    return ZoomAround(newZoom, QPointF(client.width() / 2.0, client.height() / 2.0));
}

bool TViewGeometry::Fit()
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return false;
    zoom = 100.0 * std::min(double(client.width()) / picture.width(),
                            double(client.height()) / picture.height());
    scroll = QPoint();
    return true;
}

bool TViewGeometry::AutoFit()
{
    const double fitted = FittedZoom(picture, client);
    const bool changed = fitted != zoom;
    zoom = fitted;
    scroll = QPoint();
    return changed;
}

bool TViewGeometry::ScrollTo(QPoint position)
{
    const QPoint before = scroll;
    scroll = position;
    ClampScroll();
    return scroll != before;
}

}  // namespace moravel
