#include "widgets/PictureProc.h"

#include "imaging/PictureRotate.h"
#include "widgets/PictureView.h"

#include <cmath>

namespace moravel {

void TPictureProc::RotatePicture(double angle)
{
    // Quarter turns of a preview standing in for the picture (the turn
    // upright above all) turn it at once; the full picture follows by the
    // same angle when it comes. Other angles need the full picture now.
    if (fView.HasStandIn() && std::isfinite(angle) && std::fmod(angle, 90.0) == 0) {
        fView.TurnStandIn(angle);
        return;
    }
    if (fView.Picture().isNull())
        return;
    // A quarter turn the prefetch worker has already made of this very
    // picture comes ready.
    QImage turned = fView.TakeOfferedTurn(angle);
    if (turned.isNull())
        turned = moravel::RotatePicture(fView.Picture(), angle, fView.Background());
    // An animation's frames to come are turned as well.
    fView.NoteTurn(angle);
    fView.AssignPicture(std::move(turned));
}

}  // namespace moravel
