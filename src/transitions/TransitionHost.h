#pragma once
// What the transition engine needs from its surroundings: the picture view
// that hosts it, a periodic timer on the UI thread and a millisecond tick
// counter. The engine uses nothing else, so tests drive it with a fake view
// and a fake clock.
#include "transitions/Frame.h"

#include <cstdint>

namespace moravel {

class ITransitionHost {
public:
    virtual ~ITransitionHost() = default;

    // Size of the view's client area in pixels.
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // Render what the view would paint now into frame, which the engine has
    // already sized: the background colour wherever the picture does not
    // cover, and the picture at the current zoom and scroll position; no
    // child widgets.
    virtual void RenderDisplayTo(TFrame& frame) = 0;
    // Raise / lower (not below 0) the paint-suspend count. ResumePainting
    // does not repaint. While the count is above 0 the view shows the frames
    // the engine presents instead of painting picture and background.
    virtual void SuspendPainting() = 0;
    virtual void ResumePainting() = 0;
    // Recompute the layout for the current picture and schedule a normal
    // repaint of the whole client area.
    virtual void RefreshDisplay() = 0;
    // Put frame on the client area at (0, 0), frame width by frame height
    // (device pixels), in the window's flush of this event-loop turn. The
    // frame stays valid and unchanged until the next call to the
    // engine, so the view may keep a pointer to it and repaint from it.
    virtual void PresentFrame(const TFrame& frame) = 0;
};

class ITransitionTimer {
public:
    virtual ~ITransitionTimer() = default;
    // Period in milliseconds (the engine asks for 1).
    virtual void SetInterval(int milliseconds) = 0;
    // Every period while enabled the timer calls TTransitionEngine::TransitionTick.
    virtual void SetEnabled(bool enabled) = 0;
};

class ITickCounter {
public:
    virtual ~ITickCounter() = default;
    // Milliseconds since some fixed moment, as unsigned 32 bits (it wraps).
    virtual std::uint32_t TickCount() = 0;
};

// The monotonic clock (std::chrono::steady_clock) in milliseconds, reduced
// to 32 bits.
class TSteadyTickCounter final : public ITickCounter {
public:
    std::uint32_t TickCount() override;
};

}  // namespace moravel
