#pragma once
// The viewer as the Options dialog sees it: records what the dialog writes,
// starting from the main window's own start values.
#include "options/SettingsTarget.h"

#include <QFont>

#include <optional>
#include <vector>

namespace moravel::test {

class TFakeViewer : public ISettingsTarget {
public:
    TFakeViewer()
    {
        overlayFont.font = QFont(QStringLiteral("Start Face"));
        overlayFont.font.setPixelSize(20);
        overlayFont.color = 0x123456;
    }

    void SetSlideInterval(int milliseconds) override { slideInterval = milliseconds; }
    void SetCurrentTransition(std::uint8_t code) override { currentTransition = code; }
    void SetTransitionDuration(std::int32_t milliseconds) override
    {
        transitionDuration = milliseconds;
    }
    void SetViewBackground(TColor color) override { background = color; }
    void SetOverlayColor(TColor color) override { overlayColor = color; }
    void SetOverlayFont(const TOverlayFont& font) override
    {
        overlayFont = font;
        ++fontsSet;
    }
    TOverlayFont OverlayFont() const override { return overlayFont; }
    void SetOverlayTransparent(bool transparent) override { overlayTransparent = transparent; }
    void SetViewerSettings(const TViewerSettings& settings) override
    {
        viewerSettings = settings;
        handedOver.push_back(settings);
    }

    // The main window's start values.
    int slideInterval = 4000;
    std::uint8_t currentTransition = 0;
    std::int32_t transitionDuration = 200;
    TColor background = clBlack;
    std::optional<TColor> overlayColor;
    std::optional<bool> overlayTransparent;
    TOverlayFont overlayFont;
    int fontsSet = 0;
    // The last handover and every one in order.
    std::optional<TViewerSettings> viewerSettings;
    std::vector<TViewerSettings> handedOver;
};

}  // namespace moravel::test
