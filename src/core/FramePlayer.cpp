#include "core/FramePlayer.h"

#include <utility>

namespace moravel {

TFramePlayer::TFramePlayer(IFrameFeed& feed, IAnimationTimer& timer, TClock clock)
    : fFeed(feed), fTimer(timer), fClock(std::move(clock))
{
}

TFramePlayer::EState TFramePlayer::State() const
{
    if (fStopped)
        return EState::Stopped;
    if (!fStarted)
        return EState::Idle;
    if (fEnded)
        return EState::Ended;
    if (fHeld)
        return EState::Held;
    return fWaiting ? EState::Waiting : EState::Playing;
}

void TFramePlayer::Start()
{
    if (fStarted || fStopped)
        return;
    fStarted = true;
    fShownAt = fClock();
    Run();
}

void TFramePlayer::Stop()
{
    fStopped = true;
    fTimer.Stop();
}

void TFramePlayer::SetHeld(bool held)
{
    if (held == fHeld)
        return;
    fHeld = held;
    if (held) {
        fTimer.Stop();
        return;
    }
    // The frame on the screen shows its whole delay from now.
    fShownAt = fClock();
    Run();
}

void TFramePlayer::FrameArrived()
{
    if (fWaiting || !fHaveFirst)
        Run();
}

void TFramePlayer::TimerFired()
{
    Run();
}

void TFramePlayer::Run()
{
    if (!fStarted || fStopped || fHeld || fEnded)
        return;
    if (!fHaveFirst) {
        std::optional<TAnimationFrame> first = fFeed.Take();
        if (!first) {
            fEnded = fFeed.Ended();
            return;  // FrameArrived comes back here
        }
        fHaveFirst = true;
        fDelay = EffectiveFrameDelay(first->delayMs);
        if (fShowFirst) {
            fShownAt = fClock();
            ++fShown;
            if (fShow)
                fShow(first->image);
        }
    }
    // Frames overdue by less than half a frame keep the animation's own
    // cadence (a timer is a little late now and then); a frame that had to
    // be waited for starts its delay when it shows.
    while (!fStopped && !fHeld) {
        const std::int64_t now = fClock();
        const std::int64_t due = fShownAt + fDelay;
        if (now < due) {
            fWaiting = false;
            fTimer.Start(int(due - now));
            return;
        }
        std::optional<TAnimationFrame> next = fFeed.Take();
        if (!next) {
            fTimer.Stop();
            fEnded = fFeed.Ended();
            fWaiting = !fEnded;
            return;
        }
        const int delay = EffectiveFrameDelay(next->delayMs);
        fShownAt = !fWaiting && now - due < delay / 2 ? due : now;
        fWaiting = false;
        fDelay = delay;
        ++fShown;
        if (fShow)
            fShow(next->image);
    }
}

}  // namespace moravel
