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

TPictureCache::TPictureCache(std::size_t budgetBytes, TOverlayReader overlayReader,
                             TDecoder decoder)
    : fBudget(budgetBytes), fOverlayReader(std::move(overlayReader)), fDecoder(std::move(decoder))
{
    fWorker = std::thread([this] { Run(); });
}

TPictureCache::~TPictureCache()
{
    {
        const std::lock_guard lock(fMutex);
        fStop = true;
    }
    fWake.notify_all();
    fWorker.join();
}

void TPictureCache::Prefetch(const QStringList& paths, const QStringList& keep, bool awaited)
{
    // Let go after the lock: a picture's last copy gives its memory back.
    std::vector<TPreparedPicture> dropped;
    {
        const std::lock_guard lock(fMutex);
        fWanted = paths;
        fAwaited = awaited && !paths.isEmpty();
        fUrgent.clear();
        for (const QString& path : paths)
            if (keep.contains(path))
                fUrgent << path;
        MoveOutLocked(dropped, [&](const TPreparedPicture& e) {
            return !fWanted.contains(e.path) && !keep.contains(e.path);
        });
        std::erase_if(fFailed, [&](const TFailure& f) { return !fWanted.contains(f.path); });
    }
    // Before the worker wakes: its next picture takes their memory.
    dropped.clear();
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

const TPreparedPicture* TPictureCache::FindLocked(const TFileStamp& stamp) const
{
    // By the file itself: the command line may name it otherwise than the
    // picture list does.
    for (const TPreparedPicture& entry : fEntries)
        if (entry.stamp == stamp)
            return &entry;
    return nullptr;
}

std::optional<TPreparedPicture> TPictureCache::Take(const QString& path)
{
    const std::optional<TFileStamp> stamp = StampOf(path);
    std::vector<TPreparedPicture> stale;  // let go after the lock
    std::unique_lock lock(fMutex);
    if (stamp) {
        // Entries made from an older state of the file are of no more use.
        MoveOutLocked(
            stale, [&](const TPreparedPicture& e) { return e.path == path && e.stamp != *stamp; });
        for (;;) {
            if (const TPreparedPicture* entry = FindLocked(*stamp)) {
                TPreparedPicture copy = *entry;
                if (copy.path != path)
                    copy.overlayText.reset();
                return copy;
            }
            if (fBusyPath.isEmpty() || fBusyStamp != *stamp)
                break;
            fBusyAwaited = true;
            fDone.wait(lock);
        }
        if (const TFailure* failure = FailureLocked(path, *stamp))
            std::rethrow_exception(failure->error);
    }
    fWanted.removeAll(path);
    return std::nullopt;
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
    if (FindLocked(*stamp))
        return {TState::Prepared};
    if (FailureLocked(path, *stamp))
        return {TState::Failed};
    if (!fBusyPath.isEmpty() && fBusyStamp == *stamp)
        return {TState::Preparing,
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - fBusySince)};
    if (fWanted.contains(path) && PendingLocked(path))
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

bool TPictureCache::PendingLocked(const QString& path) const
{
    return std::none_of(fEntries.begin(),
                        fEntries.end(),
                        [&](const TPreparedPicture& e) { return e.path == path; }) &&
           std::none_of(
               fFailed.begin(), fFailed.end(), [&](const TFailure& f) { return f.path == path; });
}

QString TPictureCache::NextLocked(bool* heldBack) const
{
    const bool held = fForegroundBusy && std::chrono::steady_clock::now() < fForegroundUntil;
    if (heldBack)
        *heldBack = false;
    for (qsizetype i = 0; i < fWanted.size(); ++i) {
        const QString& wanted = fWanted[i];
        if (!PendingLocked(wanted))
            continue;
        if (!held || (i == 0 && fAwaited) || fUrgent.contains(wanted))
            return wanted;
        if (heldBack)
            *heldBack = true;
    }
    return QString();
}

void TPictureCache::WaitIdle()
{
    std::unique_lock lock(fMutex);
    fDone.wait(lock, [&] { return fBusyPath.isEmpty() && !fNotifying && NextLocked().isEmpty(); });
}

TPreparedPicture TPictureCache::Prepare(const QString& path, const TFileStamp& stamp, bool awaited)
{
    TPreparedPicture prepared;
    prepared.path = path;
    prepared.stamp = stamp;
    std::optional<TPopulatedPictures> populated;
    if (awaited)
        populated.emplace();
    std::optional<TDecodedPicture> decoded = fDecoder(path);
    populated.reset();
    if (!decoded)
        throw std::runtime_error("no decoder");
    prepared.decoded = std::move(*decoded);
    // Taken after the decode: the picture of the command line is asked for
    // before the window has its size or the settings are read.
    QSize viewSize;
    bool autoRotate = true;
    {
        const std::lock_guard lock(fMutex);
        viewSize = fViewSize;
        autoRotate = fAutoRotate;
    }
    const QImage& picture = prepared.decoded.image;
    if (autoRotate) {
        prepared.turnAngle = UprightAngle(prepared.decoded.exifOrientation);
        if (prepared.turnAngle != 0)
            prepared.turned = RotatePicture(picture, prepared.turnAngle, Qt::black);
    }
    const QImage& shown = prepared.turned.isNull() ? picture : prepared.turned;
    prepared.viewSize = viewSize;
    if (!viewSize.isEmpty() && !shown.isNull()) {
        const double zoom = FittedZoom(shown.size(), viewSize);
        if (zoom < 100.0)
            prepared.fitted = MakeRendition(shown, zoom / 100.0, DisplaySizeAt(shown.size(), zoom));
    }
    if (fOverlayReader)
        prepared.overlayText = fOverlayReader(path);
    return prepared;
}

void TPictureCache::Run()
{
    bool lowered = false;
    std::unique_lock lock(fMutex);
    for (;;) {
        QString path;
        for (;;) {
            if (fStop)
                return;
            bool heldBack = false;
            path = NextLocked(&heldBack);
            if (!path.isEmpty())
                break;
            if (heldBack)
                fWake.wait_until(lock, fForegroundUntil);
            else
                fWake.wait(lock);
        }
        // Marked busy in the same hold of the lock that picked it, so a Take
        // for this file either waits for it or has already unqueued it.
        const std::optional<TFileStamp> stamp = StampOf(path);
        const bool awaited = fAwaited && path == fWanted.first();
        fAwaited = false;
        fBusyPath = path;
        fBusyStamp = stamp.value_or(TFileStamp());
        fBusySince = std::chrono::steady_clock::now();
        lock.unlock();

        // The start-up's picture is waited for with the window still being
        // made: it decodes at full speed. The rest is work ahead of time,
        // done with what CPU the window's thread leaves. (A nice value is
        // only lowered: raising it back needs a privilege.)
        if (!awaited && !lowered) {
            const auto self = static_cast<id_t>(::gettid());
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, self);
            if (errno == 0)
                ::setpriority(PRIO_PROCESS, self, std::min(19, nice + kPrefetchWorkerNice));
            lowered = true;
        }

        std::optional<TPreparedPicture> prepared;
        std::exception_ptr error;
        if (stamp) {
            try {
                prepared = Prepare(path, *stamp, awaited);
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
        fBusyPath.clear();
        const bool wanted = fWanted.contains(path) || std::exchange(fBusyAwaited, false);
        TPreparedNotify notify;
        if (prepared && wanted && HeldBytesLocked() + prepared->Bytes() <= fBudget) {
            fEntries.push_back(std::move(*prepared));
            prepared.reset();
            notify = fPreparedNotify;
        } else if (wanted) {
            fFailed.push_back({path, stamp.value_or(TFileStamp()), prepared ? nullptr : error});
        }
        fDone.notify_all();  // a Take waiting for this picture goes on at once
        if (notify) {
            // Unlocked: the callee may well ask the cache for the picture.
            fNotifying = true;
            lock.unlock();
            try {
                notify(path);
            } catch (...) {
                // A note that did not go out costs the caller a wait, no more.
            }
            lock.lock();
            fNotifying = false;
            fDone.notify_all();
        }
        if (prepared) {  // not kept: let go without the lock
            lock.unlock();
            prepared.reset();
            lock.lock();
        }
    }
}

}  // namespace moravel
