#pragma once
// The picture view's image input and output: loads a file with the decoder
// its extension names, or JPEG data from a stream, into the view's picture,
// and saves the view's picture with the writer an extension names.
#include "core/PictureDocument.h"
#include "core/PictureLoader.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureWriters.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace moravel {

class TPictureView;

// The application's busy cursor (an override cursor) on, or restored.
void ShowBusyCursor(bool busy);

class TPictureIO {
public:
    using TBusyIndicator = moravel::TBusyIndicator;
    // Decodes a file (nullopt: no decoder for its extension); throws when the
    // file does not decode.
    using TDecoder = std::function<std::optional<TDecodedPicture>(const QString& path)>;

    explicit TPictureIO(TPictureView& view);

    // Loads `path` into the view. An empty path or an extension without a
    // decoder loads nothing, raises nothing and keeps the previous load's
    // parameters. Throws EOSError when the file cannot be opened and
    // EInvalidGraphic when its content does not decode.
    void LoadPictureFile(const QString& path);
    // The decoder LoadPictureFile uses; DecodePictureFile by default.
    void SetDecoder(TDecoder decoder) { fDecoder = std::move(decoder); }
    // What shows that a load keeps the window waiting; by default the
    // application's busy cursor (an override cursor, restored afterwards).
    void SetBusyIndicator(TBusyIndicator indicator,
                          std::chrono::milliseconds delay = kBusyCursorDelay);
    // Loads `document` into the view (TPictureView::SetDocument) as a load
    // of its file: the load parameters are its own.
    void LoadDocument(std::shared_ptr<TPictureDocument> document);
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
    TPictureView& fView;
    TDecoder fDecoder;
    TBusyIndicator fBusyIndicator;
    std::chrono::milliseconds fBusyDelay = kBusyCursorDelay;
    int fExifOrientation = 1;
    unsigned fLoadCount = 0;
    TWriterOptions fWriterOptions;
};

}  // namespace moravel
