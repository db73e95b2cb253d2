#pragma once
// How a picture reaches the view: the loader makes a document for each
// picture asked for and never decodes on the thread that asks. A document
// the worker has prepared comes full at once; any other comes Loading while
// the worker decodes the full picture at the window's priority and a first
// frame (a preview decoded small) is made beside it on a thread of the
// loader's (the start-up's, decoded since the program began, is taken at
// once when done); each arrives as a notice, as does a failure. The
// pictures ahead keep coming on the prefetch worker.
#include "core/LoadRequest.h"
#include "core/PictureCache.h"
#include "core/PictureDocument.h"
#include "imaging/JpegPreview.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace moravel {

// A load the window waits for shows the busy cursor once it has taken this
// long.
inline constexpr std::chrono::milliseconds kBusyCursorDelay{150};

// A picture the prefetch worker has been preparing for this long gets no
// first frame of its own: a scaled decode of a large JPEG costs about
// half a full decode with its rendition, so from here on the full picture
// comes about as soon.
inline constexpr std::chrono::milliseconds kWaitForPrepared{60};

// Told true when a wait has taken longer than its delay, and false when it
// ends, however it ends.
using TBusyIndicator = std::function<void(bool busy)>;

// Runs `work` on a thread of its own while this one waits for it, so that a
// wait longer than `delay` can show it is one; gives what `work` gives and
// throws what it throws.
template <class T>
T WaitShowingBusy(std::function<T()> work, const TBusyIndicator& indicator,
                  std::chrono::milliseconds delay)
{
    std::future<T> running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(delay) == std::future_status::timeout && indicator) {
        indicator(true);
        struct TRestore {
            const TBusyIndicator& indicator;
            ~TRestore() { indicator(false); }
        } restore{indicator};
        running.wait();
    }
    return running.get();
}

// The loader as the session uses it.
class IPictureLoader {
public:
    virtual ~IPictureLoader() = default;
    // The picture at `path` will be the first shown (the command line's): a
    // preview of it may begin decoding now, for the view's planned size.
    // True when one has begun.
    virtual bool BeginFirst(const QString& path) = 0;
    // A document for the picture `request` names, at once: Full when its
    // full picture is prepared, Preview when it is the start-up's picture
    // and its first frame is done already, else Loading; its first frame
    // (when the request allows one) and its full picture are told of as
    // they come (TDocumentChange). Null for an empty path or a file without a decoder.
    // Throws EOSError when the file cannot be opened, and what the worker's
    // decode of the file as it is now met when that already failed.
    virtual std::shared_ptr<TPictureDocument> Open(const TLoadRequest& request) = 0;
    // The pictures to keep coming, and those to hold only if held already.
    virtual void Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep) = 0;
};

class TPictureLoader final : public IPictureLoader, public IFullPictureSource {
public:
    using TOverlayReader = TPictureCache::TOverlayReader;
    using TDecoder = TPictureCache::TDecoder;
    // The scaled first frame of a file for a view of `view` device pixels
    // (turned upright when `upright`), nullopt when it has none. Runs on a
    // thread of the loader's, one file at a time.
    using TPreviewDecoder =
        std::function<std::optional<TJpegPreview>(const QString& path, QSize view, bool upright)>;
    // Told on the loader's thread of a change in a document the loader
    // still follows (one not full yet and held elsewhere).
    using TDocumentUpdated =
        std::function<void(const std::shared_ptr<TPictureDocument>& document, TDocumentChange)>;

    // Made on the thread the documents are shown on; the notices come there.
    TPictureLoader(std::size_t budgetBytes, TOverlayReader overlayReader, TDecoder decoder,
                   TPreviewDecoder previewDecoder = {}, TPictureCache::TClock clock = {});
    ~TPictureLoader() override;
    TPictureLoader(const TPictureLoader&) = delete;
    TPictureLoader& operator=(const TPictureLoader&) = delete;

    bool BeginFirst(const QString& path) override;
    std::shared_ptr<TPictureDocument> Open(const TLoadRequest& request) override;
    void Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep) override;

    // Gives `document` its full picture, waiting for the worker when it is
    // at it (showing the wait after the busy delay), else decoding it: for
    // whatever needs the full picture of a document shown from a first frame.
    // Throws what the full picture's load throws, keeping the first frame
    // (the document then stays Failed).
    void RequireFull(TPictureDocument& document) override;

    void SetDocumentUpdated(TDocumentUpdated notice) { fUpdated = std::move(notice); }
    void SetBusyIndicator(TBusyIndicator indicator,
                          std::chrono::milliseconds delay = kBusyCursorDelay);
    // The view's size in device pixels as the window will first be made,
    // for the start-up's preview begun before the window is.
    void SetPlannedViewSize(QSize size) { fPlannedSize = size; }

    TPictureCache& Cache() { return fCache; }

private:
    class TJobThread;
    // A document not full yet: whether its first frame is still being made
    // (a failure of its full picture waits for it: the first frame stays).
    struct TFollowed {
        std::weak_ptr<TPictureDocument> document;
        bool firstFrameDue = false;
        // A JPEG whose first frame, when it covers the view, is all that is
        // decoded of it: its full picture is not asked for yet.
        bool fitFirst = false;
    };
    // What became of a full picture the worker was asked for.
    enum class TFullState { Taken, Coming, Gone };

    // The worker is done with `path` (on the loader's thread).
    void WorkerDone(const QString& path);
    // Asks the worker for `request`'s full picture at the window's priority,
    // ahead of the pictures ahead.
    void RequestNow(const TLoadRequest& request);
    // Makes the first frame for `document` on the first-frame thread.
    // With `fitFirst`, the full picture is asked for only if the first
    // frame does not cover the view.
    void MakeFirstFrame(const std::shared_ptr<TPictureDocument>& document,
                        const TLoadRequest& request, bool fitFirst);
    // Decodes the full picture of `document` on a thread of its own, for
    // when the worker will not give it (it found no room, or let it go).
    void DecodeAside(const std::shared_ptr<TPictureDocument>& document);
    // The results of those threads, on the loader's thread.
    void FirstFrameCame(const std::weak_ptr<TPictureDocument>& document,
                        const TLoadRequest& request, std::optional<TJpegPreview> preview);
    void FullCame(const std::weak_ptr<TPictureDocument>& document,
                  std::optional<TPreparedPicture> prepared, std::exception_ptr error);
    // Takes the worker's full picture of `document` without waiting for it:
    // Taken (given to the document), Coming (a notice will tell), Gone (the
    // worker will not give it). Throws the worker's error.
    // A rendition the worker made serves when it was made as `fitted` asks.
    TFullState TakeDone(TPictureDocument& document, const TLoadRequest* fitted = nullptr);
    // The full picture of `path`: the worker's, else decoded, waiting for it
    // with the busy indicator; nullopt without a decoder.
    std::optional<TPreparedPicture> TakeOrDecode(const QString& path);
    static void TakeFull(TPictureDocument& document, TPreparedPicture prepared);
    static void TakeFirstFrame(TPictureDocument& document, TJpegPreview preview);
    static void TakeFitted(TPictureDocument& document, TJpegPreview preview);
    // Whether a first frame covers the view of `request` at the fit, and a
    // rendition was made for that view.
    static bool CoversView(const TJpegPreview& preview, const TLoadRequest& request);
    static bool Serves(const TPreparedPicture& rendition, const TLoadRequest& request);
    // The full picture of `document` failed with `error`; told unless its
    // first frame is still due, which then tells.
    void Fail(const std::shared_ptr<TPictureDocument>& document, std::exception_ptr error);
    void Tell(const std::shared_ptr<TPictureDocument>& document, TDocumentChange change);
    // Tells of a full picture given to `document`, which had a first frame
    // on show when `shown`.
    void TellTaken(const std::shared_ptr<TPictureDocument>& document, bool shown);
    TFollowed* FollowedOf(const TPictureDocument* document);
    void Unfollow(const TPictureDocument* document);

    TPictureCache fCache;
    const TPreviewDecoder fPreviewDecoder;
    std::unique_ptr<QObject> fContext;  // receives the worker's and the threads' notes
    TDocumentUpdated fUpdated;
    TBusyIndicator fBusyIndicator;
    std::chrono::milliseconds fBusyDelay = kBusyCursorDelay;
    QSize fPlannedSize;
    unsigned fLoads = 0;
    // Documents not full yet, followed until their full picture comes or
    // fails; those nobody holds any more are let go.
    std::vector<TFollowed> fFollowed;
    // The latest request from Prefetch, which a document's own request for
    // its full picture keeps.
    std::vector<TLoadRequest> fAhead;
    QStringList fKeep;
    // Last: they end, their work done, before what it posts to is gone.
    std::unique_ptr<TJobThread> fFirstFrames;
    std::unique_ptr<TJobThread> fAside;
};

}  // namespace moravel
