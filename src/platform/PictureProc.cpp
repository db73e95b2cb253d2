/*
 * Replaces the view's picture with one rotated by an angle, unless it is null.
 */
#include "PictureProc.h"

#include "PictureRotate.h"
#include "PictureView.h"

namespace moravel {

void TPictureProc::RotatePicture(double angle)
{
    if (fView.Picture().isNull())
        return;
    fView.AssignPicture(moravel::RotatePicture(fView.Picture(), angle, fView.Background()));
}

}  // namespace moravel
