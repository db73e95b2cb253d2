/*
 * Runs a timed transition between two rendered pictures of a view. The caller takes a snapshot,
 * changes what the view shows and then plays, which renders the second picture and starts the
 * timer. Progress comes from elapsed time and not from the number of ticks, so late ticks skip
 * steps instead of lengthening the run. fSurface carries state from one tick to the next and is
 * told to forget it whenever CurrentFrame is replaced or drawn by other means. Stopping shrinks
 * the frames to 1 by 1, so they must be sized and rendered again before the next animation.
 */
#include "transitions/TransitionEngine.h"

#include "common/TransitionTypes.h"

#include <algorithm>
#include <chrono>

namespace moravel {

std::uint32_t TSteadyTickCounter::TickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, which wrap after about 49.7 days; compare two counts by unsigned
    // subtraction, not by order.
    return static_cast<std::uint32_t>(ms.count());
}

int PercentOfProgress(int progress)
{
    progress = std::clamp(progress, 0, 1024);
    const int num = progress * 100;
    int q = num / 1024;
    const int rem = num % 1024;
    // An exact half goes up only from an odd quotient: 640 gives 62 remainder 512 and stays 62,
    // while 896 gives 87 remainder 512 and becomes 88.
    if (rem > 512 || (rem == 512 && (q & 1) != 0))
        ++q;
    return q;
}

TTransitionEngine::TTransitionEngine(ITransitionHost& view, ITransitionTimer& timer,
                                     ITickCounter& ticks)
    : fView(view), fTimer(timer), fTicks(ticks)
{
    fTimer.SetInterval(1);
    fTimer.SetEnabled(false);
    // Only this engine writes its frames between ticks, so its region
    // effects may leave out what the previous tick copied already.
    fSurface.TrackRevealed = true;
}

TTransitionEngine::~TTransitionEngine()
{
    fTimer.SetEnabled(false);
}

void TTransitionEngine::ResizeFrames(int width, int height)
{
    // Must come before the sizing below, since a stop resizes the frames to 1 by 1. An idle engine
    // returns from it early, hence the separate ForgetRevealed().
    StopTransition();
    fSurface.ForgetRevealed();
    FrameWidth = std::max(width, 0);
    FrameHeight = std::max(height, 0);
    CurrentFrame.Resize(FrameWidth, FrameHeight);
    StartFrame.Resize(FrameWidth, FrameHeight);
    TargetFrame.Resize(FrameWidth, FrameHeight);
}

bool TTransitionEngine::FramesPrepared() const
{
    // All three, not only the start frame's height: after a stop the frames
    // are 1 by 1 and a frame one row high would otherwise pass.
    auto sized = [this](const TFrame& f) {
        return f.Width() == FrameWidth && f.Height() == FrameHeight;
    };
    return sized(StartFrame) && sized(TargetFrame) && sized(CurrentFrame);
}

void TTransitionEngine::StartTransition(bool repaintAtEnd)
{
    if (Code == ttNone)
        return;
    if (Running)
        fView.ResumePainting();  // release the hold of the running one before taking it again
    fSurface.ForgetRevealed();   // new frames, freshly rendered
    RepaintAtEnd = repaintAtEnd;
    Running = true;
    Progress = 0;
    PointsDrawn = 0;
    if ((FrameWidth >= 2 || FrameHeight >= 2) && FramesPrepared()) {
        fView.SuspendPainting();
        auto build = [this](std::vector<std::uint8_t*>& rows, TFrame& frame) {
            // The tables hold pointers into the frames' pixels, so they are rebuilt at each start
            // and cleared when a stop releases the frames.
            rows.resize(static_cast<std::size_t>(FrameHeight));
            for (int y = 0; y < FrameHeight; ++y)
                rows[static_cast<std::size_t>(y)] = frame.Row(y);
        };
        build(StartRows, StartFrame);
        build(TargetRows, TargetFrame);
        build(CurrentRows, CurrentFrame);
        // Read after the preparation, so that building the tables does not use up part of
        // Duration.
        StartTick = fTicks.TickCount();
        fTimer.SetEnabled(true);
        return;
    }
    Running = false;
    fTimer.SetEnabled(false);  // a restart that cannot animate must not leave the timer ticking
}

void TTransitionEngine::StopTransition()
{
    if (!Running || Code == ttNone)
        return;
    fTimer.SetEnabled(false);
    // Cleared before the calls to the view and the handler below, so a StopTransition() made from
    // inside them returns at once.
    Running = false;
    fSurface.ForgetRevealed();
    CurrentFrame.Resize(1, 1);
    StartFrame.Resize(1, 1);
    TargetFrame.Resize(1, 1);
    StartRows.clear();
    TargetRows.clear();
    CurrentRows.clear();
    // The hold goes first: while painting is suspended the view shows presented frames, not its
    // own picture.
    fView.ResumePainting();
    if (RepaintAtEnd)
        fView.RefreshDisplay();
    if (OnTransitionStop)
        OnTransitionStop(&fView);
}

TPixelFrames TTransitionEngine::PixelFrames() const
{
    TPixelFrames f;
    f.Current = CurrentRows.data();
    f.Start = StartRows.data();
    f.Target = TargetRows.data();
    f.Width = FrameWidth;
    f.Height = FrameHeight;
    return f;
}

void TTransitionEngine::ComposeFrame(int progress)
{
    if (!Running || CurrentRows.size() != static_cast<std::size_t>(FrameHeight) ||
        !FramesPrepared())
        return;
    switch (Code) {
    case ttCrossDissolve:
    case ttMoveLeftRight1:
    case ttMoveRightLeft1:
    case ttRandomPoints:
        fSurface.ForgetRevealed();  // these write the current frame their own way
        break;
    // Region effects keep the record of the previous tick, as they build on what is already in
    // CurrentFrame.
    default:
        break;
    }
    switch (Code) {
    case ttCrossDissolve:
        DrawCrossFade(PixelFrames(), progress);
        break;
    case ttMoveLeftRight1:
        DrawPushLeftToRight(PixelFrames(), progress);
        break;
    case ttMoveRightLeft1:
        DrawPushRightToLeft(PixelFrames(), progress);
        break;
    case ttRandomPoints:
        DrawRandomPoints(PixelFrames(), progress, PointsDrawn);
        break;
    default:
        DrawRegionEffect(Code, progress);
        break;
    }
}

void TTransitionEngine::DrawRegionEffect(std::uint8_t code, int progress)
{
    // The full copy removes whatever an effect had drawn, so the record of revealed areas no
    // longer holds.
    if (progress == 0) {
        CurrentFrame.CopyFrom(StartFrame);
        fSurface.ForgetRevealed();
        return;
    }
    const TEffect* effect = FindEffect(code);
    // A code without a drawing routine leaves CurrentFrame as it was.
    if (effect == nullptr || effect->Draw == nullptr)
        return;
    fSurface.Frame = &CurrentFrame;
    effect->Draw(
        fSurface, TargetFrame, TRect{0, 0, FrameWidth, FrameHeight}, PercentOfProgress(progress));
}

void TTransitionEngine::TransitionTick()
{
    if (!Running)
        return;
    if (OnTransitionStep) {
        OnTransitionStep(&fView, Progress);
        if (!Running)  // the handler ended it; the frames are gone
            return;
    }
    // Draws the value computed at the end of the previous tick; the first tick therefore shows
    // progress 0.
    ComposeFrame(Progress);
    fView.PresentFrame(CurrentFrame);
    // Checked again because the view may have stopped the transition while presenting.
    if (!Running)
        return;
    // Across a wrap, a start of 4294967290 and a count of 10 still give 16 ms.
    const std::uint32_t elapsed = fTicks.TickCount() - StartTick;  // wraps harmlessly
    const std::uint32_t duration = static_cast<std::uint32_t>(std::max(Duration, 1));
    if (elapsed >= duration) {
        if (RepaintAtEnd)
            fView.PresentFrame(TargetFrame);
        StopTransition();
    }
    // 250 ms of 1000 give 256. The 64-bit product matters from 4194304 ms on, where elapsed * 1024
    // no longer fits 32 bits.
    const std::uint64_t p = std::uint64_t{elapsed} * 1024u / duration;
    Progress = static_cast<std::int32_t>(std::min<std::uint64_t>(p, 1024));
}

void SnapshotForTransition(TTransitionEngine& engine)
{
    ITransitionHost& view = engine.View();
    const int w = view.ClientWidth();
    const int h = view.ClientHeight();
    if (w <= 0 || h <= 0)
        return;
    // Stops a running transition and sizes the frames before the rendering, which expects
    // StartFrame at its final size.
    engine.ResizeFrames(w, h);
    view.RenderDisplayTo(engine.StartFrame);
}

void PlayTransition(TTransitionEngine& engine, std::uint8_t code, std::int32_t duration)
{
    ITransitionHost& view = engine.View();
    if (view.ClientWidth() <= 0 || view.ClientHeight() <= 0)
        return;
    if (duration <= 0)
        duration = 1;
    // Has to precede the assignment of Code, because StopTransition() does nothing once Code is
    // ttNone.
    if (code == ttNone && engine.Running)
        engine
            .StopTransition();  // otherwise the running one would keep painting suspended for good
    engine.Code = code;
    engine.Duration = duration;
    // Rendering the target is only of use when a snapshot prepared the start
    // frame; without one the frames are 1 by 1 and nothing is animated.
    if (code != ttNone && engine.StartFrame.Width() == engine.FrameWidth &&
        engine.StartFrame.Height() == engine.FrameHeight) {
        // Resizing may move the pixels; StartTransition() below collects the row pointers afresh.
        engine.TargetFrame.Resize(engine.FrameWidth, engine.FrameHeight);
        view.RenderDisplayTo(engine.TargetFrame);
    }
    engine.StartTransition(true);
}

void TransitionHostResized(TTransitionEngine& engine)
{
    engine.StopTransition();
    // Needed besides the stop, which does not refresh when the engine is idle or RepaintAtEnd is
    // false.
    engine.View().RefreshDisplay();
}

}  // namespace moravel
