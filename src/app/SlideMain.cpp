#include "SlideMain.h"

#include "ViewerOptions.h"
#include "common/Random.h"
#include "common/TransitionTypes.h"
#include "platform/ErrorReport.h"
#include "platform/Errors.h"
#include "platform/FileDrop.h"
#include "platform/FileNames.h"
#include "platform/PictureIO.h"
#include "platform/PictureProc.h"
#include "platform/PictureView.h"
#include "platform/SavePictureDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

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

// Codes of the random choice, in the order of the Options list's effects.
constexpr std::array<std::uint8_t, 9> kRandomCodes = {ttCrossDissolve,
                                                      ttMoveLeftRight1,
                                                      ttMoveRightLeft1,
                                                      ttSweepClockwise,
                                                      ttSpeckledWipeFromTop,
                                                      ttHorizontalBlinds,
                                                      ttVerticalBlinds,
                                                      ttShreddedFromTop,
                                                      ttRandomPoints};

// The key table: keys without Ctrl (Shift and Alt are ignored). `keypad`
// tells the numeric pad's plus and minus from those of the main keyboard.
struct TKeyBinding {
    int key;
    bool keypad;
    void (TfrmMoraSlideShow::*action)();
};

constexpr TKeyBinding kPlainKeys[] = {
    {Qt::Key_PageUp, false, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_PageDown, false, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_End, false, &TfrmMoraSlideShow::StepLast},
    {Qt::Key_Home, false, &TfrmMoraSlideShow::StepFirst},
    {Qt::Key_Z, false, &TfrmMoraSlideShow::ZoomIn},
    {Qt::Key_Plus, true, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_Minus, true, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_F5, false, &TfrmMoraSlideShow::OpenPicture},
    // The full-stop and slash keys, also when Shift turns them into > and ?.
    {Qt::Key_Period, false, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_Greater, false, &TfrmMoraSlideShow::StepPrevious},
    {Qt::Key_Slash, false, &TfrmMoraSlideShow::StepNext},
    {Qt::Key_Question, false, &TfrmMoraSlideShow::StepNext},
};

}  // namespace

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

int RandomTransitionCode(unsigned r)
{
    return r < kRandomCodes.size() ? kRandomCodes[r] : -1;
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

TfrmMoraSlideShow::TfrmMoraSlideShow(QStringList arguments, const TViewerOptions& options,
                                     QWidget* parent)
    : QWidget(parent), fArguments(std::move(arguments)), fOptions(options)
{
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
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(Image1);
    connect(Image1, &TPictureView::ImageChange, this, [this] { Image1ImageChange(); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(4000);

    OpenDialog1 = [this] {
        const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog(this);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return QString();
        // The dialog spells names that are not UTF-8 with U+FFFD.
        return PathFromQtSpelling(dialog->selectedFiles().first());
    };

    SaveDialog1 = std::make_unique<TSavePictureDialog>();
    ExecuteSaveDialog1 = [this] { return SaveDialog1->Execute(this); };

    BuildMenu();
    FormCreate();
}

TfrmMoraSlideShow::~TfrmMoraSlideShow() = default;

QAction* TfrmMoraSlideShow::AddMenuItem(const QString& caption, const QKeySequence& shortcut,
                                        void (TfrmMoraSlideShow::*run)())
{
    auto* action = new QAction(caption, Panel1);
    action->setShortcut(shortcut);
    // Shortcuts work while the keyboard focus is inside the panel.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setShortcutVisibleInContextMenu(true);
    Panel1->addAction(action);
    PopupMenu1->addAction(action);
    if (run)
        connect(action, &QAction::triggered, this, [this, run] {
            RunReported([this, run] { (this->*run)(); });
        });
    return action;
}

void TfrmMoraSlideShow::BuildMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setSeparatorsCollapsible(true);
    Open1 = AddMenuItem(QStringLiteral("Open File..."),
                        QKeySequence(Qt::CTRL | Qt::Key_F),
                        &TfrmMoraSlideShow::OpenPicture);
    SaveAs1 = AddMenuItem(QStringLiteral("Save As..."),
                          QKeySequence(Qt::CTRL | Qt::Key_S),
                          &TfrmMoraSlideShow::SavePictureAs);
    SaveAs1->setEnabled(false);
    PopupMenu1->addSeparator();
    RotateClockwise1 = AddMenuItem(QStringLiteral("Rotate Clockwise"),
                                   QKeySequence(Qt::CTRL | Qt::Key_R),
                                   &TfrmMoraSlideShow::RotateClockwise1Click);
    RotateCounterclockwise1 = AddMenuItem(QStringLiteral("Rotate CounterCW"),
                                          QKeySequence(Qt::CTRL | Qt::Key_E),
                                          &TfrmMoraSlideShow::RotateCounterclockwise1Click);
    ActualSize1 = AddMenuItem(QStringLiteral("Actual Size"),
                              QKeySequence(Qt::CTRL | Qt::Key_A),
                              &TfrmMoraSlideShow::ActualSize1Click);
    BestFit1 = AddMenuItem(QStringLiteral("Best Fit"),
                           QKeySequence(Qt::CTRL | Qt::Key_B),
                           &TfrmMoraSlideShow::BestFit1Click);
    PopupMenu1->addSeparator();
    About1 = AddMenuItem(QStringLiteral("About"), QKeySequence(), nullptr);
    connect(About1, &QAction::triggered, this, [this] {
        if (ShowAbout)
            ShowAbout();
    });
    PopupMenu1->addSeparator();
    Exit1 = AddMenuItem(QStringLiteral("Exit (ESC)"), QKeySequence(), nullptr);
    connect(Exit1, &QAction::triggered, this, &QWidget::close);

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
    if (!fOptions.AutoRotate())
        return;
    switch (Image1->IO().ExifOrientation()) {
    case 6:
        Image1->Proc().RotatePicture(270);
        break;
    case 8:
        Image1->Proc().RotatePicture(90);
        break;
    default:
        break;
    }
}

void TfrmMoraSlideShow::FormShow()
{
    if (!fArguments.isEmpty()) {
        try {
            FileListBox1.PointListAt(fArguments.first());
            Image1->SetAutoFit(true);
            Image1->IO().LoadPictureFile(FileListBox1.SelectedPath());
            TurnByOrientation();
            Image1->SetAutoFit(fOptions.AutoFit());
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
    HelpFile = QCoreApplication::applicationDirPath() + QStringLiteral("/Moravel.html");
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
    Image1->SetAutoFit(fOptions.AutoFit());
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
    if (FileListBox1.StepNext(fOptions.AutoLoop()))
        ShowPicture(FileListBox1.SelectedPath());
}

void TfrmMoraSlideShow::StepPrevious()
{
    if (FileListBox1.StepPrevious(fOptions.AutoLoop()))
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
    Image1->SetAutoFit(true);
    Image1->SnapshotForTransition();
    Image1->IO().LoadPictureFile(path);
    TurnByOrientation();
    const int count = fOptions.TransitionCount();
    if (fOptions.TransitionIndex() == count - 1) {
        const int code =
            RandomTransitionCode(Random(static_cast<std::uint32_t>(std::max(0, count - 2))));
        if (code >= 0)
            CurrentTransition = static_cast<std::uint8_t>(code);
    }
    Image1->PlayTransition(CurrentTransition, TransitionDuration);
    Image1->SetAutoFit(false);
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
    for (const TKeyBinding& binding : kPlainKeys) {
        if (binding.key == key && binding.keypad == keypad) {
            (this->*binding.action)();
            return;
        }
    }
}

void TfrmMoraSlideShow::keyPressEvent(QKeyEvent* event)
{
    RunReported([&] { FormKeyDown(event->key(), event->modifiers()); });
    QWidget::keyPressEvent(event);
}

}  // namespace moravel
