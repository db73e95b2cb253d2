#include "widgets/FrameClock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace moravel {

namespace {

// Platforms whose requestUpdate is answered at the compositor's frames.
bool PlatformHasFrameSignals()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Without a frame signal this long after the due time (a compositor that
// stopped sending frames, a window it no longer shows) the timer ticks by
// the clock, so the transition still ends at its duration. As long as Qt
// waits before it takes such a window for hidden: a compositor that is only
// slow still paces every frame.
constexpr std::int64_t kFrameSignalGraceMicroseconds = 100'000;

}  // namespace

TFrameClock::TFrameClock(QWidget& widget, std::function<void()> tick)
    : fWidget(widget), fTimer(fClock, *this), fFrameSignals(PlatformHasFrameSignals())
{
    fTimer.OnTick = std::move(tick);
    fWake.setSingleShot(true);
    fWake.setTimerType(Qt::PreciseTimer);
    connect(&fWake, &QTimer::timeout, this, [this] {
        fAwaitingFrame = false;
        fTimer.Fire(false);
    });
}

TFrameClock::~TFrameClock()
{
    if (fWindow)
        fWindow->removeEventFilter(this);
}

QWindow* TFrameClock::FollowWindow()
{
    QWindow* window = fWidget.window()->windowHandle();
    if (window != fWindow) {
        if (fWindow)
            fWindow->removeEventFilter(this);
        fWindow = window;
        if (window)
            window->installEventFilter(this);
    }
    return window;
}

void TFrameClock::WakeAt(std::int64_t due, TWakeBy by)
{
    QWindow* window = FollowWindow();
    // Read at every wake-up: the window may have moved to another screen.
    const QScreen* screen = window ? window->screen() : fWidget.screen();
    fTimer.Pacer().SetRefreshRate(screen ? screen->refreshRate() : 0.0);
    if (by == TWakeBy::Display && fFrameSignals && window && window->isExposed()) {
        fAwaitingFrame = true;
        window->requestUpdate();
        WakeByTimer(due + kFrameSignalGraceMicroseconds);
        return;
    }
    // An unexposed window gets no frame signals.
    fAwaitingFrame = false;
    WakeByTimer(due);
}

void TFrameClock::WakeByTimer(std::int64_t due)
{
    // Rounded up to whole milliseconds: waking before the boundary would
    // tick twice in one refresh.
    const std::int64_t wait = std::max<std::int64_t>(0, due - fClock.NowMicroseconds());
    fWake.start(static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, 1000)));
}

void TFrameClock::CancelWake()
{
    fAwaitingFrame = false;
    fWake.stop();
}

bool TFrameClock::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest && watched == fWindow && fAwaitingFrame) {
        fAwaitingFrame = false;
        fWake.stop();
        fTimer.Fire(true);
    }
    // The window goes on to paint and flush what the tick presented.
    return false;
}

}  // namespace moravel
