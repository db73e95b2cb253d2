#pragma once
// An animated picture as a document carries it: its frames decoding ahead
// (TFrameFeed) and the player that shows them (TFramePlayer), with the
// window thread's timer and clock. Made on the thread the picture is shown
// on; the decoding thread's word reaches the player there.
#include "core/FrameFeed.h"
#include "core/FramePlayer.h"
#include "imaging/AnimationFrames.h"

#include <memory>

class QObject;

namespace moravel {

class TAnimation {
public:
    // Begins decoding `source`'s frames at once.
    explicit TAnimation(std::unique_ptr<IFrameSource> source, TFeedLimits limits = {});
    ~TAnimation();
    TAnimation(const TAnimation&) = delete;
    TAnimation& operator=(const TAnimation&) = delete;

    TFramePlayer& Player() { return *fPlayer; }
    const TFrameFeed& Feed() const { return *fFeed; }

private:
    class TTimer;
    std::unique_ptr<QObject> fContext;
    std::unique_ptr<TTimer> fTimer;
    std::unique_ptr<TFramePlayer> fPlayer;
    std::unique_ptr<TFrameFeed> fFeed;
};

// The animation in the file at `path`, starting to decode; null for a file
// that holds none.
std::shared_ptr<TAnimation> OpenAnimation(const QString& path);

}  // namespace moravel
