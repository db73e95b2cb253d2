#pragma once
// Pacing the transition engine's ticks to the display: one tick per refresh,
// on the refresh boundaries, and after a late tick the next boundary still to
// come instead of a burst of ticks that make up for the missed ones. The
// engine takes its progress from the clock, so a skipped boundary shows as a
// larger step and the duration holds.
#include "transitions/TransitionHost.h"

#include <cstdint>
#include <functional>

namespace moravel {

// A monotonic clock in microseconds.
class IMicroClock {
public:
    virtual ~IMicroClock() = default;
    virtual std::int64_t NowMicroseconds() = 0;
};

// std::chrono::steady_clock, the clock TSteadyTickCounter reads.
class TSteadyMicroClock final : public IMicroClock {
public:
    std::int64_t NowMicroseconds() override;
};

// Refresh boundaries at Anchor + k * Period, k whole.
class TFramePacer {
public:
    // Used when the screen reports no usable rate.
    static constexpr double kFallbackRefreshHz = 60.0;

    // The screen's refresh rate in Hz; zero, negative, not finite or outside
    // 20 .. 1000 Hz (what screens report when they do not know) gives 60 Hz.
    void SetRefreshRate(double hz);
    std::int64_t Period() const { return fPeriod; }

    // Pacing starts: the first tick is due at `now`, the boundaries fall on
    // now + k * Period.
    void Start(std::int64_t now);
    // A frame signal of the display at `now` marks a refresh: the boundaries
    // move so that one falls there, and a tick there is on time.
    void AlignTo(std::int64_t now)
    {
        fAnchor = now;
        fDue = now;
    }
    // A tick was composed and presented by `now`: the next is due at the
    // first boundary after both `now` and the tick's own due time. Returns it.
    std::int64_t TickDone(std::int64_t now);
    // When the next tick is due.
    std::int64_t Due() const { return fDue; }

private:
    std::int64_t fPeriod = 16667;
    std::int64_t fAnchor = 0;
    std::int64_t fDue = 0;
};

// How a paced timer wants to be woken.
enum class TWakeBy {
    // At the display's next frame signal where the platform has one (the
    // compositor's frame callback), otherwise at the due time.
    Display,
    // At the due time, whatever the platform offers.
    Clock,
};

// What wakes a paced timer: the platform's precise timer or its frame signal.
class IFrameWaker {
public:
    virtual ~IFrameWaker() = default;
    // Call TPacedTimer::Fire once at `due` (microseconds on the timer's clock)
    // or at the frame signal, as `by` says. Replaces an earlier request.
    virtual void WakeAt(std::int64_t due, TWakeBy by) = 0;
    // Withdraws the request.
    virtual void CancelWake() = 0;
};

// The transition engine's timer, ticking once per display refresh.
class TPacedTimer final : public ITransitionTimer {
public:
    TPacedTimer(IMicroClock& clock, IFrameWaker& waker) : fClock(clock), fWaker(waker) {}

    // What a tick runs (TTransitionEngine::TransitionTick).
    std::function<void()> OnTick;

    TFramePacer& Pacer() { return fPacer; }
    bool Enabled() const { return fEnabled; }

    // The engine asks for 1 ms, the rate its first display ticked at; the
    // display's refresh sets the pace here.
    void SetInterval(int) override {}
    // Enabling starts pacing with a tick due at once; enabling while enabled
    // keeps the pace, so a restarted transition waits for the next boundary.
    void SetEnabled(bool enabled) override;

    // The waker's call: one tick, then a wake-up at the next boundary.
    // `displaySignal` when the display's frame signal woke it: that moment is
    // a refresh, and the boundaries follow it. A frame signal sooner than a
    // quarter period after the last tick marks no new refresh (the platform
    // delivered it without a frame shown in between): no tick, and the timer
    // waits for its due time by the clock. Returns whether it ticked.
    bool Fire(bool displaySignal);

private:
    IMicroClock& fClock;
    IFrameWaker& fWaker;
    TFramePacer fPacer;
    bool fEnabled = false;
    bool fFiring = false;
    bool fTicked = false;  // fLastTick holds a tick of this pacing
    std::int64_t fLastTick = 0;
};

}  // namespace moravel
