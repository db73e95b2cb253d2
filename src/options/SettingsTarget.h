#pragma once
// What the Options dialog writes into the running viewer. The main window
// implements it; the dialog holds no copy of the viewer's state.
#include "common/Color.h"
#include "core/ViewerSettings.h"

#include <QFont>

#include <cstdint>

namespace moravel {

// A font with its colour, as the overlay label draws its text. Sizes are
// pixel sizes (logical pixels).
struct TOverlayFont {
    QFont font;
    TColor color = clWhite;
};

class ISettingsTarget {
public:
    virtual ~ISettingsTarget() = default;
    // The slide-show timer's interval, in milliseconds.
    virtual void SetSlideInterval(int milliseconds) = 0;
    // The transition code for the next picture change.
    virtual void SetCurrentTransition(std::uint8_t code) = 0;
    // The duration of the next transitions, in milliseconds.
    virtual void SetTransitionDuration(std::int32_t milliseconds) = 0;
    // The picture view's background colour.
    virtual void SetViewBackground(TColor color) = 0;
    // The EXIF overlay label's (background) colour.
    virtual void SetOverlayColor(TColor color) = 0;
    // The EXIF overlay label's font and its transparency.
    virtual void SetOverlayFont(const TOverlayFont& font) = 0;
    virtual TOverlayFont OverlayFont() const = 0;
    virtual void SetOverlayTransparent(bool transparent) = 0;
    // The options the viewer reads at the moment of use ("Auto Loop", "Audo
    // Rotate", "Random Transitions", the hidden "Auto Fit"): handed over
    // whenever one of their controls changes, so they act at once.
    virtual void SetViewerSettings(const TViewerSettings& settings) = 0;
};

}  // namespace moravel
