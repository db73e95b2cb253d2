#pragma once
// An animation's frames decoded ahead on a thread of their own, with the
// memory they hold bounded: a few frames ahead of the one shown (by bytes),
// decoding on as they are taken, pass after pass. An animation whose first
// pass fits in a larger budget keeps that pass and plays the later passes
// from memory, decoding nothing more; a longer one is decoded again for
// each pass. So a 500-frame 1080p GIF holds a handful of frames, never all
// of them.
#include "core/FramePlayer.h"
#include "imaging/AnimationFrames.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace moravel {

struct TFeedLimits {
    // The frames decoded ahead of the one taken last: at least one, and
    // more while they hold less than this.
    std::size_t aheadBytes = std::size_t(32) << 20;
    // A whole first pass up to this size is kept and played again.
    std::size_t residentBytes = std::size_t(64) << 20;
};

class TFrameFeed final : public IFrameFeed {
public:
    // Told, on the decoding thread, that a frame came or the feed ended.
    using TArrived = std::function<void()>;

    // Starts decoding `source` at once.
    TFrameFeed(std::unique_ptr<IFrameSource> source, TFeedLimits limits, TArrived arrived);
    // Stops the decoding (cancelling a frame the helper is at) and waits
    // for its thread.
    ~TFrameFeed() override;
    TFrameFeed(const TFrameFeed&) = delete;
    TFrameFeed& operator=(const TFrameFeed&) = delete;

    std::optional<TAnimationFrame> Take() override;
    bool Ended() const override;

    // Whether the first pass is kept whole and played from memory.
    bool Resident() const;
    // Bytes of pixels the feed holds now, and the most it has held at once.
    std::size_t HeldBytes() const;
    std::size_t PeakBytes() const;
    // Frames decoded so far, over all passes.
    int Decoded() const;

private:
    void Work();
    // The bytes the feed holds (under the lock).
    std::size_t Held() const;
    bool EndedLocked() const;

    const std::unique_ptr<IFrameSource> fSource;
    const TFeedLimits fLimits;
    const TArrived fArrived;

    mutable std::mutex fMutex;
    std::condition_variable fRoom;
    bool fQuit = false;
    std::deque<TAnimationFrame> fAhead;
    std::size_t fAheadBytes = 0;
    // The first pass, while it fits in the resident budget.
    std::vector<TAnimationFrame> fPass;
    std::size_t fPassBytes = 0;
    bool fPassKept = true;
    // The worker is done: the last pass decoded, the first kept whole, or
    // a failure.
    bool fWorkerDone = false;
    bool fResident = false;
    // Playing the kept pass: the next frame and the pass it belongs to.
    std::size_t fResidentNext = 0;
    int fResidentPass = 0;
    int fPlays = 0;
    int fDecoded = 0;
    std::size_t fPeak = 0;
    std::thread fWorker;
};

}  // namespace moravel
