#include "widgets/PictureIO.h"

#include "core/PictureCache.h"
#include "imaging/JpegPreview.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"
#include "widgets/PictureView.h"

#include "common/ScopeExit.h"

#include <QGuiApplication>
#include <QIODevice>

#include <future>
#include <utility>

namespace moravel {

namespace {

void ShowBusyCursor(bool busy)
{
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

// What a load takes: the cache's picture, or the file decoded.
struct TLoaded {
    std::optional<TPreparedPicture> prepared;
    std::optional<TDecodedPicture> decoded;
};

}  // namespace

TPictureIO::TPictureIO(TPictureView& view) : fView(view), fBusyIndicator(ShowBusyCursor)
{
}

void TPictureIO::SetBusyIndicator(TBusyIndicator indicator, std::chrono::milliseconds delay)
{
    fBusyIndicator = std::move(indicator);
    fBusyDelay = delay;
}

std::optional<TDecodedPicture> TPictureIO::TakeOrDecode(const QString& path)
{
    // On a thread of its own while this one waits, so that a wait longer
    // than the delay can show it is one: the window's thread does nothing
    // else meanwhile, and nothing of the window is touched over there.
    TPictureCache* const cache = fCache;
    std::future<TLoaded> loading = std::async(std::launch::async, [cache, path] {
        TLoaded loaded;
        loaded.prepared = cache ? cache->Take(path) : std::nullopt;
        if (!loaded.prepared)
            loaded.decoded = cache ? cache->Decode(path) : DecodePictureFile(path);
        return loaded;
    });
    if (loading.wait_for(fBusyDelay) == std::future_status::timeout && fBusyIndicator) {
        fBusyIndicator(true);
        const TScopeExit restore([this] { fBusyIndicator(false); });
        loading.wait();
    }
    TLoaded loaded = loading.get();  // throws what the load threw
    std::optional<TPreparedPicture>& prepared = loaded.prepared;
    if (!prepared)
        return std::move(loaded.decoded);
    TViewOffer offer;
    offer.sourceKey = prepared->decoded.image.cacheKey();
    offer.turnAngle = prepared->turnAngle;
    offer.turned = std::move(prepared->turned);
    offer.fittedKey = offer.turned.isNull() ? offer.sourceKey : offer.turned.cacheKey();
    offer.fitted = std::move(prepared->fitted);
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
