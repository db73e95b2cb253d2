#pragma once
// Where the main window opens: its creation size made to fit the screen it
// opens on, centred there.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace moravel {

// The main window's client size when it is made; the view fills it.
inline constexpr QSize kWindowSize(1114, 944);

struct TWindowPlacement {
    QPoint frameTopLeft;  // the outer frame's top left corner
    QSize clientSize;     // the client area inside the frame
};

// A window of `client` size inside a frame of `frame` margins (zero where
// the window manager does not tell them; a negative one counts as zero), on
// a screen whose free area is `available`: the whole window, frame
// included, takes at most the free area, each side clamped on its own (a
// client side stays at least 1), and stands centred in it (halves rounded
// down). A window that fits keeps its size. An empty free area leaves the
// size and puts the frame at its corner.
TWindowPlacement PlaceOnScreen(QSize client, QMargins frame, QRect available);

}  // namespace moravel
