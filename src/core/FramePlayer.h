#pragma once
// The rules of an animation's playing, without a window or a thread: which
// frame shows and for how long, how often the animation plays, and when it
// waits (while a transition runs, while the next frame is still decoding).
// Frames come from a feed that decodes them ahead (core/FrameFeed.h); time
// from a millisecond clock and a one-shot timer, both faked by the tests.
//
// The first frame is on the screen when the player starts (it is the
// document's picture), so playing begins with its delay. Held (a transition
// runs) it stands still; let go, the frame on the screen shows its whole
// delay again, so the transition into an animated picture ends on its first
// frame and the animation starts from there. After its last pass it stays
// on its last frame.
#include "imaging/AnimationFrames.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>

namespace moravel {

// Frames stored with delays of up to 10 ms show for 100 ms, as browsers
// show them: such files were made for viewers that did the same.
inline constexpr int kShortestHonouredDelayMs = 11;
inline constexpr int kDelayForShortFramesMs = 100;

constexpr int EffectiveFrameDelay(int storedMs)
{
    return storedMs < kShortestHonouredDelayMs ? kDelayForShortFramesMs : storedMs;
}
static_assert(EffectiveFrameDelay(0) == 100 && EffectiveFrameDelay(10) == 100 &&
              EffectiveFrameDelay(11) == 11 && EffectiveFrameDelay(-5) == 100);

// The frames in playing order, over every pass the animation plays.
class IFrameFeed {
public:
    virtual ~IFrameFeed() = default;
    // The next frame when it is decoded; nullopt when it is not yet, or
    // never will be (Ended).
    virtual std::optional<TAnimationFrame> Take() = 0;
    // No frame will come any more: the last pass is over, or the frames
    // failed.
    virtual bool Ended() const = 0;
};

// A one-shot timer on the player's thread: Fired after `ms`.
class IAnimationTimer {
public:
    virtual ~IAnimationTimer() = default;
    // Replaces a pending start.
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
};

class TFramePlayer {
public:
    // Milliseconds from any fixed moment, never going back.
    using TClock = std::function<std::int64_t()>;
    // Puts a frame on the screen in place of the one there.
    using TShow = std::function<void(const QImage& frame)>;

    enum class EState {
        Idle,     // not started
        Playing,  // a frame shows for its delay
        Waiting,  // the next frame's time has come but it is still decoding
        Held,     // a transition runs
        Ended,    // the last pass is over: the last frame stays
        Stopped,  // stepped away from
    };

    TFramePlayer(IFrameFeed& feed, IAnimationTimer& timer, TClock clock);
    TFramePlayer(const TFramePlayer&) = delete;
    TFramePlayer& operator=(const TFramePlayer&) = delete;

    void SetShow(TShow show) { fShow = std::move(show); }
    // The feed's first frame is not the picture on the screen: it is shown
    // as it comes.
    void SetShowFirstFrame(bool show) { fShowFirst = show; }

    // The first frame is on the screen now: plays from it.
    void Start();
    // Stepped away from: nothing more shows.
    void Stop();
    // Held while a transition runs.
    void SetHeld(bool held);
    // The feed has decoded another frame (or ended).
    void FrameArrived();
    // The timer went off.
    void TimerFired();

    EState State() const;
    // Frames put on the screen since the start (the first not counted when
    // it was there already).
    int FramesShown() const { return fShown; }

private:
    // Shows what is due by now and sets the timer for what comes next.
    void Run();

    IFrameFeed& fFeed;
    IAnimationTimer& fTimer;
    TClock fClock;
    TShow fShow;
    bool fShowFirst = false;

    bool fStarted = false;
    bool fStopped = false;
    bool fHeld = false;
    bool fEnded = false;
    bool fWaiting = false;
    // The first frame's delay is known once the feed has it.
    bool fHaveFirst = false;
    // When the frame on the screen began to show, and how long it shows.
    std::int64_t fShownAt = 0;
    int fDelay = 0;
    int fShown = 0;
};

}  // namespace moravel
