/*
 * Loads files, JPEG streams and ready documents into the view, and saves the view's picture. Each
 * load sets the EXIF orientation and load count before handing the picture over, since the view
 * emits ImageChange during that call. A decoder that throws leaves the count and picture as they
 * were.
 */
#include "widgets/PictureIO.h"

#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"
#include "widgets/PictureView.h"

#include "common/ScopeExit.h"

#include <QGuiApplication>
#include <QIODevice>

#include <utility>

namespace moravel {

// Qt stacks override cursors, so each true needs one matching false.
void ShowBusyCursor(bool busy)
{
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

TPictureIO::TPictureIO(TPictureView& view)
    : fView(view), fDecoder(DecodePictureFile), fBusyIndicator(ShowBusyCursor)
{
}

void TPictureIO::SetBusyIndicator(TBusyIndicator indicator, std::chrono::milliseconds delay)
{
    fBusyIndicator = std::move(indicator);
    fBusyDelay = delay;
}

void TPictureIO::LoadDocument(std::shared_ptr<TPictureDocument> document)
{
    if (!document)
        return;
    // Read before the move below empties the pointer.
    fExifOrientation = document->exifOrientation;
    ++fLoadCount;
    fView.SetDocument(std::move(document));
}

void TPictureIO::LoadPictureFile(const QString& path)
{
    if (path.isEmpty() || !HasDecoderFor(path))
        return;
    // Reaching a decoder resets the load parameters, even if it then fails.
    fExifOrientation = 1;
    // The window's thread does nothing else meanwhile.
    const TDecoder decoder = fDecoder;
    std::optional<TDecodedPicture> decoded = WaitShowingBusy<std::optional<TDecodedPicture>>(
        [decoder, path] { return decoder(path); }, fBusyIndicator, fBusyDelay);
    if (!decoded)
        return;
    fExifOrientation = decoded->exifOrientation;
    ++fLoadCount;
    // AssignPicture does not stop a running animation itself, as SetDocument does.
    fView.StopAnimation();
    fView.AssignPicture(std::move(decoded->image));
}

void TPictureIO::LoadJpegStream(QIODevice& stream)
{
    // Stays 1 if decoding throws.
    fExifOrientation = 1;
    TDecodedPicture decoded = DecodeJpegData(stream.readAll());
    fExifOrientation = decoded.exifOrientation;
    ++fLoadCount;
    fView.StopAnimation();
    fView.AssignPicture(std::move(decoded.image));
}

bool TPictureIO::SavePictureFile(const QString& path)
{
    if (!HasWriterFor(path))
        return false;
    // Picture() first swaps a preview for the full picture, throwing before anything is written if
    // none can be had.
    return WritePictureFile(path, fView.Picture(), fWriterOptions);
}

}  // namespace moravel
