#include "core/ViewerSession.h"

#include "common/Random.h"
#include "common/ScopeExit.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "transitions/Effects.h"

#include <QDir>
#include <QObject>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace moravel {

namespace {

const QString kWebAddress = QStringLiteral("www.tarnwick.example");

QString Position(int index, int count)
{
    return QStringLiteral("  (") + QString::number(index) + QLatin1Char('/') +
           QString::number(count) + QLatin1Char(')');
}

}  // namespace

QString TitlePrefix()
{
    const QString six(6, QLatin1Char(' '));
    return QStringLiteral("Moravel from Tarnwick Software") + six + kWebAddress + six;
}

QString PictureTitle(const QString& fileName, int index, int count, bool slideShow)
{
    return TitlePrefix() + fileName + Position(index, count) +
           (slideShow ? QStringLiteral(" Slideshow") : QString());
}

QString AutoAdvanceTitle(const QString& fileName, int index, int count, bool running)
{
    return fileName + Position(index, count) + (running ? QStringLiteral(" Auto") : QString());
}

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString AllTypesMask()
{
    QStringList patterns;
    for (const QString& extension : DecoderExtensions())
        patterns << QStringLiteral("*.") + extension;
    return patterns.join(QLatin1Char(';'));
}

int RandomTransitionCode(unsigned r)
{
    return RandomEffectCode(r);
}

TViewerSession::TViewerSession(IPictureDisplay& display, ISlideTimer& timer, IViewerFrame& frame,
                               IPictureLoader& loader, TOverlayReader overlayReader,
                               THasDecoder hasDecoder)
    : fDisplay(display),
      fTimer(timer),
      fFrame(frame),
      fLoader(loader),
      fOverlayReader(std::move(overlayReader)),
      fHasDecoder(std::move(hasDecoder)),
      fContext(std::make_unique<QObject>()),
      fWatcher([this] {
          try {
              RefreshList();
          } catch (...) {
              // A folder that cannot be read now keeps the list as it was.
          }
      }),
      fBusyTimer(std::make_unique<QTimer>())
{
    // The folders below are read on a worker; their pictures join the list
    // on this thread.
    fBusyTimer->setSingleShot(true);
    QObject::connect(fBusyTimer.get(), &QTimer::timeout, fContext.get(), [this] {
        if (fPending && !fBusyShown && fBusyIndicator) {
            fBusyShown = true;
            fBusyIndicator(true);
        }
    });
    QObject* context = fContext.get();
    fList.SetWalkNotify([this, context] {
        QMetaObject::invokeMethod(
            context,
            [this] {
                if (fList.MergeWalk(false))
                    ListChanged();
            },
            Qt::QueuedConnection);
    });
}

TViewerSession::~TViewerSession()
{
    EndWait();
}

void TViewerSession::SetBusyIndicator(TBusyIndicator indicator, std::chrono::milliseconds delay)
{
    fBusyIndicator = std::move(indicator);
    fBusyDelay = delay;
}

void TViewerSession::SetSettings(const TViewerSettings& settings)
{
    const bool subfoldersChanged = settings.subfolders != fSettings.subfolders;
    fSettings = settings;
    fList.SetShuffle(settings.shuffle);
    fList.SetSubfolders(settings.subfolders);
    fList.SetBaseMask(settings.allTypes ? AllTypesMask() : TPictureList::DefaultMask());
    // Switched while pictures are shown: the folders are read again at once.
    if (subfoldersChanged && FirstShown != 0)
        RefreshList();
    else
        Watch();
}

bool TViewerSession::Step(bool forward)
{
    if (!(forward ? fList.StepNext(fSettings.autoLoop) : fList.StepPrevious(fSettings.autoLoop)))
        return false;
    if (!Following())
        return true;
    struct stat info;
    while (::stat(FileNameBytes(fList.SelectedPath()).constData(), &info) != 0) {
        if (!fList.DropSelected(forward, fSettings.autoLoop))
            return false;
    }
    return true;
}

void TViewerSession::Watch()
{
    if (Following())
        fWatcher.Watch(fList.Folders());
    else
        fWatcher.Stop();
}

void TViewerSession::RefreshList()
{
    fList.Refresh();
    ListChanged();
}

void TViewerSession::WriteTitle()
{
    fFrame.SetTitle(PictureTitle(
        DisplayFileName(CurrentFileName), fShownIndex, fShownCount, fTimer.IsActive()));
}

void TViewerSession::NameNothingWhenNothingSelected()
{
    if (fList.SelectedIndex() >= 0)
        return;
    fShownPath.clear();
    fShownIndex = 0;
    fShownCount = fList.PictureCount();
}

void TViewerSession::ListChanged()
{
    NameNothingWhenNothingSelected();
    const int index = fList.IndexOf(fShownPath);
    if (index >= 0)
        fShownIndex = index + 1;
    fShownCount = fList.PictureCount();
    if (FirstShown != 0)
        WriteTitle();
    Watch();
    PrefetchNeighbours();
}

void TViewerSession::SetArguments(QStringList arguments)
{
    fArguments = std::move(arguments);
    // Made absolute now: reading its folder later changes the working
    // directory.
    if (!fArguments.isEmpty() && fHasDecoder(fArguments.first())) {
        fStartPath = QDir::current().absoluteFilePath(fArguments.first());
        // The window shows it first: it decodes at the window's priority,
        // beside the preview when there is one.
        fStartPreview = fLoader.BeginFirst(fStartPath);
        RequestStartPicture(QSize());
    }
}

void TViewerSession::RequestStartPicture(QSize deviceSize)
{
    TLoadRequest request;
    request.path = fStartPath;
    request.deviceSize = deviceSize;
    request.upright = fSettings.autoRotate;
    request.urgency = TUrgency::Now;
    request.allowPreview = fStartPreview;
    fLoader.Prefetch({request}, {});
}

void TViewerSession::WindowShown()
{
    // Asked for again with the view's size and the settings, known by now.
    if (!fStartPath.isEmpty() && FirstShown == 0)
        RequestStartPicture(fDisplay.Size());
}

void TViewerSession::TurnByOrientation(const TPictureDocument* document)
{
    if (!fSettings.autoRotate || !document)
        return;
    if (const int angle = UprightAngle(document->exifOrientation))
        fDisplay.Turn(angle);
}

void TViewerSession::Load(const std::shared_ptr<TPictureDocument>& document)
{
    if (!document)
        return;
    // The image change the view raises for it names the list's selection.
    fLoading = ++fLoadsBegun;
    const TScopeExit loaded([this] { fLoading = 0; });
    fShownDocument = document;
    fDisplay.LoadDocument(document);
}

void TViewerSession::Change(const QString& path, TChangeKind kind)
{
    // Whatever happens to this picture, the next ones get ready.
    const TScopeExit prefetch([this] { PrefetchNeighbours(); });
    // The newest change wins: a picture still on its way never shows. The
    // start-up is over once another picture is asked for.
    if (fPending && fPending->kind == TChangeKind::StartUp)
        FirstShown = 1;
    fPending.reset();
    // Fitted, from the present appearance (taking it ends a transition still
    // running); a load that fails leaves it so, as before the change.
    fDisplay.SetAutoFit(true);
    if (kind != TChangeKind::StartUp)
        fDisplay.BeginChange();
    std::shared_ptr<TPictureDocument> document;
    try {
        TLoadRequest request;
        request.path = path;
        request.deviceSize = fDisplay.Size();
        request.upright = fSettings.autoRotate;
        request.urgency = TUrgency::Now;
        request.allowPreview = true;
        document = fLoader.Open(request);
    } catch (...) {
        EndWait();
        throw;
    }
    if (document && !document->Showable()) {
        fPending = TPendingChange{std::move(document), kind};
        BeginWait();
        return;
    }
    EndWait();
    Finish(document, kind, false);
}

void TViewerSession::Finish(const std::shared_ptr<TPictureDocument>& document, TChangeKind kind,
                            bool later)
{
    // A picture that came later starts again from the view as it stands now
    // (it may have been resized, zoomed or turned meanwhile).
    if (later)
        fDisplay.SetAutoFit(true);
    if (kind == TChangeKind::StartUp) {
        // The command line's picture comes up fitted, without a transition.
        Load(document);
        TurnByOrientation(document.get());
        fDisplay.SetAutoFit(fSettings.autoFit);
        fFrame.BringToFront();
        FirstShown = 1;
        return;
    }
    if (later)
        fDisplay.BeginChange();
    Load(document);
    TurnByOrientation(document.get());
    if (fSettings.randomTransitions) {
        const int code =
            RandomTransitionCode(Random(static_cast<std::uint32_t>(std::size(kEffects))));
        if (code >= 0)
            CurrentTransition = static_cast<std::uint8_t>(code);
    }
    fDisplay.Play(CurrentTransition, TransitionDuration);
    fDisplay.SetAutoFit(false);
    if (kind == TChangeKind::Drop)
        fFrame.BringToFront();
}

void TViewerSession::DocumentUpdated(const std::shared_ptr<TPictureDocument>& document,
                                     TDocumentChange change)
{
    if (!fPending || fPending->document != document)
        return;
    const bool failed = change == TDocumentChange::Failed && !document->Showable();
    if (!failed && !document->Showable())
        return;
    const TPendingChange arrived = *std::exchange(fPending, std::nullopt);
    EndWait();
    {
        const TScopeExit prefetch([this] { PrefetchNeighbours(); });
        try {
            if (failed)
                std::rethrow_exception(document->error);
            Finish(arrived.document, arrived.kind, true);
        } catch (...) {
            if (arrived.kind == TChangeKind::StartUp)
                FirstShown = 1;
            Report(std::current_exception(), arrived.kind);
        }
    }
    // The slide show's interval counts from the picture's arrival.
    if (fTimer.IsActive())
        fTimer.Start();
}

void TViewerSession::Report(const std::exception_ptr& error, TChangeKind kind)
{
    fReporting = true;
    const TScopeExit reported([this] { fReporting = false; });
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const EInvalidGraphic& e) {
        // The start-up and a drop name it so; the other commands leave it to
        // the error report.
        if (kind != TChangeKind::Show)
            fFrame.ShowMessage(kUnsupported);
        else
            fFrame.ShowError(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        fFrame.ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        // Nothing the error report could say.
    }
}

void TViewerSession::BeginWait()
{
    if (!fBusyShown && !fBusyTimer->isActive())
        fBusyTimer->start(fBusyDelay);
}

void TViewerSession::EndWait()
{
    fBusyTimer->stop();
    if (std::exchange(fBusyShown, false) && fBusyIndicator)
        fBusyIndicator(false);
}

void TViewerSession::StartUp()
{
    struct stat info;
    const bool folder = !fArguments.isEmpty() &&
                        ::stat(FileNameBytes(fArguments.first()).constData(), &info) == 0 &&
                        S_ISDIR(info.st_mode);
    if (folder) {
        // A folder opens as a dropped one does: its pictures make the list,
        // nothing selected, over the title picture.
        const QStringList arguments = std::exchange(fArguments, {});
        StartUp();
        fList.PointListAt(arguments.first());
        if (Following())
            fList.AddPaths(arguments.mid(1));
        ListChanged();
        return;
    }
    if (!fArguments.isEmpty()) {
        const TScopeExit prefetch([this] { PrefetchNeighbours(); });
        try {
            fList.PointListAt(fArguments.first());
            // A collection takes every argument, in the order given.
            if (Following() && fArguments.size() > 1)
                fList.AddPaths(fArguments.mid(1));
            Change(fList.SelectedPath(), TChangeKind::StartUp);
        } catch (const EInvalidGraphic&) {
            FirstShown = 1;
            fFrame.ShowMessage(kUnsupported);
        } catch (...) {
            FirstShown = 1;
            throw;
        }
    } else if (FirstShown == 0) {
        std::exception_ptr failure;
        fShowingTitle = true;
        fLoading = ++fLoadsBegun;
        try {
            fDisplay.ShowTitlePicture();
        } catch (...) {
            failure = std::current_exception();
        }
        fLoading = 0;
        fShowingTitle = false;
        FirstShown = 1;
        fDisplay.SetAutoFit(fSettings.autoFit);
        if (failure)
            std::rethrow_exception(failure);
    }
}

void TViewerSession::ShowPicture(const QString& path)
{
    Change(path, TChangeKind::Show);
}

void TViewerSession::PrefetchNeighbours() noexcept
{
    // A prefetch is never worth an error of its own: whatever fails here
    // fails again, and is reported, when the picture is shown.
    try {
        RequestNeighbours();
    } catch (...) {
    }
}

void TViewerSession::RequestNeighbours()
{
    // What Page Down, Page Up and the next tick of the slide show would show.
    const int shown = fList.SelectedIndex();
    std::vector<TLoadRequest> fetch;
    const auto ask = [&](const QString& path, TUrgency urgency) {
        if (std::any_of(
                fetch.begin(), fetch.end(), [&](const TLoadRequest& r) { return r.path == path; }))
            return;
        TLoadRequest request;
        request.path = path;
        request.deviceSize = fDisplay.Size();
        request.upright = fSettings.autoRotate;
        request.urgency = urgency;
        request.allowPreview = urgency == TUrgency::Now;
        fetch.push_back(std::move(request));
    };
    // The picture a change waits for, else the full picture a preview
    // stands in for, comes first, at the window's priority: a request that
    // left it out would have the worker drop it when done.
    if (fPending)
        ask(fPending->document->path, TUrgency::Now);
    else if (fShownDocument && fShownDocument->state == TDocumentState::Preview)
        ask(fShownDocument->path, TUrgency::Now);
    if (shown >= 0) {
        for (const int i :
             {fList.NextIndex(fSettings.autoLoop), fList.PreviousIndex(fSettings.autoLoop)}) {
            const QString path = fList.PathAt(i);
            if (i >= 0 && i != shown && fHasDecoder(path))
                ask(path, TUrgency::Soon);
        }
    }
    fLoader.Prefetch(fetch, {fList.SelectedPath()});
}

void TViewerSession::ImageChanged()
{
    // A load names the picture by the list's selection; a turn of the
    // picture, or a refresh of the title, keeps what the load named.
    if (fLoading != 0 && fLoading != fTitledLoad) {
        fTitledLoad = fLoading;
        fShownPath = fList.SelectedPath();
        fShownIndex = fList.SelectedIndex() + 1;
        fShownCount = fList.PictureCount();
        if (!fShowingTitle)
            fFileShown = true;
    }
    NameNothingWhenNothingSelected();
    CurrentFileName = fShownPath.isEmpty() ? QString() : FileNameOf(fShownPath);
    // Not for the title picture while it comes up; for any picture from a
    // file, also the start-up's own.
    if (FirstShown != 0 || fFileShown)
        fFrame.EnableSaveAs();
    WriteTitle();
    // Read with the picture on the worker, when it was.
    const TPictureDocument* document = fShownDocument.get();
    const bool prepared = document && document->overlayText && !fShownPath.isEmpty() &&
                          document->stamp && document->stamp == StampOf(fShownPath);
    fFrame.SetOverlayText(prepared ? *document->overlayText : fOverlayReader(fShownPath));
}

void TViewerSession::Resized()
{
    if (fList.SelectedPath() > QStringLiteral(" "))
        fDisplay.Fit();
}

void TViewerSession::OpenPicture(const std::function<QString()>& choose)
{
    fTimer.Stop();
    const QString path = choose ? choose() : QString();
    if (path.isEmpty())
        return;
    fList.PointListAt(path);
    ShowPicture(fList.SelectedPath());
}

void TViewerSession::StepNext()
{
    if (Step(true))
        ShowPicture(fList.SelectedPath());
}

void TViewerSession::StepPrevious()
{
    if (Step(false))
        ShowPicture(fList.SelectedPath());
}

void TViewerSession::StepFirst()
{
    if (fList.StepFirst())
        ShowPicture(fList.SelectedPath());
}

void TViewerSession::StepLast()
{
    if (fList.StepLast())
        ShowPicture(fList.SelectedPath());
}

void TViewerSession::HandleFileDrop(const QStringList& paths)
{
    if (paths.size() >= 2) {
        fFrame.ShowMessage(kOneFileOnly);
        return;
    }
    if (paths.isEmpty())
        return;
    try {
        fList.PointListAt(paths.first());
        Change(fList.SelectedPath(), TChangeKind::Drop);
    } catch (const EInvalidGraphic&) {
        fFrame.ShowMessage(kUnsupported);
    }
}

void TViewerSession::Timer1Timer()
{
    // A picture still on its way is not passed over: the interval starts
    // again when it comes. Nor does a tick come while a failure is told.
    if (fPending || fReporting)
        return;
    if (Step(true)) {
        ShowPicture(fList.SelectedPath());
        return;
    }
    // The end of the list without looping (or an empty list): the show
    // ends; the title keeps its mark until the next picture change.
    fTimer.Stop();
    fFrame.SetSlideShowItem(false);
}

void TViewerSession::Auto1Click(const std::function<QString()>& choose)
{
    if (fTimer.IsActive()) {
        fTimer.Stop();
    } else if (fList.SelectedPath() > QStringLiteral(" ")) {
        // The first advance comes one interval from now.
        fTimer.Start();
    } else {
        const QString path = choose ? choose() : QString();
        if (!path.isEmpty()) {
            fList.PointListAt(path);
            ShowPicture(fList.SelectedPath());
            fTimer.Start();
        }
    }
    ImageChanged();
    fFrame.SetSlideShowItem(fTimer.IsActive());
}

void TViewerSession::ToggleAutoAdvance()
{
    if (fTimer.IsActive())
        fTimer.Stop();
    else
        fTimer.Start();
    // A short title naming the shown picture as the full title does, until
    // the next picture change.
    NameNothingWhenNothingSelected();
    fFrame.SetTitle(AutoAdvanceTitle(
        DisplayFileName(FileNameOf(fShownPath)), fShownIndex, fShownCount, fTimer.IsActive()));
}

void TViewerSession::StopShow()
{
    fTimer.Stop();
}

}  // namespace moravel
