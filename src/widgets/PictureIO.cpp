/*
 * Moves pictures between files or streams and the view. Loads by path share TakeOrDecode, which
 * tries the cache first; streams are decoded directly. Orientation and load count are updated
 * before the view is assigned, because the view emits ImageChange during the assignment and its
 * handlers may read them.
 */
#include "widgets/PictureIO.h"

#include "core/PictureCache.h"
#include "imaging/JpegPreview.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"
#include "widgets/PictureView.h"

#include <QIODevice>

namespace moravel {

std::optional<TDecodedPicture> TPictureIO::TakeOrDecode(const QString& path)
{
    std::optional<TPreparedPicture> prepared = fCache ? fCache->Take(path) : std::nullopt;
    if (!prepared)
        return DecodePictureFile(path);
    TViewOffer offer;
    offer.sourceKey = prepared->decoded.image.cacheKey();
    offer.turnAngle = prepared->turnAngle;
    offer.turned = std::move(prepared->turned);
    // The fitted image belongs to the turned picture if there is one, else to the source; the view
    // uses it only while its picture has this key.
    offer.fittedKey = offer.turned.isNull() ? offer.sourceKey : offer.turned.cacheKey();
    offer.fitted = std::move(prepared->fitted);
    // Must precede AssignPicture, which discards an offer whose keys do not match the new picture.
    fView.OfferPrepared(std::move(offer));
    return std::move(prepared->decoded);
}

void TPictureIO::LoadPicturePreview(const QString& path, TJpegPreview preview)
{
    fExifOrientation = preview.decoded.exifOrientation;
    ++fLoadCount;
    fStandInPath = path;
    fView.AssignStandIn(
        std::move(preview.decoded.image), preview.fullSize, [this, path]() -> QImage {
            // Runs later, when the view needs the full picture. It leaves the count and
            // orientation alone, as it completes a load already counted.
            std::optional<TDecodedPicture> decoded = TakeOrDecode(path);
            if (!decoded)  // the preview came from a JPEG: cannot happen
                throw EInvalidGraphic("no decoder");
            return std::move(decoded->image);
        });
}

QString TPictureIO::StandInPath() const
{
    return fView.HasStandIn() ? fStandInPath : QString();
}

void TPictureIO::LoadPictureFile(const QString& path)
{
    if (path.isEmpty() || !HasDecoderFor(path))
        return;
    // Reaching a decoder resets the load parameters, even if it then fails.
    fExifOrientation = 1;
    std::optional<TDecodedPicture> decoded = TakeOrDecode(path);
    if (!decoded)
        return;
    fExifOrientation = decoded->exifOrientation;
    ++fLoadCount;
    fView.AssignPicture(std::move(decoded->image));
}

void TPictureIO::LoadJpegStream(QIODevice& stream)
{
    fExifOrientation = 1;
    TDecodedPicture decoded = DecodeJpegData(stream.readAll());
    fExifOrientation = decoded.exifOrientation;
    ++fLoadCount;
    fView.AssignPicture(std::move(decoded.image));
}

bool TPictureIO::SavePictureFile(const QString& path)
{
    if (!HasWriterFor(path))
        return false;
    return WritePictureFile(path, fView.Picture(), fWriterOptions);
}

}  // namespace moravel
