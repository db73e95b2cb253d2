#include "SlideMain.h"

#include "common/Random.h"
#include "common/ScopeExit.h"
#include "common/TransitionTypes.h"
#include "core/Animation.h"
#include "core/PictureLoader.h"
#include "core/Rendition.h"
#include "core/WindowPlacement.h"
#include "imaging/JpegPreview.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"
#include "options/SlideSettings.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "transitions/TransitionEngine.h"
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
#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <optional>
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

}  // namespace

QByteArray TfrmMoraSlideShow::TitlePictureData()
{
    InitViewerResources();
    QFile file(QStringLiteral(":/moravel/title.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The picture view as the session sees it.
class TfrmMoraSlideShow::TDisplay final : public IPictureDisplay {
public:
    explicit TDisplay(TfrmMoraSlideShow& window) : fWindow(window) {}
    QSize Size() const override { return View().DeviceClientSize(); }
    void SetAutoFit(bool on) override { View().SetAutoFit(on); }
    void Fit() override { View().FitPicture(); }
    void BeginChange() override { View().SnapshotForTransition(); }
    void LoadDocument(std::shared_ptr<TPictureDocument> document) override
    {
        // An animated picture's frames begin decoding now, to play once it
        // is shown.
        if (document && !document->IsPreview() && !document->animation)
            document->animation = OpenAnimation(document->path);
        View().IO().LoadDocument(std::move(document));
    }
    void ShowTitlePicture() override { fWindow.ShowTitlePicture(); }
    void Turn(int angle) override { View().Proc().RotatePicture(angle); }
    void Play(std::uint8_t code, std::int32_t durationMs) override
    {
        View().PlayTransition(code, durationMs);
        // Held before the session asks for the neighbours, right after this.
        if (View().Engine().Running)
            fWindow.fLoader->Cache().SetForegroundBusy(true);
    }

private:
    TPictureView& View() const { return *fWindow.Image1; }

    TfrmMoraSlideShow& fWindow;
};

class TfrmMoraSlideShow::TSlideTimer final : public ISlideTimer {
public:
    explicit TSlideTimer(TfrmMoraSlideShow& window) : fWindow(window) {}
    void Start() override { fWindow.Timer1->start(); }
    void Stop() override { fWindow.Timer1->stop(); }
    bool IsActive() const override { return fWindow.Timer1->isActive(); }
    void SetInterval(int milliseconds) override { fWindow.Timer1->setInterval(milliseconds); }

private:
    TfrmMoraSlideShow& fWindow;
};

TfrmMoraSlideShow::TfrmMoraSlideShow(QStringList arguments, QWidget* parent, TDecoder decoder)
    : QWidget(parent),
      fDisplay(std::make_unique<TDisplay>(*this)),
      fSlideTimer(std::make_unique<TSlideTimer>(*this)),
      fAwakeTimer(std::make_unique<TAwakeSlideTimer>(*fSlideTimer)),
      fDecoder(decoder ? decoder : TDecoder(DecodePictureFile)),
      // The worker's decodes are told the view's size: a raw file's
      // embedded preview that covers it stands in for the developed picture.
      fLoader(std::make_unique<TPictureLoader>(
          kPrefetchBudgetBytes, ExifOverlayText,
          decoder ? TPictureCache::TDecoder(decoder)
                  : TPictureCache::TDecoder(DecodePictureFileFor))),
      fSession(std::make_unique<TViewerSession>(*fDisplay, *fAwakeTimer, *this, *fLoader,
                                                ExifOverlayText, HasDecoderFor)),
      FirstShown(fSession->FirstShown),
      CurrentTransition(fSession->CurrentTransition),
      TransitionDuration(fSession->TransitionDuration),
      CurrentFileName(fSession->CurrentFileName),
      FileListBox1(fSession->List())
{
    // The view's planned size in device pixels, rounded up as the view's,
    // for a preview of the command line's picture begun before the window.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    fLoader->SetPlannedViewSize(QSize(int(std::ceil(kWindowSize.width() * ratio - 1e-6)),
                                      int(std::ceil(kWindowSize.height() * ratio - 1e-6))));
    fLoader->SetBusyIndicator(ShowBusyCursor);
    // The command line's picture decodes on the worker while the window is
    // made; the start-up sequence then takes it from there.
    fSession->SetArguments(std::move(arguments));
    InitViewerResources();
    setWindowTitle(QStringLiteral("Moravel by Tarnwick Software") + QString(17, QLatin1Char(' ')) +
                   kWebAddress);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    resize(kWindowSize);

    Panel1 = new TDropPanel(this);
    Panel1->setPalette(black);
    Panel1->setAutoFillBackground(true);
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(Panel1);

    Image1 = new TPictureView(Panel1);
    Image1->SetBackground(Qt::black);
    Image1->IO().SetDecoder(fDecoder);
    Image1->SetFullPictureSource(fLoader.get());
    // A picture on its way came (its first frame, or its full picture
    // behind a first frame), or will not: to the view, and to a change of
    // picture waiting for it.
    fLoader->SetDocumentUpdated(
        [this](const std::shared_ptr<TPictureDocument>& document, TDocumentChange change) {
            Image1->DocumentUpdated(document, change);
            fSession->DocumentUpdated(document, change);
        });
    fSession->SetBusyIndicator(ShowBusyCursor);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(Image1);
    connect(Image1, &TPictureView::ImageChange, this, [this] { Image1ImageChange(); });
    connect(Image1, &TPictureView::ViewChange, this, [this] { Image1ViewChange(); });
    // While a transition's frames are due the worker starts no new picture
    // (each frame renews the hold, which lapses should the end never come).
    connect(Image1, &TPictureView::TransitionStep, this, [this] {
        fLoader->Cache().SetForegroundBusy(true);
    });
    connect(Image1, &TPictureView::TransitionStop, this, [this] {
        fLoader->Cache().SetForegroundBusy(false);
    });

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
    // A browser that cannot start is known only once xdg-open has ended.
    HelpLauncher1.ReportFailure = [](const QString& text) { ShowErrorReport(text); };
}

TfrmMoraSlideShow::~TfrmMoraSlideShow()
{
    fLoader->SetDocumentUpdated({});
    // The view goes with the window's children, after the loader.
    Image1->SetFullPictureSource(nullptr);
}

void TfrmMoraSlideShow::KeepAwake(std::unique_ptr<TScreenSaverGuard> guard)
{
    fAwakeTimer->SetGuard(std::move(guard));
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
    fSession->WindowShown();
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    // The creation size, unless a size was given before the first showing;
    // the frame is known once the window manager or the compositor has
    // taken the window (not yet here): placed again then.
    fPlaceAgain = size() == kWindowSize;
    PlaceOnItsScreen(fPlaceAgain);
    // Run the start-up sequence from the message loop, once the window is up,
    // so its message boxes stand over a shown window.
    QTimer::singleShot(0, this, [this] { RunReported([this] { FormShow(); }); });
}

void TfrmMoraSlideShow::PlaceOnItsScreen(bool fitCreationSize)
{
    QScreen* screen = this->screen();
    if (!screen)
        return;
    fPlacedFrame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const TWindowPlacement placed = PlaceOnScreen(
        fitCreationSize ? kWindowSize : size(), fPlacedFrame, screen->availableGeometry());
    // The client area's place from the frame as it is known here: Qt's own
    // idea of the frame's offset may not have caught up yet.
    setGeometry(QRect(placed.frameTopLeft + QPoint(fPlacedFrame.left(), fPlacedFrame.top()),
                      fitCreationSize ? placed.clientSize : size()));
}

void TfrmMoraSlideShow::FormShow()
{
    fSession->StartUp();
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
    fSession->Resized();
}

void TfrmMoraSlideShow::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TfrmMoraSlideShow::FormClose()
{
    fSession->StopShow();
}

void TfrmMoraSlideShow::ShowPicture(const QString& path)
{
    fSession->ShowPicture(path);
}

void TfrmMoraSlideShow::Image1ImageChange()
{
    fSession->ImageChanged();
}

void TfrmMoraSlideShow::SetTitle(const QString& title)
{
    setWindowTitle(title);
}

void TfrmMoraSlideShow::EnableSaveAs()
{
    SaveAs1->setEnabled(true);
}

void TfrmMoraSlideShow::SetOverlayText(const QString& text)
{
    lblEXIF->SetCaption(text);
}

void TfrmMoraSlideShow::ShowMessage(const QString& text)
{
    moravel::ShowMessage(text);
}

void TfrmMoraSlideShow::ShowError(const QString& text)
{
    ShowErrorReport(text);
}

void TfrmMoraSlideShow::BringToFront()
{
    raise();
    activateWindow();
    Image1->setFocus();
}

void TfrmMoraSlideShow::Image1ViewChange()
{
    lblEXIF->update();
}

}  // namespace moravel
