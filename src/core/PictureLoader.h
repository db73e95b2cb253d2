#pragma once
// How a picture reaches the view: the loader makes a document for each
// picture asked for, chooses its first frame (the full picture the worker
// has prepared, else a preview decoded small, else the full picture decoded
// now), keeps the pictures ahead coming on the prefetch worker, and tells of
// each document whose full picture came, or failed, once the worker is done
// with it.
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

// A picture the prefetch worker has been preparing for this long is waited
// for rather than previewed: a scaled decode of a large JPEG costs about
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
    // A document for the picture `request` names, with its first frame: a
    // preview when the request allows one and the full picture would keep
    // the window waiting, else the full picture. Null for an empty path or a
    // file without a decoder. Throws EOSError when the file cannot be opened
    // and EInvalidGraphic when it does not decode.
    virtual std::shared_ptr<TPictureDocument> Open(const TLoadRequest& request) = 0;
    // The pictures to keep coming, and those to hold only if held already.
    virtual void Prefetch(const std::vector<TLoadRequest>& requests, const QStringList& keep) = 0;
};

class TPictureLoader final : public IPictureLoader, public IFullPictureSource {
public:
    using TOverlayReader = TPictureCache::TOverlayReader;
    using TDecoder = TPictureCache::TDecoder;
    // The scaled first frame of a file for a view of `view` device pixels
    // (turned upright when `upright`), nullopt when it has none.
    using TPreviewDecoder =
        std::function<std::optional<TJpegPreview>(const QString& path, QSize view, bool upright)>;
    // Told on the loader's thread of a change in a document the loader
    // still follows (one shown from a preview and held elsewhere).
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
    // at it (showing the wait after the busy delay), else decoding it.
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
    // The worker is done with `path` (on the loader's thread).
    void WorkerDone(const QString& path, bool stored);
    // The first frame for `request` when one is to be had.
    std::optional<TJpegPreview> FirstFrame(const TLoadRequest& request);
    // The full picture of `path`: the worker's, else decoded; nullopt
    // without a decoder. A rendition the worker made serves instead when it
    // was made as `fitted` asks; with `whole`, never a stand-in (a raw
    // file's preview made for the view).
    std::optional<TPreparedPicture> TakeOrDecode(const QString& path, const TLoadRequest* fitted,
                                                 bool whole);
    // Whether a first frame covers the view of `request` at the fit, and a
    // rendition was made for that view.
    static bool CoversView(const TJpegPreview& preview, const TLoadRequest& request);
    static bool Serves(const TPreparedPicture& rendition, const TLoadRequest& request);
    static void TakeFull(TPictureDocument& document, TPreparedPicture prepared);
    static void TakeFitted(TPictureDocument& document, TJpegPreview preview);

    TPictureCache fCache;
    const TPreviewDecoder fPreviewDecoder;
    std::unique_ptr<QObject> fContext;  // receives the worker's notes
    TDocumentUpdated fUpdated;
    TBusyIndicator fBusyIndicator;
    std::chrono::milliseconds fBusyDelay = kBusyCursorDelay;
    QSize fPlannedSize;
    unsigned fLoads = 0;
    // Documents shown from a first frame, followed until their full picture
    // comes or fails; those nobody holds any more are let go.
    std::vector<std::weak_ptr<TPictureDocument>> fFollowed;
    // The latest request from Prefetch, which a preview's own request for
    // its full picture keeps.
    std::vector<TLoadRequest> fAhead;
    QStringList fKeep;
};

}  // namespace moravel
