#pragma once
// Pictures decoded ahead of time. While one picture is shown, a worker thread
// prepares the pictures a step or the slide show's next tick would show:
// their rendition for the view (the picture scaled to its fitted size) and
// their overlay text, so showing one costs no decoding. A picture ahead is
// kept as that rendition alone, a few megabytes where its full pixels take
// a hundred: a JPEG is decoded straight at the scale that covers the view
// (libjpeg-turbo's scaled inverse DCT), any other picture in full and let go
// once scaled. Only the picture the window shows now (TUrgency::Now) is kept
// in full, turned upright as the view would turn it.
//
// An entry stands for the file it was made from (device, inode, size,
// modification and change time); a file changed on disk since is not served
// and the caller decodes it again. A prefetch that fails as the file's
// content or the file system says (EInvalidGraphic, EOSError) keeps its error
// the same way, so the caller meets it without decoding the file a second
// time; any other failure keeps nothing and the caller decodes again. The
// entries of the pictures ahead together stay within a memory budget; the
// picture shown now is kept whatever its size (the window holds its pixels
// anyway, and dropping it would have the window decode it a second time).
// Each worker decodes one picture at a time, so at most two more pictures
// are in flight.
//
// The work keeps out of the window's way. Two workers share it: the picture
// the window shows now or waits for (TUrgency::Now) decodes on one at the
// window's own priority, so it comes as soon as the machine allows; the
// pictures ahead decode on the other, which runs at a lower priority
// (kPrefetchWorkerNice) and so takes only the CPU the window's thread leaves,
// and while the window says frames are due (SetForegroundBusy) starts no
// picture.
#include "core/Prefetcher.h"
#include "imaging/JpegPreview.h"
#include "imaging/PictureCodecs.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace moravel {

// How much the nice value of the worker for the pictures ahead is raised
// above the window's.
inline constexpr int kPrefetchWorkerNice = 10;
// How long a SetForegroundBusy(true) holds the worker back unless said again.
inline constexpr std::chrono::milliseconds kForegroundLapse{1000};

struct TFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

// The stamp of the file at `path` (following links); nullopt when it cannot
// be read or is not a regular file.
std::optional<TFileStamp> StampOf(const QString& path);

struct TPreparedPicture {
    QString path;
    TFileStamp stamp;
    // The full picture; its image is null when only the rendition is kept.
    TDecodedPicture decoded;
    // The full picture's width and height as decoded (not turned).
    QSize fullSize;
    // Prepared for being turned upright by its EXIF orientation.
    bool upright = true;
    // The picture turned upright by its EXIF orientation (the angle given to
    // RotatePicture), when turning was asked for and it needs one.
    int turnAngle = 0;
    QImage turned;
    // The picture as shown (turned when it was turned) scaled to its fitted
    // size in a view of `viewSize`; null when it shows at 100 % or more.
    // Kept alone (RenditionOnly) it is never turned: the picture as decoded
    // at the size it shows once turned upright, so it turns as a first frame
    // does.
    QSize viewSize;
    QImage fitted;
    // The overlay reader's text for `path`, when the cache has a reader.
    std::optional<QString> overlayText;

    std::size_t Bytes() const;
    bool RenditionOnly() const { return decoded.image.isNull() && !fitted.isNull(); }
};

class TPictureCache final : public IPrefetcher {
public:
    using TOverlayReader = std::function<QString(const QString& path)>;
    // Decodes a file as the view's image I/O would (nullopt: no decoder for
    // its extension); throws when the file does not decode. Runs on the
    // worker, told the request's view size (empty: the whole picture), for
    // which a camera raw file's preview may stand in (TDecodedPicture's
    // fullSize); a decoder of the path alone gives the whole picture always.
    using TSizedDecoder =
        std::function<std::optional<TDecodedPicture>(const QString& path, QSize wanted)>;
    class TDecoder {
    public:
        template <class F>
        requires std::is_invocable_v<F&, const QString&, QSize> TDecoder(F decode)
            : fDecode(std::move(decode))
        {
        }
        template <class F>
        requires(std::is_invocable_v<F&, const QString&> &&
                 !std::is_invocable_v<F&, const QString&, QSize>) TDecoder(F decode)
            : fDecode([decode = std::move(decode)](const QString& path, QSize) mutable {
                  return decode(path);
              })
        {
        }
        std::optional<TDecodedPicture> operator()(const QString& path, QSize wanted = {}) const
        {
            return fDecode(path, wanted);
        }

    private:
        TSizedDecoder fDecode;
    };
    // Told that the worker is done with `path`: `stored`, an entry for it
    // has just been stored; else it failed or found no room in the budget.
    using TPreparedNotify = std::function<void(const QString& path, bool stored)>;
    // The time Progress measures by.
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    // A picture decoded small for a view of `view` device pixels (turned
    // upright when `upright`), at a scale of 1/denominator; nullopt when it
    // has no such decode. Runs on the worker; never throws.
    using TScaledDecoder =
        std::function<std::optional<TJpegPreview>(const QString& path, QSize view, bool upright)>;

    // The workers start at once and idle until asked.
    explicit TPictureCache(std::size_t budgetBytes, TOverlayReader overlayReader = {},
                           TDecoder decoder = DecodePictureFile, TClock clock = {});
    ~TPictureCache() override;
    TPictureCache(const TPictureCache&) = delete;
    TPictureCache& operator=(const TPictureCache&) = delete;

    // The pictures to prepare and hold, by urgency and within one urgency
    // most needed first, and pictures to hold only if held already (the one
    // shown, which a step back asks for again). Entries for other paths are
    // dropped, queued paths no longer asked for are left. A Now request
    // without a preview beside it is decoded into a buffer whose pages are
    // mapped at once (TPopulatedPictures): nothing else runs meanwhile. A
    // Now request is prepared in full; the others as their rendition, and a
    // full entry that is now a picture ahead keeps only its rendition (one
    // made for another view size or turning is dropped and made again).
    void Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep) override;
    // The same from paths (tests and benchmarks): each a request of urgency
    // Ahead for the default view size and turning, those also in `keep` Now;
    // `awaited`: the first is Now, waited for without a preview.
    void Prefetch(const QStringList& paths, const QStringList& keep = {}, bool awaited = false);
    // The view size and turning of requests that give no size. An empty size
    // makes no renditions; a change drops no entry: a rendition of another
    // size goes unused.
    void SetViewSize(QSize size);
    void SetAutoRotate(bool on);
    // How the renditions of pictures ahead are decoded when they can be
    // decoded small; a result that does not cover the fitted size is not
    // used (the full picture is decoded and scaled instead). Empty: always
    // in full.
    void SetScaledDecoder(TScaledDecoder decoder);

    // A copy of the prepared picture for `path` (the pixels shared, not
    // copied) when one was made from the file as it is now (perhaps its
    // rendition alone: RenditionOnly, passed over when `fullOnly`); waits for
    // it when the worker is preparing that file. Throws the error the
    // worker's decode of the file as it is now met. nullopt otherwise, and
    // the path is then no longer queued (the caller decodes it itself). The
    // entry, or the error, stays until a Prefetch no longer names it.
    std::optional<TPreparedPicture> CopyPrepared(const QString& path, bool fullOnly = false);
    // Decodes the whole picture of `path` on the calling thread with the
    // worker's decoder.
    std::optional<TDecodedPicture> Decode(const QString& path) const { return fDecoder(path); }
    // The overlay text prepared for `path`, if the file is still as it was.
    std::optional<QString> OverlayText(const QString& path) override;
    TPrefetchProgress Progress(const QString& path) override;
    // Called on a worker thread, without the cache's lock held, each time the
    // worker is done with a wanted path: a window shown from a partial
    // picture can post itself a note to take the full one, or to know it
    // will not come. Empty: no call.
    void SetPreparedNotify(TPreparedNotify notify);
    // Frames are due on the window's thread (a transition is on screen):
    // while `busy`, the worker starts no new picture except one the window
    // waits for (the awaited one, or one asked for that is also kept: the
    // picture on screen); a picture already begun goes on. The hold ends with
    // SetForegroundBusy(false), or `lapse` after the last call that set it,
    // so a transition whose end never comes holds nothing back for long.
    void SetForegroundBusy(bool busy, std::chrono::milliseconds lapse = kForegroundLapse);

    std::size_t BudgetBytes() const { return fBudget; }
    // Bytes held by the entries now, and by those of the pictures ahead
    // (what the budget bounds).
    std::size_t HeldBytes();
    std::size_t AheadBytes();
    // Blocks until both workers are idle with nothing queued that they may
    // start now (tests and benchmarks); what a SetForegroundBusy holds back
    // stays queued.
    void WaitIdle();

private:
    // The two workers: 0 for the pictures of urgency Now, 1 for the rest.
    static constexpr int kNowLane = 0;
    static constexpr int kAheadLane = 1;
    struct TLane {
        QString path;  // the file it is preparing, empty when idle
        TFileStamp stamp;
        std::chrono::steady_clock::time_point since;
        bool awaited = false;  // a CopyPrepared waits for it
    };
    void Run(int lane);
    TPreparedPicture Prepare(const QString& path, const TFileStamp& stamp, bool populate,
                             bool renditionOnly);
    std::size_t HeldBytesLocked() const;
    std::size_t AheadBytesLocked() const;
    // The window shows `path` now: asked for at Now, or kept.
    bool ShownNowLocked(const QString& path) const;
    // Wanted work not done yet: no failure for its path, and no entry (at
    // Now: no full entry).
    bool PendingLocked(const TLoadRequest& request) const;
    const TPreparedPicture* FindLocked(const TFileStamp& stamp, bool fullOnly = false) const;
    const TLoadRequest* RequestLocked(const QString& path) const;
    const TLane* BusyWithLocked(const TFileStamp& stamp);
    bool IdleLocked() const;
    // The wanted request `lane` is to start now, null when none; `heldBack`
    // tells whether the foreground hold keeps one waiting.
    const TLoadRequest* NextLocked(int lane, bool* heldBack = nullptr) const;
    // Moves the entries that `pred` picks into `into`.
    template <class Pred>
    void MoveOutLocked(std::vector<TPreparedPicture>& into, Pred pred);

    const std::size_t fBudget;
    const TOverlayReader fOverlayReader;
    const TDecoder fDecoder;
    const TClock fClock;
    TScaledDecoder fScaledDecoder;  // set before the first Prefetch

    std::mutex fMutex;
    std::condition_variable fWake;  // the worker: work or stop
    std::condition_variable fDone;  // callers: a worker finished a picture
    // What is asked for, by urgency, and their paths in the same order.
    std::vector<TLoadRequest> fRequests;
    QStringList fWanted;
    QStringList fKeep;
    std::vector<TPreparedPicture> fEntries;
    // Files whose prefetch failed, so they are not tried again while wanted;
    // with the error a decode of the file as it was met, when it is one a
    // caller's own decode would meet again.
    struct TFailure {
        QString path;
        TFileStamp stamp;
        std::exception_ptr error;
    };
    std::vector<TFailure> fFailed;
    const TFailure* FailureLocked(const QString& path, const TFileStamp& stamp) const;
    TLane fLanes[2];
    int fNotifying = 0;  // workers in the prepared notify
    QSize fViewSize;
    TPreparedNotify fPreparedNotify;
    bool fAutoRotate = true;
    bool fForegroundBusy = false;
    std::chrono::steady_clock::time_point fForegroundUntil;
    bool fStop = false;
    std::thread fWorkers[2];
};

}  // namespace moravel
