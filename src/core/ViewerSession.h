#pragma once
// The viewer's rules without a window: which picture is shown, how a change
// of picture runs (snapshot, load, turn upright, transition), what the title
// says, the slide show's state, the random transition choice and which
// pictures are prepared ahead. The main window turns its events into calls
// here and shows what the session asks of it through the small interfaces
// below; tests drive the session with fakes of them.
#include "core/CollectionWatcher.h"
#include "core/PictureDocument.h"
#include "core/PictureList.h"
#include "core/PictureLoader.h"
#include "core/ViewerSettings.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QTimer;

namespace moravel {

// The picture view as the session uses it.
class IPictureDisplay {
public:
    virtual ~IPictureDisplay() = default;
    // The view's size in device pixels, which renditions prepared ahead are
    // made for.
    virtual QSize Size() const = 0;
    virtual void SetAutoFit(bool on) = 0;
    // Fits the picture to the view (Best Fit).
    virtual void Fit() = 0;
    // Takes the present appearance as the start of the next transition.
    virtual void BeginChange() = 0;
    // Loads `document` into the view: its full picture, or its first frame
    // laid out as the full picture, which takes its place when it comes
    // (what needs it sooner waits for its decode). A load raises the image
    // change (ImageChanged).
    virtual void LoadDocument(std::shared_ptr<TPictureDocument> document) = 0;
    // The built-in title picture with its hint, revealed by its transition.
    virtual void ShowTitlePicture() = 0;
    // Turns the picture by `angle` degrees (90: counter-clockwise).
    virtual void Turn(int angle) = 0;
    // Plays transition `code` from the snapshot to the loaded picture.
    virtual void Play(std::uint8_t code, std::int32_t durationMs) = 0;
};

// The slide show's timer.
class ISlideTimer {
public:
    virtual ~ISlideTimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    virtual void SetInterval(int milliseconds) = 0;
};

// What the window shows around the picture.
class IViewerFrame {
public:
    virtual ~IViewerFrame() = default;
    virtual void SetTitle(const QString& title) = 0;
    // The menu item of the slide show: "Stop Slideshow" while it runs.
    virtual void SetSlideShowItem(bool running) = 0;
    virtual void EnableSaveAs() = 0;
    virtual void SetOverlayText(const QString& text) = 0;
    // A plain message box without icon.
    virtual void ShowMessage(const QString& text) = 0;
    // The standard error report, for a failure told after the command that
    // met it has returned (a picture that failed on its way).
    virtual void ShowError(const QString& text) = 0;
    // Raises the window, activates it and gives the view the keyboard.
    virtual void BringToFront() = 0;
};

// The product prefix of every picture title.
QString TitlePrefix();
// The window title for file `fileName` at position `index` (1-based, 0 for
// none) of `count`, with or without the slide-show mark.
QString PictureTitle(const QString& fileName, int index, int count, bool slideShow);
// The short title F10 gives: no prefix, "Auto" while the timer runs.
QString AutoAdvanceTitle(const QString& fileName, int index, int count, bool running);
// The file name of `path`: what follows its last "/".
QString FileNameOf(const QString& path);
// The patterns of every type the decoders read ("*.jpg;*.jpeg;...").
QString AllTypesMask();
// The transition code for random draw `r` (0..8); -1 outside the table.
int RandomTransitionCode(unsigned r);

inline const QString kUnsupported = QStringLiteral("Unsupported image file, or not an image!");
inline const QString kOneFileOnly = QStringLiteral("You can drop only one image file at a time!");

class TViewerSession {
public:
    using TOverlayReader = std::function<QString(const QString& path)>;
    using THasDecoder = std::function<bool(const QString& path)>;

    TViewerSession(IPictureDisplay& display, ISlideTimer& timer, IViewerFrame& frame,
                   IPictureLoader& loader, TOverlayReader overlayReader, THasDecoder hasDecoder);
    ~TViewerSession();
    TViewerSession(const TViewerSession&) = delete;
    TViewerSession& operator=(const TViewerSession&) = delete;

    // State of the main window.
    int FirstShown = 0;
    std::uint8_t CurrentTransition = 0;
    std::int32_t TransitionDuration = 200;
    QString CurrentFileName;

    TPictureList& List() { return fList; }
    const TViewerSettings& Settings() const { return fSettings; }
    void SetSettings(const TViewerSettings& settings);

    // Start-up. The command line's picture (its arguments after the program
    // name) starts decoding at once, while the window is being made.
    void SetArguments(QStringList arguments);
    // The window was shown for the first time: its size is known.
    void WindowShown();
    // The start-up sequence: the command-line picture, else the title picture.
    void StartUp();

    // Showing a picture: the whole change, animated. It runs once the
    // picture has its first pixels: at once when the loader has them, else
    // when its notice comes (DocumentUpdated), the picture shown before
    // staying meanwhile. A newer change drops one still waiting.
    void ShowPicture(const QString& path);
    // A change waits for its picture's first pixels.
    bool Pending() const { return fPending.has_value(); }
    // The loader's notice of a change in `document`.
    void DocumentUpdated(const std::shared_ptr<TPictureDocument>& document, TDocumentChange change);
    // What shows that a change waits: told true once it has waited `delay`,
    // false when the wait ends, however it ends.
    void SetBusyIndicator(TBusyIndicator indicator,
                          std::chrono::milliseconds delay = kBusyCursorDelay);
    // The view's image-change notification: title, Save As, overlay.
    void ImageChanged();
    // The window's size changed.
    void Resized();

    // The picture list's operations.
    // `choose` runs the Open dialog: the chosen path, empty when cancelled.
    void OpenPicture(const std::function<QString()>& choose);
    void StepNext();
    void StepPrevious();
    void StepFirst();
    void StepLast();
    void HandleFileDrop(const QStringList& paths);

    // The slide show.
    void Timer1Timer();
    void Auto1Click(const std::function<QString()>& choose);
    void ToggleAutoAdvance();
    void StopShow();

    // The list entry the title names (the picture last loaded).
    QString ShownPath() const { return fShownPath; }

    // Collections ("Include Subfolders" or "Shuffle" on): the list follows
    // its folders as files come and go, and a step skips a picture whose
    // file is gone without an error.
    bool Following() const { return fSettings.subfolders || fSettings.shuffle; }
    // The list changed without a step (a reading of the folders below ended,
    // files came or went): the title counts over it as it is now.
    void ListChanged();
    // Reads the list's folders again now (what the folder watcher does a
    // moment after a change).
    void RefreshList();

private:
    // Steps forward or back, past pictures whose files are gone when
    // following; false when there is nothing to show.
    bool Step(bool forward);
    // Watches the list's folders while following, else none.
    void Watch();
    // The full title for the picture the title names.
    void WriteTitle();
    // With nothing selected (the list pointed at a folder) the titles name
    // no picture and count the list as it is now, whatever the view shows.
    void NameNothingWhenNothingSelected();
    void TurnByOrientation(const TPictureDocument* document);
    // How a change of picture began: what it ends with, and how a failure
    // of its picture is told.
    enum class TChangeKind { Show, StartUp, Drop };
    // Asks the loader for the picture at `path` and runs the change of kind
    // `kind` once it has its first pixels (Finish). Throws what the loader
    // throws at once.
    void Change(const QString& path, TChangeKind kind);
    // The change itself, from the load of `document` (null: nothing loaded)
    // into the view on; `later`: its picture came after Change returned.
    void Finish(const std::shared_ptr<TPictureDocument>& document, TChangeKind kind, bool later);
    // Puts `document` in the view as a load.
    void Load(const std::shared_ptr<TPictureDocument>& document);
    // Tells of the failure of a change of kind `kind`, as the window tells
    // of the same failure met at once.
    void Report(const std::exception_ptr& error, TChangeKind kind);
    // The wait for a picture begins, or ends.
    void BeginWait();
    void EndWait();
    void PrefetchNeighbours() noexcept;
    void RequestNeighbours();
    // The command line's picture, asked for at once and again once the
    // view's size is known (empty: not yet).
    void RequestStartPicture(QSize deviceSize);

    IPictureDisplay& fDisplay;
    ISlideTimer& fTimer;
    IViewerFrame& fFrame;
    IPictureLoader& fLoader;
    const TOverlayReader fOverlayReader;
    const THasDecoder fHasDecoder;
    // Receives what other threads and the folder watcher hand over, on the
    // session's thread; made before the list, whose folder reading it waits
    // for, and gone after it.
    std::unique_ptr<QObject> fContext;
    TCollectionWatcher fWatcher;
    TPictureList fList;
    TViewerSettings fSettings;
    QStringList fArguments;
    // The command line's picture (absolute) and whether a preview of it is
    // decoding from the start.
    QString fStartPath;
    bool fStartPreview = false;

    // The list's selection as it stood when the shown picture was loaded. The
    // title, CurrentFileName and the overlay describe it, so a load that
    // fails (the list has moved on, the view keeps its picture) never puts
    // one picture under another's name.
    unsigned fTitledLoad = 0;
    QString fShownPath;
    int fShownIndex = 0;
    int fShownCount = 0;
    // A picture from a file has been shown (not only the title picture).
    bool fShowingTitle = false;
    bool fFileShown = false;
    // The loads begun, and the one whose image change is due (0: none): an
    // image change while it is due names the list's selection.
    unsigned fLoadsBegun = 0;
    unsigned fLoading = 0;
    // The document shown last; it says whether its full picture is still
    // to come.
    std::shared_ptr<TPictureDocument> fShownDocument;
    // The change waiting for its picture's first pixels.
    struct TPendingChange {
        std::shared_ptr<TPictureDocument> document;
        TChangeKind kind = TChangeKind::Show;
    };
    std::optional<TPendingChange> fPending;
    TBusyIndicator fBusyIndicator;
    std::chrono::milliseconds fBusyDelay = kBusyCursorDelay;
    bool fBusyShown = false;
    const std::unique_ptr<QTimer> fBusyTimer;
    // A failure told later is on the screen (its message box runs the
    // event loop): the slide show's ticks wait, as they do for one told at
    // once.
    bool fReporting = false;
};

}  // namespace moravel
