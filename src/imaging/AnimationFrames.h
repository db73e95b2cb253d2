#pragma once
// The frames of an animated picture, decoded one after the other: GIF
// through Qt's reader (which composes each frame on the canvas), APNG by our
// own chunk walk (ApngWalk.h) with each frame's data decoded by Qt's PNG
// reader and composed here, and WebP, AVIF sequences and JPEG XL animations
// in moravel-decode, one helper process per pass through the animation
// (IsolatedFrames.h). Every frame is the whole canvas as it shows, in the
// display's format and colours.
#include "exif/ByteView.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace moravel {

struct TAnimationFrame {
    QImage image;
    // How long the frame shows, as the file stores it (the player makes the
    // shortest ones longer).
    int delayMs = 0;
};

// One animation's frames in order, a pass at a time. Used from one thread
// at a time (the decoding worker), except Cancel.
class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    // How many times the animation plays, 0 for ever; known once the first
    // frame has come.
    virtual int Plays() const = 0;
    // False when the first frame is not the picture the file shows as a
    // still (an APNG whose default picture is no part of its animation).
    virtual bool FirstFrameIsStill() const { return true; }
    // The next frame of this pass; nullopt once the pass is over. Throws
    // EInvalidGraphic when the frame does not decode.
    virtual std::optional<TAnimationFrame> Next() = 0;
    // Goes back to the first frame for another pass.
    virtual void Rewind() = 0;
    // From any thread: a Next() that waits (on the helper) gives up soon.
    virtual void Cancel() {}
};

// The types whose files can hold an animation, by extension.
enum class EAnimationType { None, Gif, Apng, Webp, Avif, Jxl };

// What the first bytes of a file of type `extension` (lower case) say: the
// type of animation when it holds one (for GIF the whole file is looked
// at, for the second picture), None for a still picture. JPEG XL keeps its
// animation flag deep in its bit-packed header: every .jxl file is asked
// for its frames, and one with a single frame gives no animation.
EAnimationType SniffAnimation(const QString& extension, TByteView data);

// The frames of the animation in the file at `path`; null for a file that
// holds none (a still picture, a type without animations, a file that
// cannot be read). The file stays open with the source.
std::unique_ptr<IFrameSource> OpenFrameSource(const QString& path);

// True when GIF data holds a second picture after the first.
bool GifHasSecondPicture(TByteView data);

}  // namespace moravel
