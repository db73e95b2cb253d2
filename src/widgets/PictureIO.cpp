#include "widgets/PictureIO.h"

#include "core/PictureCache.h"
#include "imaging/PictureCodecs.h"
#include "widgets/PictureView.h"

#include <QIODevice>

namespace moravel {

void TPictureIO::LoadPictureFile(const QString& path)
{
    if (path.isEmpty() || !HasDecoderFor(path))
        return;
    // Reaching a decoder resets the load parameters, even if it then fails.
    fExifOrientation = 1;
    std::optional<TDecodedPicture> decoded;
    if (std::optional<TPreparedPicture> prepared = fCache ? fCache->Take(path) : std::nullopt) {
        TViewOffer offer;
        offer.sourceKey = prepared->decoded.image.cacheKey();
        offer.turnAngle = prepared->turnAngle;
        offer.turned = std::move(prepared->turned);
        offer.fittedKey = offer.turned.isNull() ? offer.sourceKey : offer.turned.cacheKey();
        offer.fitted = std::move(prepared->fitted);
        fView.OfferPrepared(std::move(offer));
        decoded = std::move(prepared->decoded);
    } else {
        decoded = DecodePictureFile(path);
    }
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
