#include "core/PictureLoader.h"

#include "core/StartPreview.h"
#include "imaging/FirstFrame.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"
#include "sys/Errors.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace moravel {

namespace {

std::optional<TJpegPreview> DecodePreview(const QString& path, QSize view, bool upright)
{
    return DecodeFirstFrame(path, view, upright);
}

// Whether the start-up's preview, made for the planned window (upright, at
// a guessed pixel ratio when begun before the application object), covers
// the view `request` gives.
bool Covers(const TJpegPreview& made, const TLoadRequest& request)
{
    const bool turned = request.upright && made.decoded.exifOrientation >= 5;
    const QSize shown = turned ? made.fullSize.transposed() : made.fullSize;
    return PreviewDenominator(shown, request.deviceSize) >= made.denominator;
}

}  // namespace

// One thread that runs what it is given in turn. What is still waiting when
// it goes is dropped; what runs is let end.
class TPictureLoader::TJobThread {
public:
    TJobThread() = default;
    ~TJobThread()
    {
        std::deque<std::function<void()>> dropped;  // let go after the lock
        {
            const std::lock_guard lock(fMutex);
            fStop = true;
            dropped.swap(fJobs);
        }
        fWake.notify_all();
        fThread.join();
    }
    TJobThread(const TJobThread&) = delete;
    TJobThread& operator=(const TJobThread&) = delete;

    void Post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(fMutex);
            fJobs.push_back(std::move(job));
        }
        fWake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(fMutex);
        for (;;) {
            fWake.wait(lock, [this] { return fStop || !fJobs.empty(); });
            if (fStop)
                return;
            std::function<void()> job = std::move(fJobs.front());
            fJobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::function<void()>> fJobs;
    bool fStop = false;
    std::thread fThread{[this] { Run(); }};  // last: starts once the rest is made
};

TPictureLoader::TPictureLoader(std::size_t budgetBytes, TOverlayReader overlayReader,
                               TDecoder decoder, TPreviewDecoder previewDecoder,
                               TPictureCache::TClock clock)
    : fCache(budgetBytes, std::move(overlayReader), std::move(decoder), std::move(clock)),
      fPreviewDecoder(previewDecoder ? std::move(previewDecoder) : TPreviewDecoder(DecodePreview)),
      fContext(std::make_unique<QObject>()),
      fFirstFrames(std::make_unique<TJobThread>()),
      fAside(std::make_unique<TJobThread>())
{
    // Pictures ahead are kept as renditions, a JPEG's decoded small.
    fCache.SetScaledDecoder(fPreviewDecoder);
    // The worker's word reaches the documents on this thread.
    QObject* context = fContext.get();
    fCache.SetPreparedNotify([this, context](const QString& path, bool) {
        QMetaObject::invokeMethod(
            context, [this, path] { WorkerDone(path); }, Qt::QueuedConnection);
    });
}

TPictureLoader::~TPictureLoader()
{
    // No note may reach a loader half gone: the threads end first, and the
    // context goes with its queue.
    fCache.SetPreparedNotify({});
    fFirstFrames.reset();
    fAside.reset();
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
    // So is a JPEG's first frame still being made: the full picture is asked
    // for only if it does not cover the view.
    const auto firstFrameDecides = [this](const TLoadRequest& request) {
        if (request.urgency != TUrgency::Now || !request.allowPreview || !IsJpegName(request.path))
            return false;
        if (StartPreview().BegunFor(request.path))
            return true;
        return std::any_of(fFollowed.begin(), fFollowed.end(), [&](const TFollowed& followed) {
            const std::shared_ptr<TPictureDocument> document = followed.document.lock();
            return followed.fitFirst && document && document->path == request.path;
        });
    };
    std::vector<TLoadRequest> wanted;
    for (const TLoadRequest& request : requests)
        if (!firstFrameDecides(request))
            wanted.push_back(request);
    fCache.Prefetch(wanted, keep);
}

void TPictureLoader::RequestNow(const TLoadRequest& request)
{
    TLoadRequest full = request;
    full.urgency = TUrgency::Now;
    std::vector<TLoadRequest> requests{full};
    for (const TLoadRequest& ahead : fAhead)
        if (ahead.path != request.path)
            requests.push_back(ahead);
    fCache.Prefetch(requests, fKeep + QStringList{request.path});
}

std::optional<TPreparedPicture> TPictureLoader::TakeOrDecode(const QString& path)
{
    // Nothing of the window is touched over there.
    TPictureCache* const cache = &fCache;
    return WaitShowingBusy<std::optional<TPreparedPicture>>(
        [cache, path]() -> std::optional<TPreparedPicture> {
            // Neither a rendition nor a raw file's preview made for the view
            // serves what needs the whole picture.
            if (std::optional<TPreparedPicture> prepared = cache->CopyPrepared(path, true);
                prepared && prepared->decoded.fullSize.isEmpty())
                return prepared;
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

void TPictureLoader::TakeFirstFrame(TPictureDocument& document, TJpegPreview preview)
{
    document.exifOrientation = preview.decoded.exifOrientation;
    document.fullSize = preview.fullSize;
    document.pixels = std::move(preview.decoded.image);
    document.state = TDocumentState::Preview;
}

TPictureLoader::TFullState TPictureLoader::TakeDone(TPictureDocument& document,
                                                    const TLoadRequest* fitted)
{
    using TState = TPrefetchProgress::TState;
    switch (fCache.Progress(document.path).state) {
    case TState::Queued:
    case TState::Preparing:
        return TFullState::Coming;
    case TState::Prepared:
    case TState::Failed:
        // Held, or failed there: taking it does not wait.
        if (std::optional<TPreparedPicture> prepared =
                fCache.CopyPrepared(document.path, !fitted)) {
            if (prepared->RenditionOnly()) {
                // Prepared ahead for this view: the rendition is the picture
                // at the fit, its full pixels decoded when something needs
                // them.
                if (Serves(*prepared, *fitted)) {
                    document.state = TDocumentState::Fitted;
                    document.exifOrientation = prepared->decoded.exifOrientation;
                    document.fullSize = prepared->fullSize;
                    document.pixels = std::move(prepared->fitted);
                    document.overlayText = std::move(prepared->overlayText);
                    return TFullState::Taken;
                }
                prepared = fCache.CopyPrepared(document.path, true);
                if (!prepared)
                    break;
            }
            TakeFull(document, std::move(*prepared));
            return TFullState::Taken;
        }
        break;
    case TState::None:
        break;
    }
    return TFullState::Gone;
}

TPictureLoader::TFollowed* TPictureLoader::FollowedOf(const TPictureDocument* document)
{
    for (TFollowed& followed : fFollowed)
        if (followed.document.lock().get() == document)
            return &followed;
    return nullptr;
}

void TPictureLoader::Unfollow(const TPictureDocument* document)
{
    std::erase_if(fFollowed, [&](const TFollowed& followed) {
        const std::shared_ptr<TPictureDocument> held = followed.document.lock();
        return !held || held.get() == document;
    });
}

void TPictureLoader::Tell(const std::shared_ptr<TPictureDocument>& document, TDocumentChange change)
{
    if (fUpdated)
        fUpdated(document, change);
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
    if (!document->stamp) {
        // No file to read (gone, or no regular file): the decoder says why
        // at once, in its own words.
        std::optional<TPreparedPicture> full = TakeOrDecode(path);
        if (!full)
            return nullptr;
        TakeFull(*document, std::move(*full));
        return document;
    }
    using TState = TPrefetchProgress::TState;
    const TPrefetchProgress progress = fCache.Progress(path);
    // Prepared, or failed on the worker: at once, as a load of its own would
    // be (throws the worker's error).
    if ((progress.state == TState::Prepared || progress.state == TState::Failed) &&
        TakeDone(*document, request.allowPreview ? &request : nullptr) == TFullState::Taken)
        return document;

    // The start-up's preview has been decoding beside the full picture since
    // the window began; any other first frame is worth making unless the
    // worker is well into the full picture already.
    const bool fullSoon = !StartPreview().BegunFor(path) && progress.state == TState::Preparing &&
                          progress.busyFor >= kWaitForPrepared;
    const bool firstFrame = request.allowPreview && !fullSoon;
    // A JPEG's first frame, decoded at the scale that covers the view, is
    // all the view shows of it at the fit: its full picture is asked for
    // only when the first frame does not cover the view.
    const bool fitFirst = firstFrame && IsJpegName(path);
    document->state = TDocumentState::Loading;
    std::erase_if(fFollowed, [](const TFollowed& followed) { return followed.document.expired(); });
    fFollowed.push_back({document, false, false});
    if (!fitFirst)
        RequestNow(request);
    if (firstFrame) {
        TStartPreview& start = StartPreview();
        if (start.BegunFor(path) && start.Done()) {
            // The start-up's preview, made since the program began, is taken
            // here, where that costs no decode; one too small for the view is
            // made again aside. A file that gave no preview gives none now
            // either.
            std::optional<TJpegPreview> made = start.Take();
            if (made && Covers(*made, request)) {
                try {
                    PreviewToDisplay(*made);
                    if (fitFirst && CoversView(*made, request)) {
                        TakeFitted(*document, std::move(*made));
                        Unfollow(document.get());
                        return document;
                    }
                    TakeFirstFrame(*document, std::move(*made));
                } catch (...) {
                    // No memory for its colours: the full picture then.
                }
                if (fitFirst)
                    RequestNow(request);
            } else if (made) {
                MakeFirstFrame(document, request, fitFirst);
            } else if (fitFirst) {
                RequestNow(request);
            }
        } else {
            MakeFirstFrame(document, request, fitFirst);
        }
    }
    // The worker tells when it is done (what it did since the look above is
    // told too), unless it has given up on the file (it found no room for
    // it before): then it is decoded aside. A JPEG's first frame decides
    // first.
    const TFollowed* followed = FollowedOf(document.get());
    if (followed && !followed->fitFirst && fCache.Progress(path).state == TState::None)
        DecodeAside(document);
    return document;
}

void TPictureLoader::MakeFirstFrame(const std::shared_ptr<TPictureDocument>& document,
                                    const TLoadRequest& request, bool fitFirst)
{
    if (TFollowed* followed = FollowedOf(document.get())) {
        followed->firstFrameDue = true;
        followed->fitFirst = fitFirst;
    }
    std::shared_ptr<std::future<std::optional<TJpegPreview>>> begun;
    if (StartPreview().BegunFor(request.path))
        begun =
            std::make_shared<std::future<std::optional<TJpegPreview>>>(StartPreview().TakeDecode());
    std::weak_ptr<TPictureDocument> weak = document;
    QObject* const context = fContext.get();
    fFirstFrames->Post([this, weak, request, begun, context] {
        // Passed over for a newer picture before its turn came.
        if (weak.expired())
            return;
        std::optional<TJpegPreview> made;
        try {
            bool decode = true;
            if (begun && begun->valid()) {
                made = begun->get();
                // A file that gave no preview gives none now either; one made
                // too small for the view is made again.
                decode = made && !Covers(*made, request);
                if (made && !decode)
                    PreviewToDisplay(*made);
            }
            if (decode)
                made = fPreviewDecoder(request.path, request.deviceSize, request.upright);
        } catch (...) {
            made.reset();  // no memory for it, say: the full picture then
        }
        QMetaObject::invokeMethod(
            context,
            [this, weak, request, made = std::move(made)]() mutable {
                FirstFrameCame(weak, request, std::move(made));
            },
            Qt::QueuedConnection);
    });
}

void TPictureLoader::DecodeAside(const std::shared_ptr<TPictureDocument>& document)
{
    std::weak_ptr<TPictureDocument> weak = document;
    const QString path = document->path;
    QObject* const context = fContext.get();
    fAside->Post([this, weak, path, context] {
        if (weak.expired())
            return;
        std::optional<TPreparedPicture> prepared;
        std::exception_ptr error;
        try {
            // The worker may have begun on it again meanwhile: then its.
            prepared = fCache.CopyPrepared(path, true);
            if (!prepared) {
                std::optional<TDecodedPicture> decoded = fCache.Decode(path);
                if (!decoded)
                    throw EInvalidGraphic("no decoder");
                prepared.emplace();
                prepared->path = path;
                prepared->decoded = std::move(*decoded);
            }
        } catch (...) {
            prepared.reset();
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            context,
            [this, weak, prepared = std::move(prepared), error]() mutable {
                FullCame(weak, std::move(prepared), error);
            },
            Qt::QueuedConnection);
    });
}

void TPictureLoader::FirstFrameCame(const std::weak_ptr<TPictureDocument>& weak,
                                    const TLoadRequest& request,
                                    std::optional<TJpegPreview> preview)
{
    const std::shared_ptr<TPictureDocument> document = weak.lock();
    TFollowed* followed = document ? FollowedOf(document.get()) : nullptr;
    if (!followed)
        return;
    followed->firstFrameDue = false;
    const bool fitFirst = std::exchange(followed->fitFirst, false);
    if (document->state != TDocumentState::Loading)
        return;  // the full picture came first
    if (fitFirst && !document->error) {
        // A JPEG decoded at the scale that covers the view is the picture at
        // the fit; otherwise its full picture is asked for now.
        if (preview && CoversView(*preview, request)) {
            TakeFitted(*document, std::move(*preview));
            Unfollow(document.get());
            Tell(document, TDocumentChange::FirstFrame);
            return;
        }
        RequestNow(request);
        if (fCache.Progress(request.path).state == TPrefetchProgress::TState::None)
            DecodeAside(document);
    }
    // The full picture's failure waited for this.
    const bool failed = document->error != nullptr;
    if (preview)
        TakeFirstFrame(*document, std::move(*preview));
    if (failed) {
        document->state = TDocumentState::Failed;
        Unfollow(document.get());
    }
    if (preview)
        Tell(document, TDocumentChange::FirstFrame);
    if (failed)
        Tell(document, TDocumentChange::Failed);
}

void TPictureLoader::FullCame(const std::weak_ptr<TPictureDocument>& weak,
                              std::optional<TPreparedPicture> prepared, std::exception_ptr error)
{
    const std::shared_ptr<TPictureDocument> document = weak.lock();
    if (!document || !FollowedOf(document.get()) || document->state == TDocumentState::Full ||
        document->error)
        return;
    if (!prepared) {
        Fail(document, error);
        return;
    }
    const bool shown = document->state != TDocumentState::Loading;
    TakeFull(*document, std::move(*prepared));
    Unfollow(document.get());
    TellTaken(document, shown);
}

void TPictureLoader::TellTaken(const std::shared_ptr<TPictureDocument>& document, bool shown)
{
    // A raw file's preview standing in for its developed picture is a first
    // frame to a document that had none, and nothing new to one on show:
    // the whole picture waits for what needs it.
    if (document->state == TDocumentState::Full)
        Tell(document, TDocumentChange::Pixels);
    else if (!shown)
        Tell(document, TDocumentChange::FirstFrame);
}

void TPictureLoader::Fail(const std::shared_ptr<TPictureDocument>& document,
                          std::exception_ptr error)
{
    document->error = error;
    const TFollowed* followed = FollowedOf(document.get());
    if (document->state == TDocumentState::Loading && followed && followed->firstFrameDue)
        return;  // told with the first frame, which stays when it comes
    document->state = TDocumentState::Failed;
    Unfollow(document.get());
    Tell(document, TDocumentChange::Failed);
}

void TPictureLoader::RequireFull(TPictureDocument& document)
{
    if (document.state == TDocumentState::Full)
        return;
    if (document.error)
        std::rethrow_exception(document.error);
    try {
        std::optional<TPreparedPicture> full = TakeOrDecode(document.path);
        if (!full)  // a first frame came from a file with a decoder: cannot happen
            throw EInvalidGraphic("no decoder");
        TakeFull(document, std::move(*full));
        Unfollow(&document);
    } catch (...) {
        document.state = TDocumentState::Failed;
        document.error = std::current_exception();
        Unfollow(&document);
        throw;
    }
}

void TPictureLoader::WorkerDone(const QString& path)
{
    // By the file: the command line may name it otherwise than the list.
    const std::optional<TFileStamp> stamp = StampOf(path);
    std::vector<std::shared_ptr<TPictureDocument>> waiting;
    std::erase_if(fFollowed, [](const TFollowed& followed) { return followed.document.expired(); });
    for (const TFollowed& followed : fFollowed) {
        std::shared_ptr<TPictureDocument> document = followed.document.lock();
        if (document && (stamp ? document->stamp == stamp : document->path == path))
            waiting.push_back(std::move(document));
    }
    // Each told in turn: what a notice sets off may settle the others.
    for (const std::shared_ptr<TPictureDocument>& document : waiting) {
        if (!FollowedOf(document.get()) || document->state == TDocumentState::Full ||
            document->error)
            continue;
        try {
            const bool shown = document->state != TDocumentState::Loading;
            switch (TakeDone(*document)) {
            case TFullState::Taken:
                Unfollow(document.get());
                TellTaken(document, shown);
                break;
            case TFullState::Coming:
                break;  // asked for again meanwhile: its own notice comes
            case TFullState::Gone:
                // Not kept (no room in the budget), or let go meanwhile.
                // With a first frame shown it is decoded when something
                // needs it; with nothing shown yet, now.
                if (document->state == TDocumentState::Loading)
                    DecodeAside(document);
                else
                    Unfollow(document.get());
                break;
            }
        } catch (...) {
            Fail(document, std::current_exception());
        }
    }
}

}  // namespace moravel
