#include "core/PictureCache.h"

#include "core/Rendition.h"
#include "imaging/PictureRotate.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace moravel {

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::size_t ImageBytes(const QImage& image)
{
    return image.isNull() ? 0 : std::size_t(image.sizeInBytes());
}

// The rendition of a picture kept without its full pixels: `pixels` (the
// full picture, or one decoded at a fraction of `fullSize`) scaled to the
// size the picture shows at, fitted into `view` once turned upright by
// `turnAngle`, but not turned. Null when the picture shows at 100 % or more
// (it is kept whole) or `pixels` do not cover that size.
QImage UnturnedRendition(const QImage& pixels, QSize fullSize, int turnAngle, QSize view)
{
    if (pixels.isNull() || fullSize.isEmpty() || view.isEmpty())
        return QImage();
    const QSize shown = turnAngle % 180 != 0 ? fullSize.transposed() : fullSize;
    const double zoom = FittedZoom(shown, view);
    if (zoom >= 100.0)
        return QImage();
    const QSize display = DisplaySizeAt(fullSize, zoom);
    if (pixels.width() < display.width() || pixels.height() < display.height())
        return QImage();
    // The scale from these pixels, as the view would draw them.
    const double scale = zoom / 100.0 * fullSize.width() / pixels.width();
    return MakeRendition(pixels, scale, display);
}

}  // namespace

std::optional<TFileStamp> StampOf(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(FileNameBytes(path).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    TFileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs = Nanoseconds(info.st_mtim);
    stamp.changedNs = Nanoseconds(info.st_ctim);
    return stamp;
}

std::size_t TPreparedPicture::Bytes() const
{
    return ImageBytes(decoded.image) + ImageBytes(turned) + ImageBytes(fitted);
}

void TPictureCache::SetScaledDecoder(TScaledDecoder decoder)
{
    const std::lock_guard lock(fMutex);
    fScaledDecoder = std::move(decoder);
}

TPictureCache::TPictureCache(std::size_t budgetBytes, TOverlayReader overlayReader,
                             TDecoder decoder, TClock clock)
    : fBudget(budgetBytes),
      fOverlayReader(std::move(overlayReader)),
      fDecoder(std::move(decoder)),
      fClock(clock ? std::move(clock) : TClock([] { return std::chrono::steady_clock::now(); }))
{
    fWorkers[kNowLane] = std::thread([this] { Run(kNowLane); });
    fWorkers[kAheadLane] = std::thread([this] { Run(kAheadLane); });
}

TPictureCache::~TPictureCache()
{
    {
        const std::lock_guard lock(fMutex);
        fStop = true;
    }
    fWake.notify_all();
    for (std::thread& worker : fWorkers)
        worker.join();
}

void TPictureCache::Prefetch(const QStringList& paths, const QStringList& keep, bool awaited)
{
    bool upright = true;
    {
        const std::lock_guard lock(fMutex);
        upright = fAutoRotate;
    }
    std::vector<TLoadRequest> requests;
    for (const QString& path : paths) {
        TLoadRequest request;
        request.path = path;
        request.upright = upright;
        const bool first = requests.empty();
        request.urgency =
            (first && awaited) || keep.contains(path) ? TUrgency::Now : TUrgency::Ahead;
        request.allowPreview = !(first && awaited);
        requests.push_back(std::move(request));
    }
    Prefetch(requests, keep);
}

void TPictureCache::Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep)
{
    // Let go after the lock: a picture's last copy gives its memory back.
    std::vector<TPreparedPicture> dropped;
    std::vector<QImage> letGo;
    {
        const std::lock_guard lock(fMutex);
        fRequests.clear();
        for (const TLoadRequest& request : requests) {
            if (request.path.isEmpty() || RequestLocked(request.path))
                continue;
            TLoadRequest wanted = request;
            if (wanted.deviceSize.isEmpty())
                wanted.deviceSize = fViewSize;
            else
                fViewSize = wanted.deviceSize;
            fRequests.push_back(std::move(wanted));
        }
        std::stable_sort(fRequests.begin(), fRequests.end(), [](const auto& a, const auto& b) {
            return a.urgency < b.urgency;
        });
        fWanted.clear();
        for (const TLoadRequest& request : fRequests)
            fWanted << request.path;
        fKeep = keep;
        MoveOutLocked(dropped, [&](const TPreparedPicture& e) {
            if (keep.contains(e.path))
                return false;
            const TLoadRequest* request = RequestLocked(e.path);
            if (!request)
                return true;
            if (request->urgency == TUrgency::Now)
                return false;
            // A picture ahead, prepared for another view or turning: made
            // again as asked.
            return e.viewSize != request->deviceSize || e.upright != request->upright;
        });
        for (TPreparedPicture& entry : fEntries) {
            if (entry.RenditionOnly() || entry.fitted.isNull() || ShownNowLocked(entry.path))
                continue;
            // Once shown, now behind or ahead: the rendition is all a step
            // back to it shows.
            letGo.push_back(std::exchange(entry.decoded.image, QImage()));
            letGo.push_back(std::exchange(entry.turned, QImage()));
            if (entry.turnAngle != 0)
                entry.fitted = RotatePicture(entry.fitted, 360 - entry.turnAngle, Qt::black);
            entry.turnAngle = 0;
        }
        std::erase_if(fFailed, [&](const TFailure& f) { return !fWanted.contains(f.path); });
    }
    // Before the workers wake: their next pictures take this memory.
    dropped.clear();
    letGo.clear();
    fWake.notify_all();
}

void TPictureCache::SetForegroundBusy(bool busy, std::chrono::milliseconds lapse)
{
    {
        const std::lock_guard lock(fMutex);
        fForegroundBusy = busy;
        if (busy)
            fForegroundUntil = std::chrono::steady_clock::now() + lapse;
    }
    // Said again at every frame: only the end can let the worker start
    // sooner than it already means to wake.
    if (!busy)
        fWake.notify_all();
}

template <class Pred>
void TPictureCache::MoveOutLocked(std::vector<TPreparedPicture>& into, Pred pred)
{
    for (auto it = fEntries.begin(); it != fEntries.end();) {
        if (pred(*it)) {
            into.push_back(std::move(*it));
            it = fEntries.erase(it);
        } else {
            ++it;
        }
    }
}

void TPictureCache::SetViewSize(QSize size)
{
    const std::lock_guard lock(fMutex);
    fViewSize = size;
}

void TPictureCache::SetAutoRotate(bool on)
{
    const std::lock_guard lock(fMutex);
    fAutoRotate = on;
}

const TPreparedPicture* TPictureCache::FindLocked(const TFileStamp& stamp, bool fullOnly) const
{
    // By the file itself: the command line may name it otherwise than the
    // picture list does.
    for (const TPreparedPicture& entry : fEntries)
        if (entry.stamp == stamp && !(fullOnly && entry.RenditionOnly()))
            return &entry;
    return nullptr;
}

std::optional<TPreparedPicture> TPictureCache::CopyPrepared(const QString& path, bool fullOnly)
{
    const std::optional<TFileStamp> stamp = StampOf(path);
    std::vector<TPreparedPicture> stale;  // let go after the lock
    std::unique_lock lock(fMutex);
    if (stamp) {
        // Entries made from an older state of the file are of no more use.
        MoveOutLocked(
            stale, [&](const TPreparedPicture& e) { return e.path == path && e.stamp != *stamp; });
        for (;;) {
            if (const TPreparedPicture* entry = FindLocked(*stamp, fullOnly)) {
                TPreparedPicture copy = *entry;
                if (copy.path != path)
                    copy.overlayText.reset();
                return copy;
            }
            TLane* busy = const_cast<TLane*>(BusyWithLocked(*stamp));
            if (!busy)
                break;
            busy->awaited = true;
            fDone.wait(lock);
        }
        if (const TFailure* failure = FailureLocked(path, *stamp))
            std::rethrow_exception(failure->error);
    }
    fWanted.removeAll(path);
    std::erase_if(fRequests, [&](const TLoadRequest& r) { return r.path == path; });
    return std::nullopt;
}

const TPictureCache::TLane* TPictureCache::BusyWithLocked(const TFileStamp& stamp)
{
    for (const TLane& lane : fLanes)
        if (!lane.path.isEmpty() && lane.stamp == stamp)
            return &lane;
    return nullptr;
}

const TLoadRequest* TPictureCache::RequestLocked(const QString& path) const
{
    for (const TLoadRequest& request : fRequests)
        if (request.path == path)
            return &request;
    return nullptr;
}

bool TPictureCache::IdleLocked() const
{
    return std::all_of(std::begin(fLanes), std::end(fLanes), [](const TLane& lane) {
        return lane.path.isEmpty();
    });
}

const TPictureCache::TFailure* TPictureCache::FailureLocked(const QString& path,
                                                            const TFileStamp& stamp) const
{
    for (const TFailure& failure : fFailed)
        if (failure.path == path && failure.stamp == stamp && failure.error)
            return &failure;
    return nullptr;
}

std::optional<QString> TPictureCache::OverlayText(const QString& path)
{
    const std::optional<TFileStamp> stamp = StampOf(path);
    if (!stamp)
        return std::nullopt;
    const std::lock_guard lock(fMutex);
    for (const TPreparedPicture& entry : fEntries)
        if (entry.path == path && entry.stamp == *stamp)
            return entry.overlayText;
    return std::nullopt;
}

void TPictureCache::SetPreparedNotify(TPreparedNotify notify)
{
    const std::lock_guard lock(fMutex);
    fPreparedNotify = std::move(notify);
}

TPrefetchProgress TPictureCache::Progress(const QString& path)
{
    using TState = TPrefetchProgress::TState;
    const std::optional<TFileStamp> stamp = StampOf(path);
    if (!stamp)
        return {};
    const std::lock_guard lock(fMutex);
    if (const TPreparedPicture* entry = FindLocked(*stamp)) {
        // A rendition while the full picture is asked for at Now: that one
        // is still to come.
        const TLoadRequest* asked = RequestLocked(path);
        if (!(entry->RenditionOnly() && asked && asked->urgency == TUrgency::Now))
            return {TState::Prepared};
    }
    if (FailureLocked(path, *stamp))
        return {TState::Failed};
    if (const TLane* busy = BusyWithLocked(*stamp))
        return {TState::Preparing,
                std::chrono::duration_cast<std::chrono::milliseconds>(fClock() - busy->since)};
    const TLoadRequest* request = RequestLocked(path);
    if (request && PendingLocked(*request))
        return {TState::Queued};
    return {};
}

std::size_t TPictureCache::HeldBytesLocked() const
{
    std::size_t held = 0;
    for (const TPreparedPicture& entry : fEntries)
        held += entry.Bytes();
    return held;
}

std::size_t TPictureCache::HeldBytes()
{
    const std::lock_guard lock(fMutex);
    return HeldBytesLocked();
}

bool TPictureCache::ShownNowLocked(const QString& path) const
{
    const TLoadRequest* request = RequestLocked(path);
    return (request && request->urgency == TUrgency::Now) || fKeep.contains(path);
}

std::size_t TPictureCache::AheadBytesLocked() const
{
    std::size_t held = 0;
    for (const TPreparedPicture& entry : fEntries)
        if (!ShownNowLocked(entry.path))
            held += entry.Bytes();
    return held;
}

std::size_t TPictureCache::AheadBytes()
{
    const std::lock_guard lock(fMutex);
    return AheadBytesLocked();
}

bool TPictureCache::PendingLocked(const TLoadRequest& request) const
{
    const bool full = request.urgency == TUrgency::Now;
    return std::none_of(fEntries.begin(),
                        fEntries.end(),
                        [&](const TPreparedPicture& e) {
                            return e.path == request.path && !(full && e.RenditionOnly());
                        }) &&
           std::none_of(fFailed.begin(), fFailed.end(), [&](const TFailure& f) {
               return f.path == request.path;
           });
}

const TLoadRequest* TPictureCache::NextLocked(int lane, bool* heldBack) const
{
    const bool held = fForegroundBusy && std::chrono::steady_clock::now() < fForegroundUntil;
    if (heldBack)
        *heldBack = false;
    // The picture the window waits for has the machine to itself: the ones
    // ahead start after it (the worker for them is woken then).
    if (lane == kAheadLane) {
        if (!fLanes[kNowLane].path.isEmpty())
            return nullptr;
        for (const TLoadRequest& request : fRequests)
            if (request.urgency == TUrgency::Now && PendingLocked(request))
                return nullptr;
    }
    for (const TLoadRequest& request : fRequests) {
        if ((request.urgency == TUrgency::Now) != (lane == kNowLane))
            continue;
        if (!PendingLocked(request) ||
            std::any_of(std::begin(fLanes), std::end(fLanes), [&](const TLane& l) {
                return l.path == request.path;
            }))
            continue;
        if (!held || lane == kNowLane)
            return &request;
        if (heldBack)
            *heldBack = true;
    }
    return nullptr;
}

void TPictureCache::WaitIdle()
{
    std::unique_lock lock(fMutex);
    fDone.wait(lock, [&] {
        return IdleLocked() && fNotifying == 0 && !NextLocked(kNowLane) && !NextLocked(kAheadLane);
    });
}

TPreparedPicture TPictureCache::Prepare(const QString& path, const TFileStamp& stamp, bool populate,
                                        bool renditionOnly)
{
    TPreparedPicture prepared;
    prepared.path = path;
    prepared.stamp = stamp;
    // The view and turning asked for now, and again after a full decode:
    // the picture of the command line is asked for before the window has its
    // size or the settings are read, and asked for again once they are.
    const auto asked = [&](QSize& viewSize, bool& autoRotate) {
        const std::lock_guard lock(fMutex);
        const TLoadRequest* request = RequestLocked(path);
        viewSize = request ? request->deviceSize : fViewSize;
        autoRotate = request ? request->upright : fAutoRotate;
    };
    QSize viewSize;
    bool autoRotate = true;
    asked(viewSize, autoRotate);
    const auto readOverlay = [&] {
        if (fOverlayReader)
            prepared.overlayText = fOverlayReader(path);
    };
    if (renditionOnly && fScaledDecoder && !viewSize.isEmpty()) {
        // Decoded at the scale that covers the fitted size: the rendition
        // without the full decode.
        if (std::optional<TJpegPreview> small = fScaledDecoder(path, viewSize, autoRotate)) {
            const int orientation = small->decoded.exifOrientation;
            QImage rendition = UnturnedRendition(small->decoded.image,
                                                 small->fullSize,
                                                 autoRotate ? UprightAngle(orientation) : 0,
                                                 viewSize);
            if (!rendition.isNull()) {
                prepared.decoded.exifOrientation = orientation;
                prepared.decoded.iccProfile = std::move(small->decoded.iccProfile);
                prepared.fullSize = small->fullSize;
                prepared.upright = autoRotate;
                prepared.viewSize = viewSize;
                prepared.fitted = std::move(rendition);
                readOverlay();
                return prepared;
            }
        }
    }

    std::optional<TPopulatedPictures> populated;
    if (populate)
        populated.emplace();
    // The size shown at: a raw file's preview that covers it stands in.
    std::optional<TDecodedPicture> decoded = fDecoder(path, viewSize);
    populated.reset();
    if (!decoded)
        throw std::runtime_error("no decoder");
    prepared.decoded = std::move(*decoded);
    asked(viewSize, autoRotate);
    const QImage& picture = prepared.decoded.image;
    // A raw file's preview standing in for its developed picture knows the
    // size of that.
    prepared.fullSize =
        prepared.decoded.fullSize.isEmpty() ? picture.size() : prepared.decoded.fullSize;
    prepared.upright = autoRotate;
    prepared.viewSize = viewSize;
    const int angle = autoRotate ? UprightAngle(prepared.decoded.exifOrientation) : 0;
    // Asked for at Now while it decoded (a step to it): the full picture is
    // kept, not decoded a second time.
    const auto askedNow = [&] {
        const std::lock_guard lock(fMutex);
        const TLoadRequest* request = RequestLocked(path);
        return request && request->urgency == TUrgency::Now;
    };
    if (renditionOnly && !askedNow()) {
        QImage rendition = UnturnedRendition(picture, picture.size(), angle, viewSize);
        if (!rendition.isNull()) {
            prepared.fitted = std::move(rendition);
            prepared.decoded.image = QImage();
            readOverlay();
            return prepared;
        }
    }
    if (angle != 0) {
        prepared.turnAngle = angle;
        prepared.turned = RotatePicture(picture, angle, Qt::black);
    }
    const QImage& shown = prepared.turned.isNull() ? picture : prepared.turned;
    if (!viewSize.isEmpty() && !shown.isNull()) {
        const double zoom = FittedZoom(shown.size(), viewSize);
        if (zoom < 100.0)
            prepared.fitted = MakeRendition(shown, zoom / 100.0, DisplaySizeAt(shown.size(), zoom));
    }
    readOverlay();
    return prepared;
}

void TPictureCache::Run(int laneIndex)
{
    // The pictures ahead are work ahead of time, done with what CPU the
    // window's thread leaves. (A nice value can only be raised without a
    // privilege, never lowered again: hence a worker of each kind.)
    if (laneIndex == kAheadLane) {
        const auto self = static_cast<id_t>(::gettid());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, self, std::min(19, nice + kPrefetchWorkerNice));
    }
    TLane& lane = fLanes[laneIndex];
    std::unique_lock lock(fMutex);
    for (;;) {
        const TLoadRequest* next = nullptr;
        for (;;) {
            if (fStop)
                return;
            bool heldBack = false;
            next = NextLocked(laneIndex, &heldBack);
            if (next)
                break;
            if (heldBack)
                fWake.wait_until(lock, fForegroundUntil);
            else
                fWake.wait(lock);
        }
        // Marked busy in the same hold of the lock that picked it, so a CopyPrepared
        // for this file either waits for it or has already unqueued it.
        const QString path = next->path;
        const bool populate = next->urgency == TUrgency::Now && !next->allowPreview;
        const bool renditionOnly = next->urgency != TUrgency::Now;
        const std::optional<TFileStamp> stamp = StampOf(path);
        lane.path = path;
        lane.stamp = stamp.value_or(TFileStamp());
        lane.since = fClock();
        lock.unlock();

        std::optional<TPreparedPicture> prepared;
        std::exception_ptr error;
        if (stamp) {
            try {
                prepared = Prepare(path, *stamp, populate, renditionOnly);
            } catch (const EInvalidGraphic&) {
                // What the window's own decode would meet: kept for it.
                error = std::current_exception();
            } catch (const EOSError&) {
                error = std::current_exception();
            } catch (...) {
                // No memory, say: the window's own decode tries again.
            }
        }

        // Pictures this thread allocated and the window's thread freed leave
        // their memory in this thread's heap, where the window cannot reuse
        // it: hand what lies free back to the system after each picture.
        ::malloc_trim(0);

        lock.lock();
        lane.path.clear();
        const bool awaited = std::exchange(lane.awaited, false);
        const bool wanted = fWanted.contains(path) || awaited;
        TPreparedNotify notify;
        bool stored = false;
        std::vector<TPreparedPicture> superseded;
        // The picture the window shows is kept whatever its size: it would
        // be decoded again otherwise.
        if (prepared && wanted &&
            (awaited || ShownNowLocked(path) ||
             AheadBytesLocked() + prepared->Bytes() <= fBudget)) {
            // The full picture takes the place of its rendition.
            MoveOutLocked(superseded, [&](const TPreparedPicture& e) { return e.path == path; });
            fEntries.push_back(std::move(*prepared));
            prepared.reset();
            stored = true;
            notify = fPreparedNotify;
        } else if (wanted) {
            fFailed.push_back({path, stamp.value_or(TFileStamp()), prepared ? nullptr : error});
            notify = fPreparedNotify;
        }
        fDone.notify_all();  // a CopyPrepared waiting for this picture goes on at once
        // The pictures ahead may start now; a Now request this lane's file
        // kept the other lane from may start too.
        fWake.notify_all();
        if (notify) {
            // Unlocked: the callee may well ask the cache for the picture.
            ++fNotifying;
            lock.unlock();
            try {
                notify(path, stored);
            } catch (...) {
                // A note that did not go out costs the caller a wait, no more.
            }
            lock.lock();
            --fNotifying;
            fDone.notify_all();
        }
        if (prepared || !superseded.empty()) {  // not kept: let go without the lock
            lock.unlock();
            prepared.reset();
            superseded.clear();
            lock.lock();
        }
    }
}

}  // namespace moravel
