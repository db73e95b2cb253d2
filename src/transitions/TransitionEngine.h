#pragma once
// The transition engine of the picture view: it animates the change from the
// old display (StartFrame) to the new one (TargetFrame) by one of nine
// effects, composing each frame in CurrentFrame on a 1 ms timer and
// presenting it on the view while the view's own painting is suspended.
#include "transitions/Frame.h"
#include "transitions/PixelEffects.h"
#include "transitions/RegionTransitions.h"
#include "transitions/TransitionHost.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace moravel {

// Sender is the view that owns the engine.
using TNotifyEvent = std::function<void(ITransitionHost* Sender)>;
// step is the Progress of the frame about to be drawn, 0 .. 1023.
using TTransitionStepEvent = std::function<void(ITransitionHost* Sender, int step)>;

class TTransitionEngine {
public:
    // The view, timer and tick counter must outlive the engine. The timer is
    // set to a 1 ms period and disabled.
    TTransitionEngine(ITransitionHost& view, ITransitionTimer& timer, ITickCounter& ticks);
    // Frees the frames and disables the timer; neither stops the transition
    // formally nor repaints.
    ~TTransitionEngine();
    TTransitionEngine(const TTransitionEngine&) = delete;
    TTransitionEngine& operator=(const TTransitionEngine&) = delete;

    // Stops a running transition, then sizes the three frames (contents
    // undefined until rendered).
    void ResizeFrames(int width, int height);
    // Starts animating Code over Duration from the prepared frames; does
    // nothing for code 0 and animates nothing unless the frames have the size
    // of the last ResizeFrames and are at least 2 pixels wide or high.
    void StartTransition(bool repaintAtEnd);
    // Ends a running transition: timer off, frames released, painting
    // resumed, the view refreshed when RepaintAtEnd, OnTransitionStop called.
    void StopTransition();
    // One timer tick: report the step, compose and present the frame for
    // Progress, and at the end present TargetFrame and stop; then take the
    // next Progress from the clock.
    void TransitionTick();
    // Region effects: progress 0 copies StartFrame; otherwise the effect's
    // routine draws for the percent of progress.
    void DrawRegionEffect(std::uint8_t code, int progress);
    // Composes CurrentFrame for progress by the effect of Code (what a tick
    // draws before presenting). Only while Running.
    void ComposeFrame(int progress);

    ITransitionHost& View() const { return fView; }

    // Fields, public as the view, the tools and the tests read them.
    TFrame StartFrame, TargetFrame, CurrentFrame;
    std::vector<std::uint8_t*> StartRows, TargetRows, CurrentRows;  // top row first
    std::int32_t FrameWidth = 0;
    std::int32_t FrameHeight = 0;
    bool Running = false;
    std::int32_t Progress = 0;     // progress of the next frame, 0 .. 1024
    std::int32_t PointsDrawn = 0;  // points per row drawn so far by random points
    std::uint8_t Code = 0;
    std::int32_t Duration = 1000;  // ms, at least 1
    std::uint32_t StartTick = 0;
    bool RepaintAtEnd = false;
    TNotifyEvent OnTransitionStop;
    TTransitionStepEvent OnTransitionStep;

private:
    TPixelFrames PixelFrames() const;
    bool FramesPrepared() const;

    ITransitionHost& fView;
    ITransitionTimer& fTimer;
    ITickCounter& fTicks;
    TFrameSurface fSurface;
};

// progress * 100 / 1024 rounded to the nearest integer, halves to even
// (128 gives 12, 384 gives 38).
int PercentOfProgress(int progress);

// The view's operations, over the engine's host.
//
// SnapshotForTransition: unless the client area is empty, sizes the frames
// to it (stopping a running transition, without its final copy) and renders
// the current display into StartFrame.
void SnapshotForTransition(TTransitionEngine& engine);
// PlayTransition: unless the client area is empty, sets Code and Duration (0
// or less becomes 1), renders the current display into TargetFrame and starts
// the transition with the final repaint. Returns at once.
void PlayTransition(TTransitionEngine& engine, std::uint8_t code, std::int32_t duration);
// A size change of the view's window that its own RefreshDisplay did not
// cause: stops a running transition and refreshes the view.
void TransitionHostResized(TTransitionEngine& engine);

}  // namespace moravel
