#include "core/PictureCache.h"

#include "core/Rendition.h"
#include "imaging/PictureRotate.h"
#include "sys/FileNames.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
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
    {
        const std::lock_guard lock(fMutex);
        fWanted = paths;
        fAwaited = awaited && !paths.isEmpty();
        std::erase_if(fEntries, [&](const TPreparedPicture& e) {
            return !fWanted.contains(e.path) && !keep.contains(e.path);
        });
        std::erase_if(fFailed, [&](const auto& f) { return !fWanted.contains(f.first); });
    }
    fWake.notify_all();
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
    std::unique_lock lock(fMutex);
    if (stamp) {
        // Entries made from an older state of the file are of no more use.
        std::erase_if(fEntries, [&](const TPreparedPicture& e) {
            return e.path == path && e.stamp != *stamp;
        });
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
    }
    fWanted.removeAll(path);
    return std::nullopt;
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
               fFailed.begin(), fFailed.end(), [&](const auto& f) { return f.first == path; });
}

void TPictureCache::WaitIdle()
{
    std::unique_lock lock(fMutex);
    fDone.wait(lock, [&] {
        return fBusyPath.isEmpty() && !fNotifying &&
               std::none_of(fWanted.begin(), fWanted.end(), [&](const QString& p) {
                   return PendingLocked(p);
               });
    });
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
    std::unique_lock lock(fMutex);
    for (;;) {
        QString path;
        fWake.wait(lock, [&] {
            if (fStop)
                return true;
            for (const QString& wanted : fWanted) {
                if (PendingLocked(wanted)) {
                    path = wanted;
                    return true;
                }
            }
            return false;
        });
        if (fStop)
            return;
        // Marked busy in the same hold of the lock that picked it, so a Take
        // for this file either waits for it or has already unqueued it.
        const std::optional<TFileStamp> stamp = StampOf(path);
        const bool awaited = fAwaited && path == fWanted.first();
        fAwaited = false;
        fBusyPath = path;
        fBusyStamp = stamp.value_or(TFileStamp());
        fBusySince = std::chrono::steady_clock::now();
        lock.unlock();

        std::optional<TPreparedPicture> prepared;
        if (stamp) {
            try {
                prepared = Prepare(path, *stamp, awaited);
            } catch (...) {
                // Reported when the picture is shown and decoded again.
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
            notify = fPreparedNotify;
        } else if (wanted) {
            fFailed.emplace_back(path, stamp.value_or(TFileStamp()));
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
    }
}

}  // namespace moravel
