// The main window's full display: the frameless window over the whole
// screen and back, and the window system's reports of the window's state
// that the switch (and the placement at the first exposure) waits for.
#include "SlideMain.h"

#include "widgets/ErrorReport.h"
#include "widgets/PictureView.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace moravel {

namespace {

const QString kFullDisplay = QStringLiteral("Full Display");
// The captions after a switch carry the shortcut in their text as well.
const QString kNormalDisplayCtrlD =
    QStringLiteral("Normal Display") + QString(13, QLatin1Char(' ')) + QStringLiteral("Ctrl+D");
const QString kFullDisplayCtrlD =
    kFullDisplay + QString(19, QLatin1Char(' ')) + QStringLiteral("Ctrl+D");

}  // namespace

void TfrmMoraSlideShow::SetFrameless(bool frameless)
{
    // setWindowFlags() would hide the window and show it again, and a window
    // shown anew without a window manager does not get the keyboard back.
    // The native window takes the new frame in place: it stays mapped, keeps
    // the keyboard and stays a drop target.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, frameless);
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle())
        window->setFlags(flags);
}

void TfrmMoraSlideShow::FullScreen1Click()
{
    // A switch still waiting for the compositor takes this one after it.
    if (fSwitchBusy) {
        fSwitchAgain = !fSwitchAgain;
        return;
    }
    const QString path = FileListBox1.SelectedPath();
    const bool entering = !windowFlags().testFlag(Qt::FramelessWindowHint);
    if (entering) {
        // x() and y() place the frame, width() and height() size the client
        // area; the client area's offset in the frame goes with them.
        SavedBounds = QRect(x(), y(), width(), height());
        fSavedFrame = QMargins(geometry().left() - x(), geometry().top() - y(), 0, 0);
        const QRect screenArea = screen() ? screen()->geometry() : geometry();
        SetFrameless(true);
        // Over the whole screen, in the state that shows no panel of the
        // desktop either. A compositor sizes a full-screen window itself.
        if (!StateFollowsLater())
            setGeometry(screenArea);
        setWindowState(Qt::WindowFullScreen);
    } else {
        SetFrameless(false);
        setWindowState(Qt::WindowNoState);
    }
    AfterWindowState(entering, [this, path, entering] {
        // The former bounds only once the window is out of the full-screen
        // state, which allows no larger geometry.
        if (!entering) {
            // The client area where it stood, so the frame comes back at
            // the saved place: a window manager has not yet put back the
            // frame it took from the full-screen window, and a move by the
            // frame would count it as none.
            setGeometry(QRect(SavedBounds.topLeft() + QPoint(fSavedFrame.left(), fSavedFrame.top()),
                              SavedBounds.size()));
        }
        // The same picture stays selected; the resize fitted it only when the
        // list has one, so the title picture is fitted here too.
        if (!path.isEmpty())
            FileListBox1.PointListAt(path);
        Image1->FitPicture();
        Image1->setFocus();
        FullScreen1->setText(entering ? kNormalDisplayCtrlD : kFullDisplayCtrlD);
    });
}

bool TfrmMoraSlideShow::StateFollowsLater()
{
    // A Wayland compositor answers a state request with a configure, and
    // until the client has acknowledged it the state before still binds
    // every commit: a full-screen window may be no larger than its output.
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

void TfrmMoraSlideShow::AfterWindowState(bool fullScreen, std::function<void()> then)
{
    if (!StateFollowsLater() || !windowHandle() || !isVisible() ||
        fReportedFullScreen == fullScreen) {
        then();
        return;
    }
    fSwitchBusy = true;
    fSwitchWantsFullScreen = fullScreen;
    fSwitchThen = std::move(then);
}

bool TfrmMoraSlideShow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != windowHandle())
        return QWidget::eventFilter(watched, event);
    // The first exposure: the frame is known by now.
    if (event->type() == QEvent::Expose && fPlaceAgain && windowHandle()->isExposed()) {
        fPlaceAgain = false;
        if (windowHandle()->frameMargins() != fPlacedFrame)
            PlaceOnItsScreen(true);
    }
    // The window system's report of the window's state (Qt sends it once the
    // compositor's configure is applied and acknowledged); the state set by
    // the program itself comes unprompted.
    if (event->type() == QEvent::WindowStateChange && event->spontaneous()) {
        fReportedFullScreen = windowHandle()->windowStates().testFlag(Qt::WindowFullScreen);
        if (fSwitchThen && fReportedFullScreen == fSwitchWantsFullScreen) {
            // From the message loop, past the whole configure.
            QMetaObject::invokeMethod(
                this,
                [this, then = std::exchange(fSwitchThen, nullptr)] {
                    RunReported(then);
                    fSwitchBusy = false;
                    if (std::exchange(fSwitchAgain, false))
                        RunReported([this] { FullScreen1Click(); });
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace moravel
