// The main window's commands: the popup menu as one table of its items with
// their shortcuts, icons and first states, the image list the icons come
// from, the table of keys that no menu shortcut takes, and the handlers of
// the commands that act on the view, the overlay and the program.
#include "SlideMain.h"

#include "widgets/ErrorReport.h"
#include "widgets/FileDrop.h"
#include "widgets/OverlayLabel.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"
#include "widgets/PictureView.h"
#include "widgets/SavePictureDialog.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <iterator>

namespace moravel {

namespace {

// Where a key of the table may come from: the numeric pad only (its plus
// and minus), the main keyboard only (full stop and slash; the pad's decimal
// and divide keys are other keys), or either (the pad's navigation keys
// with Num Lock off are the same keys as the dedicated ones).
enum class TKeyPlace { Either, MainKeyboard, Keypad };

// The key table: keys without Ctrl (Shift and Alt are ignored), sorted by
// key code. Esc is handled apart: it ends the program at once.
struct TKeyBinding {
    int key;
    TKeyPlace place;
    void (TfrmMoraSlideShow::*action)();
};

constexpr TKeyBinding kPlainKeys[] = {
    {Qt::Key_Plus, TKeyPlace::Keypad, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_Minus, TKeyPlace::Keypad, &TfrmMoraSlideShow::StepPrevious},
    // The full-stop and slash keys, also when Shift turns them into > and ?.
    {Qt::Key_Period, TKeyPlace::MainKeyboard, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_Slash, TKeyPlace::MainKeyboard, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_Greater, TKeyPlace::MainKeyboard, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_Question, TKeyPlace::MainKeyboard, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_Z, TKeyPlace::Either, &TfrmMoraSlideShow::ZoomIn},
    {Qt::Key_Home, TKeyPlace::Either, &TfrmMoraSlideShow::StepFirst},
    {Qt::Key_End, TKeyPlace::Either, &TfrmMoraSlideShow::StepLast},
    {Qt::Key_PageUp, TKeyPlace::Either, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_PageDown, TKeyPlace::Either, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_F1, TKeyPlace::Either, &TfrmMoraSlideShow::Help1Click},
    {Qt::Key_F5, TKeyPlace::Either, &TfrmMoraSlideShow::OpenPicture},
    {Qt::Key_F10, TKeyPlace::Either, &TfrmMoraSlideShow::ToggleAutoAdvance},
};

constexpr bool KeysSorted()
{
    for (std::size_t i = 1; i < std::size(kPlainKeys); ++i)
        if (kPlainKeys[i - 1].key >= kPlainKeys[i].key)
            return false;
    return true;
}
static_assert(KeysSorted(), "kPlainKeys must stay sorted by key");

constexpr bool KeyPlaceMatches(TKeyPlace place, bool keypad)
{
    switch (place) {
    case TKeyPlace::MainKeyboard:
        return !keypad;
    case TKeyPlace::Keypad:
        return keypad;
    case TKeyPlace::Either:
        break;
    }
    return true;
}

// The popup menu, top to bottom; an entry without a caption is a separator.
struct TMenuEntry {
    const char* caption;
    QAction* TfrmMoraSlideShow::*item;
    int shortcut;  // combined key and modifiers, 0 for none
    int icon;      // index into the image list, -1 for none
    bool enabled;
    void (TfrmMoraSlideShow::*run)();
};

constexpr int Ctrl(Qt::Key key)
{
    return (Qt::CTRL | key).toCombined();
}

using M = TfrmMoraSlideShow;
constexpr TMenuEntry kPopupMenu1[] = {
    {"Open File...", &M::Open1, Ctrl(Qt::Key_F), 0, true, &M::OpenPicture},
    {"Save As...", &M::SaveAs1, Ctrl(Qt::Key_S), 22, false, &M::SavePictureAs},
    {nullptr, nullptr, 0, -1, true, nullptr},
    {"Rotate Clockwise",
     &M::RotateClockwise1,
     Ctrl(Qt::Key_R),
     12,
     true,
     &M::RotateClockwise1Click},
    {"Rotate CounterCW",
     &M::RotateCounterclockwise1,
     Ctrl(Qt::Key_E),
     13,
     true,
     &M::RotateCounterclockwise1Click},
    {"Actual Size", &M::ActualSize1, Ctrl(Qt::Key_A), 15, true, &M::ActualSize1Click},
    {"Best Fit", &M::BestFit1, Ctrl(Qt::Key_B), 14, true, &M::BestFit1Click},
    {nullptr, nullptr, 0, -1, true, nullptr},
    {"Start Slideshow", &M::Auto1, Ctrl(Qt::Key_W), 6, true, &M::Auto1Click},
    {nullptr, nullptr, 0, -1, true, nullptr},
    {"Show EXIF Info", &M::ShowEXIF1, Ctrl(Qt::Key_I), 21, true, &M::ShowEXIF1Click},
    {"Full Display", &M::FullScreen1, Ctrl(Qt::Key_D), 18, true, &M::FullScreen1Click},
    {nullptr, nullptr, 0, -1, true, nullptr},
    {"Options", &M::Settings1, Ctrl(Qt::Key_O), 4, true, &M::Settings1Click},
    {nullptr, nullptr, 0, -1, true, nullptr},
    {"Help", &M::Help1, Qt::Key_F1, 10, true, &M::Help1Click},
    {"About", &M::About1, 0, -1, true, &M::About1Click},
    {nullptr, nullptr, 0, -1, true, nullptr},
    {"Exit (ESC)", &M::Exit1, 0, -1, true, &M::Exit1Click},
};

// The menu's image list: the icon at each index the menu uses, drawn from
// the style's standard icons.
struct TImageListEntry {
    int index;
    QStyle::StandardPixmap pixmap;
};

constexpr TImageListEntry kImageList1[] = {
    {0, QStyle::SP_DialogOpenButton},        // Open File...
    {4, QStyle::SP_FileDialogDetailedView},  // Options
    {6, QStyle::SP_MediaPlay},               // Start Slideshow
    {8, QStyle::SP_MediaStop},               // Stop Slideshow
    {10, QStyle::SP_DialogHelpButton},       // Help
    {12, QStyle::SP_BrowserReload},          // Rotate Clockwise
    {13, QStyle::SP_ArrowBack},              // Rotate CounterCW
    {14, QStyle::SP_TitleBarMaxButton},      // Best Fit
    {15, QStyle::SP_TitleBarNormalButton},   // Actual Size
    {18, QStyle::SP_DesktopIcon},            // Full Display
    {21, QStyle::SP_FileDialogInfoView},     // Show EXIF Info
    {22, QStyle::SP_DialogSaveButton},       // Save As...
};

constexpr bool ImageListSorted()
{
    for (std::size_t i = 1; i < std::size(kImageList1); ++i)
        if (kImageList1[i - 1].index >= kImageList1[i].index)
            return false;
    return true;
}
static_assert(ImageListSorted(), "kImageList1 must stay sorted by index");

// A standard icon looked up when it is first drawn: the style's icon lookup
// costs milliseconds per icon, which the start-up does not wait for.
class TStandardIconEngine final : public QIconEngine {
public:
    explicit TStandardIconEngine(QStyle::StandardPixmap pixmap) : fPixmap(pixmap) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new TStandardIconEngine(fPixmap); }
    QString key() const override { return QStringLiteral("TStandardIconEngine"); }

private:
    const QIcon& Icon()
    {
        if (fIcon.isNull())
            fIcon = QApplication::style()->standardIcon(fPixmap);
        return fIcon;
    }
    QStyle::StandardPixmap fPixmap;
    QIcon fIcon;
};

QIcon ImageListIcon(int index)
{
    const auto* end = std::end(kImageList1);
    const auto* found = std::lower_bound(
        std::begin(kImageList1), end, index, [](const TImageListEntry& entry, int wanted) {
            return entry.index < wanted;
        });
    if (found == end || found->index != index)
        return {};
    return QIcon(new TStandardIconEngine(found->pixmap));
}

const char* const kImageIndexProperty = "ImageIndex";
const QString kShowExif = QStringLiteral("Show EXIF Info");
const QString kHideExif = QStringLiteral("Hide EXIF Info");
const QString kStartSlideshow = QStringLiteral("Start Slideshow");
const QString kStopSlideshow = QStringLiteral("Stop Slideshow");

}  // namespace

int ImageIndex(const QAction* action)
{
    bool ok = false;
    const int index = action->property(kImageIndexProperty).toInt(&ok);
    return ok ? index : -1;
}

void SetImageIndex(QAction* action, int index)
{
    action->setProperty(kImageIndexProperty, index);
    action->setIcon(ImageListIcon(index));
}

void TfrmMoraSlideShow::BuildMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setSeparatorsCollapsible(true);
    for (const TMenuEntry& entry : kPopupMenu1) {
        if (!entry.caption) {
            PopupMenu1->addSeparator();
            continue;
        }
        auto* action = new QAction(QString::fromLatin1(entry.caption), Panel1);
        action->setShortcut(QKeySequence(entry.shortcut));
        // Shortcuts work while the keyboard focus is inside the panel.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setShortcutVisibleInContextMenu(true);
        action->setEnabled(entry.enabled);
        if (entry.icon >= 0)
            SetImageIndex(action, entry.icon);
        Panel1->addAction(action);
        PopupMenu1->addAction(action);
        const auto run = entry.run;
        connect(action, &QAction::triggered, this, [this, run] {
            RunReported([this, run] { (this->*run)(); });
        });
        this->*entry.item = action;
    }

    Panel1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(Panel1->mapToGlobal(pos));
    });
}

void TfrmMoraSlideShow::SetSlideShowItem(bool running)
{
    Auto1->setText(running ? kStopSlideshow : kStartSlideshow);
    SetImageIndex(Auto1, running ? 8 : 6);
}

void TfrmMoraSlideShow::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier) {
        if (key == Qt::Key_Z)
            ZoomOut();
        return;
    }
    if (key == Qt::Key_Escape) {
        // Ends the program at once; the close handling does not run.
        QCoreApplication::exit(0);
        return;
    }
    const bool keypad = modifiers & Qt::KeypadModifier;
    const auto* end = std::end(kPlainKeys);
    const auto* found =
        std::lower_bound(std::begin(kPlainKeys), end, key, [](const TKeyBinding& b, int wanted) {
            return b.key < wanted;
        });
    if (found != end && found->key == key && KeyPlaceMatches(found->place, keypad))
        (this->*found->action)();
}

void TfrmMoraSlideShow::keyPressEvent(QKeyEvent* event)
{
    RunReported([&] { FormKeyDown(event->key(), event->modifiers()); });
    QWidget::keyPressEvent(event);
}

void TfrmMoraSlideShow::ShowEXIF1Click()
{
    if (!lblEXIF->isHidden()) {
        lblEXIF->hide();
        ShowEXIF1->setText(kShowExif);
    } else {
        lblEXIF->show();
        lblEXIF->raise();
        ShowEXIF1->setText(kHideExif);
    }
}

void TfrmMoraSlideShow::Help1Click()
{
    if (ShowHelp)
        ShowHelp();
}

void TfrmMoraSlideShow::About1Click()
{
    if (ShowAbout)
        ShowAbout();
}

void TfrmMoraSlideShow::Exit1Click()
{
    // The close handling stops the slide show; closing the last window ends
    // the program.
    close();
}

void TfrmMoraSlideShow::ActualSize1Click()
{
    Image1->SetZoomPercent(100);
}

void TfrmMoraSlideShow::BestFit1Click()
{
    Image1->FitPicture();
}

void TfrmMoraSlideShow::RotateClockwise1Click()
{
    Image1->Proc().RotatePicture(270);
    Image1->FitPicture();
}

void TfrmMoraSlideShow::RotateCounterclockwise1Click()
{
    Image1->Proc().RotatePicture(90);
    Image1->FitPicture();
}

void TfrmMoraSlideShow::ZoomIn()
{
    Image1->SetZoomPercent(Image1->ZoomPercent() + 10);
}

void TfrmMoraSlideShow::ZoomOut()
{
    Image1->SetZoomPercent(Image1->ZoomPercent() - 10);
}

void TfrmMoraSlideShow::SavePictureAs()
{
    // Made at the first Save As, not at start-up; kept for the run after.
    if (!SaveDialog1)
        SaveDialog1 = std::make_unique<TSavePictureDialog>();
    SaveDialog1->SetFileName(DefaultSaveName(CurrentFileName));
    SaveDialog1->SetAttachedPictureIO(&Image1->IO());
    if (!ExecuteSaveDialog1 || !ExecuteSaveDialog1())
        return;
    // The hourglass for the save; the arrow again however it ends, before an
    // error reaches the report.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestoreCursor {
        ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    Image1->IO().SavePictureFile(SaveDialog1->FileName());
}

void TfrmMoraSlideShow::OpenPicture()
{
    fSession->OpenPicture(OpenDialog1);
}

void TfrmMoraSlideShow::StepNext()
{
    fSession->StepNext();
}

void TfrmMoraSlideShow::StepPrevious()
{
    fSession->StepPrevious();
}

void TfrmMoraSlideShow::StepFirst()
{
    fSession->StepFirst();
}

void TfrmMoraSlideShow::StepLast()
{
    fSession->StepLast();
}

void TfrmMoraSlideShow::HandleFileDrop(const QStringList& paths)
{
    fSession->HandleFileDrop(paths);
}

void TfrmMoraSlideShow::Timer1Timer()
{
    fSession->Timer1Timer();
}

void TfrmMoraSlideShow::Auto1Click()
{
    fSession->Auto1Click(OpenDialog1);
}

void TfrmMoraSlideShow::ToggleAutoAdvance()
{
    fSession->ToggleAutoAdvance();
}

}  // namespace moravel
