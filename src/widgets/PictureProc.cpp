#include "widgets/PictureProc.h"

#include "imaging/PictureRotate.h"
#include "widgets/PictureView.h"

namespace moravel {

void TPictureProc::RotatePicture(double angle)
{
    if (fView.Picture().isNull())
        return;
    // A quarter turn the prefetch worker has already made of this very
    // picture comes ready.
    QImage turned = fView.TakeOfferedTurn(angle);
    if (turned.isNull())
        turned = moravel::RotatePicture(fView.Picture(), angle, fView.Background());
    fView.AssignPicture(std::move(turned));
}

}  // namespace moravel
