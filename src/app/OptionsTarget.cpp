// What the Options dialog writes into the main window, and the command that
// shows it.
#include "SlideMain.h"

#include "widgets/ColorButton.h"
#include "widgets/OverlayLabel.h"
#include "widgets/PictureView.h"

#include <QTimer>

namespace moravel {

void TfrmMoraSlideShow::Settings1Click()
{
    if (ShowSettings)
        ShowSettings();
}

void TfrmMoraSlideShow::SetSlideInterval(int milliseconds)
{
    // A running show goes on at the new interval at once.
    Timer1->setInterval(milliseconds);
}

void TfrmMoraSlideShow::SetViewerSettings(const TViewerSettings& settings)
{
    fSession->SetSettings(settings);
}

void TfrmMoraSlideShow::SetCurrentTransition(std::uint8_t code)
{
    CurrentTransition = code;
}

void TfrmMoraSlideShow::SetTransitionDuration(std::int32_t milliseconds)
{
    TransitionDuration = milliseconds;
}

void TfrmMoraSlideShow::SetViewBackground(TColor color)
{
    Image1->SetBackground(ColorToQColor(color));
}

void TfrmMoraSlideShow::SetOverlayColor(TColor color)
{
    lblEXIF->SetColor(ColorToQColor(color));
}

void TfrmMoraSlideShow::SetOverlayFont(const TOverlayFont& font)
{
    fOverlayFont = font;
    lblEXIF->setFont(font.font);
    lblEXIF->SetFontColor(ColorToQColor(font.color));
}

TOverlayFont TfrmMoraSlideShow::OverlayFont() const
{
    return fOverlayFont;
}

void TfrmMoraSlideShow::SetOverlayTransparent(bool transparent)
{
    lblEXIF->SetTransparent(transparent);
}

}  // namespace moravel
