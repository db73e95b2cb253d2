#include "SlideMain.h"

#include "common/Random.h"
#include "common/ScopeExit.h"
#include "common/TransitionTypes.h"
#include "core/PictureCache.h"
#include "exif/ExifReader.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"
#include "options/SlideSettings.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "widgets/ColorButton.h"
#include "widgets/ErrorReport.h"
#include "widgets/FileDrop.h"
#include "widgets/OverlayLabel.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"
#include "widgets/PictureView.h"
#include "widgets/SavePictureDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <utility>

// The resources live in a static library, so they must be registered by hand
// (outside any namespace).
static void InitViewerResources()
{
    Q_INIT_RESOURCE(moravel);
}

namespace moravel {

namespace {

const QString kWebAddress = QStringLiteral("www.tarnwick.example");
const QString kUnsupported = QStringLiteral("Unsupported image file, or not an image!");
const QString kOneFileOnly = QStringLiteral("You can drop only one image file at a time!");
const QString kOpenFilter = QStringLiteral("*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*"
                                           ".emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd");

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
const QString kNoExifData = QStringLiteral("No EXIF data");
const QString kStartSlideshow = QStringLiteral("Start Slideshow");
const QString kStopSlideshow = QStringLiteral("Stop Slideshow");
const QString kShowExif = QStringLiteral("Show EXIF Info");
const QString kHideExif = QStringLiteral("Hide EXIF Info");
const QString kFullDisplay = QStringLiteral("Full Display");
// The captions after a switch carry the shortcut in their text as well.
const QString kNormalDisplayCtrlD =
    QStringLiteral("Normal Display") + QString(13, QLatin1Char(' ')) + QStringLiteral("Ctrl+D");
const QString kFullDisplayCtrlD =
    kFullDisplay + QString(19, QLatin1Char(' ')) + QStringLiteral("Ctrl+D");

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

QString ExifOverlayText(const QString& path)
{
    // A fresh container for every picture, freed on every way out.
    TMetadataFile file(255);
    if (file.ReadMetadata(FileNameBytes(path).toStdString()) && file.ExifFound() &&
        file.ExifReader())
        return QString::fromUtf8(file.ExifReader()->OverlaySummary());
    return kNoExifData;
}

QString TitlePrefix()
{
    const QString six(6, QLatin1Char(' '));
    return QStringLiteral("Moravel from Tarnwick Software") + six + kWebAddress + six;
}

QString PictureTitle(const QString& fileName, int index, int count, bool slideShow)
{
    return TitlePrefix() + fileName + QStringLiteral("  (") + QString::number(index) +
           QLatin1Char('/') + QString::number(count) +
           (slideShow ? QStringLiteral(") Slideshow") : QStringLiteral(")"));
}

// The random choice follows the Options list's effects, "Cross Fade" to
// "Pixelization": r picks the list's item r + 1.
int RandomTransitionCode(unsigned r)
{
    if (r >= static_cast<unsigned>(TfrmSettings::kTransitionCount - 2))
        return -1;
    const auto code = TfrmSettings::TransitionCode(static_cast<int>(r) + 1);
    return code ? *code : -1;
}

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Choose a picture"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // One entry named by the pattern text, which also filters the listing;
    // the entry shows that name alone, without Qt's pattern list after it.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    QString patterns = kOpenFilter;
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    dialog->setNameFilter(kOpenFilter + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    return dialog;
}

QByteArray TfrmMoraSlideShow::TitlePictureData()
{
    InitViewerResources();
    QFile file(QStringLiteral(":/moravel/title.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TfrmMoraSlideShow::TfrmMoraSlideShow(QStringList arguments, QWidget* parent)
    : QWidget(parent),
      fArguments(std::move(arguments)),
      fCache(std::make_unique<TPictureCache>(kPrefetchBudgetBytes, ExifOverlayText))
{
    // The command line's picture decodes on the worker while the window is
    // made; the start-up sequence then takes it from there. Made absolute
    // now: reading its folder later changes the working directory.
    if (!fArguments.isEmpty() && HasDecoderFor(fArguments.first()))
        fCache->Prefetch({QDir::current().absoluteFilePath(fArguments.first())}, {}, true);
    InitViewerResources();
    setWindowTitle(QStringLiteral("Moravel by Tarnwick Software") + QString(17, QLatin1Char(' ')) +
                   kWebAddress);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    resize(1114, 944);

    Panel1 = new TDropPanel(this);
    Panel1->setPalette(black);
    Panel1->setAutoFillBackground(true);
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(Panel1);

    Image1 = new TPictureView(Panel1);
    Image1->SetBackground(Qt::black);
    Image1->IO().SetPictureCache(fCache.get());
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(Image1);
    connect(Image1, &TPictureView::ImageChange, this, [this] { Image1ImageChange(); });
    connect(Image1, &TPictureView::ViewChange, this, [this] { Image1ViewChange(); });

    lblEXIF = new TOverlayLabel(Image1);
    lblEXIF->setObjectName(QStringLiteral("lblEXIF"));
    lblEXIF->move(6, 6);
    fOverlayFont.font = QFont(QStringLiteral("MS Sans Serif"));
    fOverlayFont.font.setPixelSize(13);
    fOverlayFont.color = clWhite;
    lblEXIF->setFont(fOverlayFont.font);
    lblEXIF->SetFontColor(Qt::white);
    lblEXIF->SetColor(Qt::black);
    lblEXIF->SetTransparent(false);
    lblEXIF->hide();

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(4000);
    // Qt does not fire a timer again while its handler runs (an error report
    // waiting in its message box), so ticks never nest.
    connect(Timer1, &QTimer::timeout, this, [this] { RunReported([this] { Timer1Timer(); }); });

    OpenDialog1 = [this] {
        const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(this);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return QString();
        // The dialog spells names that are not UTF-8 with U+FFFD.
        return PathFromQtSpelling(dialog->selectedFiles().first());
    };

    ExecuteSaveDialog1 = [this] { return SaveDialog1->Execute(this); };

    BuildMenu();
    FormCreate();

    // The Options dialog comes right after the main window: it loads the
    // stored settings and applies them to this window.
    frmSettings = new TfrmSettings(*this, this);
    ShowSettings = [this] { frmSettings->exec(); };
    ShowHelp = [this] { HelpLauncher1.ShowContents(); };
}

TfrmMoraSlideShow::~TfrmMoraSlideShow() = default;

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

void TfrmMoraSlideShow::FormCreate()
{
    FirstShown = 0;
    connect(Panel1, &TDropPanel::FilesDropped, this, [this](const QStringList& paths) {
        RunReported([&] { HandleFileDrop(paths); });
    });
    CurrentTransition = 0;
    TransitionDuration = 200;
}

void TfrmMoraSlideShow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (fShownOnce)
        return;
    fShownOnce = true;
    fCache->SetViewSize(Image1->size());
    fCache->SetAutoRotate(frmSettings->AutoRotate());
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Run the start-up sequence from the message loop, once the window is up,
    // so its message boxes stand over a shown window.
    QTimer::singleShot(0, this, [this] { RunReported([this] { FormShow(); }); });
}

void TfrmMoraSlideShow::TurnByOrientation()
{
    if (!frmSettings->AutoRotate())
        return;
    if (const int angle = UprightAngle(Image1->IO().ExifOrientation()))
        Image1->Proc().RotatePicture(angle);
}

void TfrmMoraSlideShow::FormShow()
{
    if (!fArguments.isEmpty()) {
        const TScopeExit prefetch([this] { PrefetchNeighbours(); });
        try {
            FileListBox1.PointListAt(fArguments.first());
            Image1->SetAutoFit(true);
            Image1->IO().LoadPictureFile(FileListBox1.SelectedPath());
            TurnByOrientation();
            Image1->SetAutoFit(frmSettings->AutoFit());
            raise();
            activateWindow();
            Image1->setFocus();
            FirstShown = 1;
        } catch (const EInvalidGraphic&) {
            FirstShown = 1;
            ShowMessage(kUnsupported);
        } catch (...) {
            FirstShown = 1;
            throw;
        }
    } else if (FirstShown == 0) {
        ShowTitlePicture();
    }
    Image1->setFocus();
    HelpFile = ManualPath(QCoreApplication::applicationDirPath());
    HelpLauncher1.Helpfile = HelpFile;
}

void TfrmMoraSlideShow::ShowTitlePicture()
{
    Image1->ClearPicture();
    std::exception_ptr failure;
    try {
        QBuffer stream;
        stream.setData(TitlePictureData());
        stream.open(QIODevice::ReadOnly);
        Image1->SetAutoFit(false);
        Image1->SnapshotForTransition();
        Image1->IO().LoadJpegStream(stream);
        Image1->PlayTransition(ttRandomPoints, 1600);
    } catch (...) {
        failure = std::current_exception();
    }
    // The hint goes into the picture itself, so it scales with the zoom.
    Image1->PictureCanvas([](QPainter& canvas) {
        QFont font(QStringLiteral("Times New Roman"));
        font.setPixelSize(32);
        canvas.setFont(font);
        canvas.setPen(Qt::white);
        canvas.setBackgroundMode(Qt::TransparentMode);
        const QString hint = QStringLiteral("RIGHT click your mouse for the menu.");
        const QFontMetrics metrics(font);
        const int x = (canvas.device()->width() - metrics.horizontalAdvance(hint)) / 2;
        canvas.drawText(x, 230 + metrics.ascent(), hint);
    });
    FirstShown = 1;
    Image1->SetAutoFit(frmSettings->AutoFit());
    if (failure)
        std::rethrow_exception(failure);
}

void TfrmMoraSlideShow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TfrmMoraSlideShow::FormResize()
{
    if (FileListBox1.SelectedPath() > QStringLiteral(" "))
        Image1->FitPicture();
}

void TfrmMoraSlideShow::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TfrmMoraSlideShow::FormClose()
{
    Timer1->stop();
}

void TfrmMoraSlideShow::OpenPicture()
{
    Timer1->stop();
    const QString path = OpenDialog1 ? OpenDialog1() : QString();
    if (path.isEmpty())
        return;
    FileListBox1.PointListAt(path);
    ShowPicture(FileListBox1.SelectedPath());
}

void TfrmMoraSlideShow::StepNext()
{
    if (FileListBox1.StepNext(frmSettings->AutoLoop()))
        ShowPicture(FileListBox1.SelectedPath());
}

void TfrmMoraSlideShow::StepPrevious()
{
    if (FileListBox1.StepPrevious(frmSettings->AutoLoop()))
        ShowPicture(FileListBox1.SelectedPath());
}

void TfrmMoraSlideShow::StepFirst()
{
    if (FileListBox1.StepFirst())
        ShowPicture(FileListBox1.SelectedPath());
}

void TfrmMoraSlideShow::StepLast()
{
    if (FileListBox1.StepLast())
        ShowPicture(FileListBox1.SelectedPath());
}

void TfrmMoraSlideShow::HandleFileDrop(const QStringList& paths)
{
    if (paths.size() >= 2) {
        ShowMessage(kOneFileOnly);
        return;
    }
    if (paths.isEmpty())
        return;
    try {
        FileListBox1.PointListAt(paths.first());
        ShowPicture(FileListBox1.SelectedPath());
        raise();
        activateWindow();
        Image1->setFocus();
    } catch (const EInvalidGraphic&) {
        ShowMessage(kUnsupported);
    }
}

void TfrmMoraSlideShow::ShowPicture(const QString& path)
{
    // Whatever happens to this picture, the next ones get ready.
    const TScopeExit prefetch([this] { PrefetchNeighbours(); });
    Image1->SetAutoFit(true);
    Image1->SnapshotForTransition();
    Image1->IO().LoadPictureFile(path);
    TurnByOrientation();
    const int count = frmSettings->TransitionCount();
    if (frmSettings->TransitionIndex() == count - 1) {
        const int code =
            RandomTransitionCode(Random(static_cast<std::uint32_t>(std::max(0, count - 2))));
        if (code >= 0)
            CurrentTransition = static_cast<std::uint8_t>(code);
    }
    Image1->PlayTransition(CurrentTransition, TransitionDuration);
    Image1->SetAutoFit(false);
}

void TfrmMoraSlideShow::PrefetchNeighbours() noexcept
{
    // A prefetch is never worth an error of its own: whatever fails here
    // fails again, and is reported, when the picture is shown.
    try {
        RequestNeighbours();
    } catch (...) {
    }
}

void TfrmMoraSlideShow::RequestNeighbours()
{
    // What Page Down, Page Up and the next tick of the slide show would show.
    const int count = FileListBox1.PictureCount();
    const int shown = FileListBox1.SelectedIndex();
    QStringList fetch;
    if (shown >= 0) {
        const bool loop = frmSettings->AutoLoop();
        const int next = shown + 1 < count ? shown + 1 : loop ? 0 : -1;
        const int previous = shown > 0 ? shown - 1 : loop ? count - 1 : -1;
        for (const int i : {next, previous}) {
            const QString path = FileListBox1.PathAt(i);
            if (i != shown && HasDecoderFor(path) && !fetch.contains(path))
                fetch << path;
        }
    }
    fCache->SetViewSize(Image1->size());
    fCache->SetAutoRotate(frmSettings->AutoRotate());
    fCache->Prefetch(fetch, {FileListBox1.SelectedPath()});
}

void TfrmMoraSlideShow::Image1ImageChange()
{
    // A load names the picture by the list's selection; a turn of the
    // picture, or a refresh of the title, keeps what the load named.
    if (Image1->IO().LoadCount() != fTitledLoad) {
        fTitledLoad = Image1->IO().LoadCount();
        fShownPath = FileListBox1.SelectedPath();
        fShownIndex = FileListBox1.SelectedIndex() + 1;
        fShownCount = FileListBox1.PictureCount();
    }
    CurrentFileName = fShownPath.isEmpty()
                          ? QString()
                          : fShownPath.mid(fShownPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (FirstShown != 0)
        SaveAs1->setEnabled(true);
    setWindowTitle(PictureTitle(
        DisplayFileName(CurrentFileName), fShownIndex, fShownCount, Timer1->isActive()));
    RefreshExifOverlay(fShownPath);
}

void TfrmMoraSlideShow::Timer1Timer()
{
    if (FileListBox1.StepNext(frmSettings->AutoLoop())) {
        ShowPicture(FileListBox1.SelectedPath());
        return;
    }
    // The end of the list without looping (or an empty list): the show
    // ends; the title keeps its mark until the next picture change.
    Timer1->stop();
    ShowSlideShowItem(false);
}

void TfrmMoraSlideShow::ShowSlideShowItem(bool running)
{
    Auto1->setText(running ? kStopSlideshow : kStartSlideshow);
    SetImageIndex(Auto1, running ? 8 : 6);
}

void TfrmMoraSlideShow::Auto1Click()
{
    if (Timer1->isActive()) {
        Timer1->stop();
        SetImageIndex(Auto1, 6);
    } else if (FileListBox1.SelectedPath() > QStringLiteral(" ")) {
        // The first advance comes one interval from now.
        Timer1->start();
    } else {
        const QString path = OpenDialog1 ? OpenDialog1() : QString();
        if (!path.isEmpty()) {
            FileListBox1.PointListAt(path);
            ShowPicture(FileListBox1.SelectedPath());
            Timer1->start();
        }
    }
    Image1ImageChange();
    ShowSlideShowItem(Timer1->isActive());
}

void TfrmMoraSlideShow::ToggleAutoAdvance()
{
    if (Timer1->isActive())
        Timer1->stop();
    else
        Timer1->start();
    // A short title without the product prefix, naming the shown picture
    // as the full title does, until the next picture change.
    const QString name = fShownPath.mid(fShownPath.lastIndexOf(QLatin1Char('/')) + 1);
    setWindowTitle(DisplayFileName(name) + QStringLiteral("  (") + QString::number(fShownIndex) +
                   QLatin1Char('/') + QString::number(fShownCount) +
                   (Timer1->isActive() ? QStringLiteral(") Auto") : QStringLiteral(")")));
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

void TfrmMoraSlideShow::RefreshExifOverlay(const QString& path)
{
    std::optional<QString> text = fCache->OverlayText(path);
    lblEXIF->SetCaption(text ? *text : ExifOverlayText(path));
}

void TfrmMoraSlideShow::Image1ViewChange()
{
    lblEXIF->update();
}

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
    const QString path = FileListBox1.SelectedPath();
    if (!windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // x() and y() place the frame, width() and height() size the client
        // area: the pair that move() and resize() take back exactly.
        SavedBounds = QRect(x(), y(), width(), height());
        const QRect screenArea = screen() ? screen()->geometry() : geometry();
        SetFrameless(true);
        // Over the whole screen, in the state that shows no panel of the
        // desktop either.
        setGeometry(screenArea);
        setWindowState(Qt::WindowFullScreen);
    } else {
        SetFrameless(false);
        setWindowState(Qt::WindowNoState);
        move(SavedBounds.topLeft());
        resize(SavedBounds.size());
    }
    // The same picture stays selected; the resize fitted it only when the
    // list has one, so the title picture is fitted here too.
    if (!path.isEmpty())
        FileListBox1.PointListAt(path);
    Image1->FitPicture();
    Image1->setFocus();
    FullScreen1->setText(windowFlags().testFlag(Qt::FramelessWindowHint) ? kNormalDisplayCtrlD
                                                                         : kFullDisplayCtrlD);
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

void TfrmMoraSlideShow::Settings1Click()
{
    if (ShowSettings)
        ShowSettings();
}

void TfrmMoraSlideShow::SetSlideInterval(int milliseconds)
{
    // A running show goes on at the new interval at once.
    Timer1->setInterval(milliseconds);
}

void TfrmMoraSlideShow::SetCurrentTransition(std::uint8_t code)
{
    CurrentTransition = code;
}

void TfrmMoraSlideShow::SetTransitionDuration(std::int32_t milliseconds)
{
    TransitionDuration = milliseconds;
}

void TfrmMoraSlideShow::SetViewBackground(TColor color)
{
    Image1->SetBackground(ColorToQColor(color));
}

void TfrmMoraSlideShow::SetOverlayColor(TColor color)
{
    lblEXIF->SetColor(ColorToQColor(color));
}

void TfrmMoraSlideShow::SetOverlayFont(const TOverlayFont& font)
{
    fOverlayFont = font;
    lblEXIF->setFont(font.font);
    lblEXIF->SetFontColor(ColorToQColor(font.color));
}

TOverlayFont TfrmMoraSlideShow::OverlayFont() const
{
    return fOverlayFont;
}

void TfrmMoraSlideShow::SetOverlayTransparent(bool transparent)
{
    lblEXIF->SetTransparent(transparent);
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

}  // namespace moravel
