#include "widgets/PictureProc.h"

#include "imaging/PictureRotate.h"
#include "widgets/PictureView.h"

namespace moravel {

void TPictureProc::RotatePicture(double angle)
{
    // Quarter turns of a document's picture are the document's; other
    // angles, and pictures of no document, turn the full picture now.
    if (fView.TurnDocument(angle))
        return;
    if (fView.Picture().isNull())
        return;
    // An animation's frames to come are turned as well.
    fView.NoteTurn(angle);
    fView.AssignPicture(moravel::RotatePicture(fView.Picture(), angle, fView.Background()));
}

}  // namespace moravel
