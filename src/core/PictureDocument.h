#pragma once
// One picture as the viewer holds it from the moment it is asked for: the
// file it came from, what was read from it, the best pixels so far and the
// work done for showing them. The loader makes it and fills it in; the view
// shows it; the session reads what a change of picture needs from it.
#include "core/PictureCache.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace moravel {

class TAnimation;

enum class TDocumentState {
    Loading,  // nothing to show yet: a first frame or the full picture is on its way
    Preview,  // a first frame stands in for the full picture, which follows
    // A first frame that is the picture's final pixels at the fit of the
    // view it was made for (a rendition for that view's device size, or a
    // JPEG decoded at the scale that covers it): the full picture is decoded
    // only when something needs it.
    Fitted,
    Full,    // the full picture
    Failed,  // the full picture cannot be had: the first frame, if one came, stays
};

// What changed in a document (TPictureLoader's DocumentUpdated).
enum class TDocumentChange {
    FirstFrame,  // a first frame came: the document was Loading, now Preview
    Pixels,      // the full picture came
    Failed,      // the full picture failed, after a first frame or without one
};

struct TPictureDocument {
    QString path;
    std::optional<TFileStamp> stamp;
    // Counts the loader's documents: each load has its own.
    unsigned loadNumber = 0;
    // EXIF orientation as the file stores it (1 when it carries none).
    int exifOrientation = 1;
    // The overlay reader's text, when it was read with the picture.
    std::optional<QString> overlayText;
    TDocumentState state = TDocumentState::Full;
    // The best pixels so far: the first frame's while a preview, else the
    // full picture as decoded (not turned); null while Loading.
    QImage pixels;
    // The full picture's width and height as decoded (not turned).
    QSize fullSize;
    // Work the worker did for the full picture: its turn upright by
    // `turnAngle` and its rendition for the view (of the turned picture when
    // there is one); null when not made.
    int turnAngle = 0;
    QImage turned;
    QImage fitted;
    // Quarter turns counter-clockwise (0 to 3) made of the picture since it
    // was last shown: its first frame shows them at once, its full picture
    // takes them when it comes (the worker's turn when it is that one).
    int quarterTurns = 0;
    // Why the full picture failed (state Failed): what a load of the file
    // as it is now would throw.
    std::exception_ptr error;
    // The frames of an animated picture and their player (core/Animation.h),
    // the first frame being `pixels`; null for a still picture.
    std::shared_ptr<TAnimation> animation;

    bool IsPreview() const { return state != TDocumentState::Full; }
    // Something to show: the full picture or a first frame.
    bool Showable() const
    {
        return state == TDocumentState::Full || state == TDocumentState::Preview ||
               state == TDocumentState::Fitted ||
               (state == TDocumentState::Failed && !pixels.isNull());
    }
};

// Gives a document its full picture (the loader does).
class IFullPictureSource {
public:
    virtual ~IFullPictureSource() = default;
    // Fills in the full picture of `document`, waiting for it when it must.
    // Throws what the full picture's load throws; the first frame stays.
    virtual void RequireFull(TPictureDocument& document) = 0;
};

}  // namespace moravel
