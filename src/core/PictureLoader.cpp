#include "core/PictureLoader.h"

#include "core/StartPreview.h"
#include "imaging/FirstFrame.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"
#include "sys/Errors.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <utility>

namespace moravel {

namespace {

std::optional<TJpegPreview> DecodePreview(const QString& path, QSize view, bool upright)
{
    return DecodeFirstFrame(path, view, upright);
}

}  // namespace

TPictureLoader::TPictureLoader(std::size_t budgetBytes, TOverlayReader overlayReader,
                               TDecoder decoder, TPreviewDecoder previewDecoder,
                               TPictureCache::TClock clock)
    : fCache(budgetBytes, std::move(overlayReader), std::move(decoder), std::move(clock)),
      fPreviewDecoder(previewDecoder ? std::move(previewDecoder) : TPreviewDecoder(DecodePreview)),
      fContext(std::make_unique<QObject>())
{
    // Pictures ahead are kept as renditions, a JPEG's decoded small.
    fCache.SetScaledDecoder(fPreviewDecoder);
    // The worker's word reaches the documents on this thread.
    QObject* context = fContext.get();
    fCache.SetPreparedNotify([this, context](const QString& path, bool stored) {
        QMetaObject::invokeMethod(
            context, [this, path, stored] { WorkerDone(path, stored); }, Qt::QueuedConnection);
    });
}

TPictureLoader::~TPictureLoader()
{
    // No note may reach a loader half gone: the context goes with its queue.
    fCache.SetPreparedNotify({});
}

void TPictureLoader::SetBusyIndicator(TBusyIndicator indicator, std::chrono::milliseconds delay)
{
    fBusyIndicator = std::move(indicator);
    fBusyDelay = delay;
}

bool TPictureLoader::BeginFirst(const QString& path)
{
    // main() began it when Qt's options could not hide the picture's name.
    TStartPreview& start = StartPreview();
    if (!start.BegunFor(path) && !fPlannedSize.isEmpty())
        start.Begin(path, fPlannedSize);
    return start.BegunFor(path);
}

void TPictureLoader::Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep)
{
    fAhead = requests;
    fKeep = keep;
    // The start-up's preview, decoded at the scale that covers the view, is
    // that picture as the window shows it: its full picture waits until
    // something needs it.
    std::vector<TLoadRequest> wanted;
    for (const TLoadRequest& request : requests)
        if (!(request.urgency == TUrgency::Now && request.allowPreview &&
              StartPreview().BegunFor(request.path)))
            wanted.push_back(request);
    fCache.Prefetch(wanted, keep);
}

std::optional<TJpegPreview> TPictureLoader::FirstFrame(const TLoadRequest& request)
{
    const QString& path = request.path;
    if (StartPreview().BegunFor(path)) {
        std::optional<TJpegPreview> made = StartPreview().Take();
        // A file that gave no preview gives none now either.
        if (!made)
            return std::nullopt;
        // Made for the planned window (upright, at a guessed pixel ratio
        // when begun before the application object): taken if it covers the
        // view as it is.
        const bool turned = request.upright && made->decoded.exifOrientation >= 5;
        const QSize shown = turned ? made->fullSize.transposed() : made->fullSize;
        try {
            if (PreviewDenominator(shown, request.deviceSize) >= made->denominator) {
                PreviewToDisplay(*made);
                return made;
            }
        } catch (...) {
            return std::nullopt;  // no memory for the colours: the full picture then
        }
    }
    return fPreviewDecoder(path, request.deviceSize, request.upright);
}

bool TPictureLoader::CoversView(const TJpegPreview& preview, const TLoadRequest& request)
{
    const bool turned = request.upright && UprightAngle(preview.decoded.exifOrientation) % 180 != 0;
    const QSize shown = turned ? preview.fullSize.transposed() : preview.fullSize;
    return !preview.decoded.image.isNull() &&
           PreviewDenominator(shown, request.deviceSize) >= preview.denominator;
}

bool TPictureLoader::Serves(const TPreparedPicture& rendition, const TLoadRequest& request)
{
    return rendition.viewSize == request.deviceSize && rendition.upright == request.upright;
}

void TPictureLoader::TakeFitted(TPictureDocument& document, TJpegPreview preview)
{
    document.state = TDocumentState::Fitted;
    document.exifOrientation = preview.decoded.exifOrientation;
    document.fullSize = preview.fullSize;
    document.pixels = std::move(preview.decoded.image);
}

std::optional<TPreparedPicture> TPictureLoader::TakeOrDecode(const QString& path,
                                                             const TLoadRequest* fitted, bool whole)
{
    // Nothing of the window is touched over there.
    TPictureCache* const cache = &fCache;
    const std::optional<TLoadRequest> serving =
        fitted ? std::optional<TLoadRequest>(*fitted) : std::nullopt;
    return WaitShowingBusy<std::optional<TPreparedPicture>>(
        [cache, path, serving, whole]() -> std::optional<TPreparedPicture> {
            // A raw file's preview made for the view does not serve what
            // needs the whole picture.
            const auto usable = [whole](const std::optional<TPreparedPicture>& prepared) {
                return prepared && (!whole || prepared->decoded.fullSize.isEmpty());
            };
            if (std::optional<TPreparedPicture> prepared = cache->CopyPrepared(path, !serving)) {
                if (prepared->RenditionOnly() ? Serves(*prepared, *serving) : usable(prepared))
                    return prepared;
                if (std::optional<TPreparedPicture> full = cache->CopyPrepared(path, true);
                    usable(full))
                    return full;
            }
            std::optional<TDecodedPicture> decoded = cache->Decode(path);
            if (!decoded)
                return std::nullopt;
            TPreparedPicture made;
            made.path = path;
            made.decoded = std::move(*decoded);
            return made;
        },
        fBusyIndicator,
        fBusyDelay);
}

void TPictureLoader::TakeFull(TPictureDocument& document, TPreparedPicture prepared)
{
    // A raw file's preview that covers the view stands in for the developed
    // picture: the document stays a preview, whose whole picture Actual
    // Size, a zoom past it, a turn or Save As have developed (RequireFull).
    const QSize standsInFor = prepared.decoded.fullSize;
    document.exifOrientation = prepared.decoded.exifOrientation;
    document.fullSize = standsInFor.isEmpty() ? prepared.decoded.image.size() : standsInFor;
    document.pixels = std::move(prepared.decoded.image);
    document.turnAngle = prepared.turnAngle;
    document.turned = std::move(prepared.turned);
    document.fitted = std::move(prepared.fitted);
    if (prepared.overlayText)
        document.overlayText = std::move(prepared.overlayText);
    document.error = nullptr;
    document.state = standsInFor.isEmpty() ? TDocumentState::Full : TDocumentState::Preview;
}

std::shared_ptr<TPictureDocument> TPictureLoader::Open(const TLoadRequest& request)
{
    const QString& path = request.path;
    if (path.isEmpty() || !HasDecoderFor(path))
        return nullptr;
    auto document = std::make_shared<TPictureDocument>();
    document->path = path;
    document->stamp = StampOf(path);
    document->loadNumber = ++fLoads;
    if (request.allowPreview) {
        using TState = TPrefetchProgress::TState;
        const TPrefetchProgress progress = fCache.Progress(path);
        // The start-up's preview has been decoding beside the full picture
        // since the window began: only a full picture already there is
        // sooner. A decode that failed on the worker gives its error at once.
        const bool startUp = StartPreview().BegunFor(path);
        const bool fullSoon = progress.state == TState::Prepared ||
                              progress.state == TState::Failed ||
                              (!startUp && progress.state == TState::Preparing &&
                               progress.busyFor >= kWaitForPrepared);
        if (!fullSoon) {
            // A JPEG's first frame, decoded at the scale that covers the
            // view, is all the view shows of it at the fit: nothing more is
            // decoded until something needs the full picture.
            std::optional<TJpegPreview> preview;
            if (IsJpegName(path)) {
                preview = FirstFrame(request);
                if (preview && CoversView(*preview, request)) {
                    TakeFitted(*document, std::move(*preview));
                    return document;
                }
            }
            // The worker starts on the full picture now, at the window's
            // priority, while the preview decodes here.
            TLoadRequest full = request;
            full.urgency = TUrgency::Now;
            std::vector<TLoadRequest> requests{full};
            for (const TLoadRequest& ahead : fAhead)
                if (ahead.path != path)
                    requests.push_back(ahead);
            fCache.Prefetch(requests, fKeep + QStringList{path});
            if (!preview && !IsJpegName(path))
                preview = FirstFrame(request);
            if (preview) {
                document->state = TDocumentState::Preview;
                document->exifOrientation = preview->decoded.exifOrientation;
                document->fullSize = preview->fullSize;
                document->pixels = std::move(preview->decoded.image);
                std::erase_if(fFollowed, [](const auto& followed) { return followed.expired(); });
                fFollowed.push_back(document);
                return document;
            }
        }
    }
    // Throws as the load does.
    std::optional<TPreparedPicture> full =
        TakeOrDecode(path, request.allowPreview ? &request : nullptr, false);
    if (!full)
        return nullptr;
    if (full->RenditionOnly()) {
        // Prepared ahead for this view: the rendition is the picture at the
        // fit, its full pixels decoded when something needs them.
        document->state = TDocumentState::Fitted;
        document->exifOrientation = full->decoded.exifOrientation;
        document->fullSize = full->fullSize;
        document->pixels = std::move(full->fitted);
        document->overlayText = std::move(full->overlayText);
        return document;
    }
    TakeFull(*document, std::move(*full));
    return document;
}

void TPictureLoader::RequireFull(TPictureDocument& document)
{
    if (document.state == TDocumentState::Full)
        return;
    if (document.state == TDocumentState::Failed && document.error)
        std::rethrow_exception(document.error);
    try {
        std::optional<TPreparedPicture> full = TakeOrDecode(document.path, nullptr, true);
        if (!full)  // a first frame came from a file with a decoder: cannot happen
            throw EInvalidGraphic("no decoder");
        TakeFull(document, std::move(*full));
    } catch (...) {
        document.state = TDocumentState::Failed;
        document.error = std::current_exception();
        throw;
    }
}

void TPictureLoader::WorkerDone(const QString& path, bool stored)
{
    const std::optional<TFileStamp> stamp = StampOf(path);
    if (!stamp)
        return;
    // By the file: the command line may name it otherwise than the list.
    std::vector<std::shared_ptr<TPictureDocument>> waiting;
    std::erase_if(fFollowed, [&](const std::weak_ptr<TPictureDocument>& followed) {
        const std::shared_ptr<TPictureDocument> document = followed.lock();
        if (!document || document->state != TDocumentState::Preview)
            return true;
        if (document->stamp != stamp)
            return false;
        waiting.push_back(document);
        return true;
    });
    for (const std::shared_ptr<TPictureDocument>& document : waiting) {
        TDocumentChange change = TDocumentChange::Pixels;
        try {
            std::optional<TPreparedPicture> prepared = fCache.CopyPrepared(document->path, true);
            // A stand-in for a raw file's developed picture: the first frame
            // on show covers the view already, and the whole picture waits
            // for what needs it.
            if (prepared && !prepared->decoded.fullSize.isEmpty())
                continue;
            if (!prepared) {
                // Not kept (no room in the budget), or tried again by its
                // own load meanwhile: it is decoded when something needs it.
                if (!stored)
                    continue;
                fFollowed.push_back(document);
                continue;
            }
            TakeFull(*document, std::move(*prepared));
        } catch (...) {
            document->state = TDocumentState::Failed;
            document->error = std::current_exception();
            change = TDocumentChange::Failed;
        }
        if (fUpdated)
            fUpdated(document, change);
    }
}

}  // namespace moravel
