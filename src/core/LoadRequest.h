#pragma once
// What a load of a picture asks for: the one shape every request to the
// prefetch worker takes, from the start-up's picture to the neighbours.
#include <QSize>
#include <QString>

#include <cstdint>

namespace moravel {

enum class TUrgency : std::uint8_t {
    // The window shows it now or waits for it: decoded at the window's
    // priority, beside the window's thread, and never held back by a
    // transition.
    Now,
    // A step or the slide show's next tick would show it.
    Soon,
    // Further ahead.
    Ahead,
};

struct TLoadRequest {
    // An absolute path.
    QString path;
    // The view its rendition is made for, in device pixels; empty: the size
    // the latest request gave (the command line's picture is asked for
    // before the window has its size).
    QSize deviceSize;
    // Turned upright by its EXIF orientation.
    bool upright = true;
    TUrgency urgency = TUrgency::Ahead;
    // A first frame of it may show before the full picture (a preview
    // decodes beside it); false: the window waits for the full picture with
    // nothing else running.
    bool allowPreview = false;
};

}  // namespace moravel
