// The picture view's side of animations: the player of the document shown
// puts its frames in the picture's place.
#include "widgets/PictureView.h"

#include "core/Animation.h"
#include "imaging/PictureRotate.h"
#include "transitions/TransitionEngine.h"

#include <utility>

namespace moravel {

void TPictureView::PlayAnimation(std::shared_ptr<TAnimation> animation)
{
    StopAnimation();
    if (!animation)
        return;
    fAnimation = std::move(animation);
    fAnimation->Player().SetShow([this](const QImage& frame) { ShowFrame(frame); });
    fAnimation->Player().Start();
    fAnimation->Player().SetHeld(fEngine->Running);
}

void TPictureView::StopAnimation()
{
    if (!fAnimation)
        return;
    fAnimation->Player().Stop();
    fAnimation->Player().SetShow({});
    fAnimation.reset();
    fFrameTurns.clear();
}

void TPictureView::HoldAnimation(bool held)
{
    if (fAnimation)
        fAnimation->Player().SetHeld(held);
}

void TPictureView::NoteTurn(double angle)
{
    if (fAnimation)
        fFrameTurns.push_back(angle);
}

void TPictureView::ShowFrame(const QImage& frame)
{
    QImage shown = frame;
    for (const double angle : fFrameTurns)
        shown = moravel::RotatePicture(shown, angle, fBackground);
    const QImage::Format wanted =
        shown.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (!shown.isNull() && shown.format() != wanted)
        shown.convertTo(wanted);
    const bool sameSize = shown.size() == fPicture.size();
    fPicture = std::move(shown);
    PictureChanged();
    // The same picture, a frame on: its layout stays, and no image change.
    if (sameSize)
        update();
    else
        RefreshDisplay();
}

}  // namespace moravel
