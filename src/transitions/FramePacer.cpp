#include "transitions/FramePacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace moravel {

std::int64_t TSteadyMicroClock::NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TFramePacer::SetRefreshRate(double hz)
{
    if (!std::isfinite(hz) || hz < 20.0 || hz > 1000.0)
        hz = kFallbackRefreshHz;
    fPeriod = std::max<std::int64_t>(1, std::llround(1e6 / hz));
}

void TFramePacer::Start(std::int64_t now)
{
    fAnchor = now;
    fDue = now;
}

std::int64_t TFramePacer::TickDone(std::int64_t now)
{
    const std::int64_t from = std::max(now, fDue);
    // Boundaries before the anchor count too (floor division), so a clock
    // read before an alignment still lands on one.
    std::int64_t k = (from - fAnchor) / fPeriod;
    if (fAnchor + k * fPeriod > from)
        --k;
    fDue = fAnchor + (k + 1) * fPeriod;
    return fDue;
}

void TPacedTimer::SetEnabled(bool enabled)
{
    if (enabled == fEnabled)
        return;
    fEnabled = enabled;
    if (!enabled) {
        fWaker.CancelWake();
        return;
    }
    // Enabled again from inside a tick (one transition ends, the next
    // starts): Fire sets the next wake-up on the running pace.
    if (fFiring)
        return;
    fTicked = false;
    fPacer.Start(fClock.NowMicroseconds());
    fWaker.WakeAt(fPacer.Due(), TWakeBy::Display);
}

bool TPacedTimer::Fire(bool displaySignal)
{
    if (!fEnabled || fFiring)
        return false;
    const std::int64_t now = fClock.NowMicroseconds();
    if (displaySignal && fTicked && now - fLastTick < fPacer.Period() / 4) {
        fWaker.WakeAt(fPacer.Due(), TWakeBy::Clock);
        return false;
    }
    if (displaySignal)
        fPacer.AlignTo(now);
    fTicked = true;
    fLastTick = now;
    fFiring = true;
    if (OnTick)
        OnTick();
    fFiring = false;
    if (fEnabled)  // unless the tick ended the transition
        fWaker.WakeAt(fPacer.TickDone(fClock.NowMicroseconds()), TWakeBy::Display);
    return true;
}

}  // namespace moravel
