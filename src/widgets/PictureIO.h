#pragma once
// The picture view's image input and output: loads a file with the decoder
// its extension names, or JPEG data from a stream, into the view's picture,
// and saves the view's picture with the writer an extension names.
#include "imaging/PictureCodecs.h"
#include "imaging/PictureWriters.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QIODevice;

namespace moravel {

class TPictureView;
class TPictureCache;
struct TJpegPreview;

// A load the window waits for shows the busy cursor once it has taken this
// long.
inline constexpr std::chrono::milliseconds kBusyCursorDelay{150};

class TPictureIO {
public:
    // Told true when a load the window waits for has taken longer than the
    // delay, and false when it ends, however it ends.
    using TBusyIndicator = std::function<void(bool busy)>;

    explicit TPictureIO(TPictureView& view);

    // Loads `path` into the view. An empty path or an extension without a
    // decoder loads nothing, raises nothing and keeps the previous load's
    // parameters. Throws EOSError when the file cannot be opened and
    // EInvalidGraphic when its content does not decode.
    // A picture the cache has prepared from the file as it is now comes from
    // there, with the work done for it; else the file is decoded here.
    void LoadPictureFile(const QString& path);
    // Where LoadPictureFile looks first (not owned); none by default. With a
    // cache, the file is also decoded here by the cache's decoder.
    void SetPictureCache(TPictureCache* cache) { fCache = cache; }
    // What shows that a load keeps the window waiting; by default the
    // application's busy cursor (an override cursor, restored afterwards).
    void SetBusyIndicator(TBusyIndicator indicator,
                          std::chrono::milliseconds delay = kBusyCursorDelay);
    // Loads `preview`, the scaled decode of `path`, into the view as a
    // stand-in for the full picture (TPictureView::AssignStandIn), as far as
    // the title, the overlay and the turn upright go a load of `path` like
    // LoadPictureFile's. The full picture comes when the view needs it: the
    // cache's (waiting while the worker prepares it), else decoded here.
    void LoadPicturePreview(const QString& path, TJpegPreview preview);
    // The file whose preview stands in for the view's picture; empty while
    // the view holds a full picture.
    QString StandInPath() const;
    // Reads the rest of `stream` as JPEG data into the view.
    void LoadJpegStream(QIODevice& stream);

    // EXIF orientation (tag 274) of the last picture that reached a decoder;
    // 1 when the file carries none.
    int ExifOrientation() const { return fExifOrientation; }

    // Counts the loads that replaced the view's picture (a failed load does
    // not count). It has moved on when the view's image-change notification
    // comes from a load rather than from turning the picture.
    unsigned LoadCount() const { return fLoadCount; }

    // Saves the view's picture as it holds it (its own size, any rotation)
    // to `path`, with the writer the extension names and the format options
    // below. Returns false, writing nothing, when no writer takes the
    // extension. Throws as WritePictureFile.
    bool SavePictureFile(const QString& path);

    // The writers' format options, kept for the run (the Save As dialog's
    // extra button edits them).
    TWriterOptions& WriterOptions() { return fWriterOptions; }
    const TWriterOptions& WriterOptions() const { return fWriterOptions; }

private:
    // The picture the cache has prepared from the file as it is now, its
    // work offered to the view; else the file decoded here.
    std::optional<TDecodedPicture> TakeOrDecode(const QString& path);

    TPictureView& fView;
    TPictureCache* fCache = nullptr;
    TBusyIndicator fBusyIndicator;
    std::chrono::milliseconds fBusyDelay = kBusyCursorDelay;
    QString fStandInPath;
    int fExifOrientation = 1;
    unsigned fLoadCount = 0;
    TWriterOptions fWriterOptions;
};

}  // namespace moravel
