#pragma once
// The transition engine's timer for a widget: one tick per refresh of the
// screen the widget's window stands on. Where the platform has frame
// callbacks (Wayland: QWindow::requestUpdate answers at the compositor's
// next frame) the ticks come from them, each in the window's UpdateRequest
// just before the window paints and flushes, so the frame a tick composes is
// the one buffer the window commits for that refresh. Elsewhere (X11: xcb's
// requestUpdate is a plain 5 ms timer) a precise timer wakes at the pacer's
// boundaries, and the window flushes the frame in the same event-loop turn.
#include "transitions/FramePacer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>

class QWidget;
class QWindow;

namespace moravel {

class TFrameClock final : public QObject, private IFrameWaker {
public:
    // `tick` runs at every refresh while the timer is enabled.
    TFrameClock(QWidget& widget, std::function<void()> tick);
    ~TFrameClock() override;
    TFrameClock(const TFrameClock&) = delete;
    TFrameClock& operator=(const TFrameClock&) = delete;

    ITransitionTimer& Timer() { return fTimer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WakeAt(std::int64_t due, TWakeBy by) override;
    void CancelWake() override;
    // The native window of the widget's top level, watched for its update
    // requests; null before the widget's window exists.
    QWindow* FollowWindow();
    void WakeByTimer(std::int64_t due);

    QWidget& fWidget;
    TSteadyMicroClock fClock;
    TPacedTimer fTimer;
    QTimer fWake;
    QPointer<QWindow> fWindow;
    // The platform answers requestUpdate at the display's frames.
    const bool fFrameSignals;
    bool fAwaitingFrame = false;
};

}  // namespace moravel
