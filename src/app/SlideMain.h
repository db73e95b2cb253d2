#pragma once
// The main window: a black panel filled by the picture view, driven by a
// popup menu and keys, stepping through the picture list (a folder's
// pictures, or a collection's). Its rules are the session's
// (core/ViewerSession.h); each handler is a line or two into it. The window
// is made, placed and shown in SlideMain.cpp; its menu, keys and commands
// are in Commands.cpp, full display in FullDisplay.cpp, what the Options
// dialog writes into it in OptionsTarget.cpp, and the Open dialog and the
// overlay's text in OpenDialog.cpp and ExifOverlay.cpp.
#include "core/PictureList.h"
#include "core/ScreenSaverGuard.h"
#include "core/ViewerSession.h"
#include "imaging/PictureCodecs.h"
#include "options/SettingsTarget.h"
#include "widgets/HelpLauncher.h"

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFileDialog;
class QMenu;
class QTimer;

namespace moravel {

class TPictureView;
class TDropPanel;
class TSavePictureDialog;
class TOverlayLabel;
class TfrmSettings;
class TPictureCache;
class TPictureLoader;

// The pictures prepared ahead of the one shown (the next and the previous)
// hold at most this much memory: two 24-megapixel pictures turned upright,
// with their fitted renditions.
inline constexpr std::size_t kPrefetchBudgetBytes = std::size_t(512) << 20;

// The Open dialog "Choose a picture": one file-type entry, shown by its name
// alone, that lists the picture patterns.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent);
// The EXIF overlay's text for the picture at `path`: the reader's summary
// when the file holds EXIF data, else "No EXIF data".
QString ExifOverlayText(const QString& path);
// The menu icon of an action, by its place in the image list (-1: none).
int ImageIndex(const QAction* action);
void SetImageIndex(QAction* action, int index);

class TfrmMoraSlideShow : public QWidget, public ISettingsTarget, public IViewerFrame {

    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program name.
    // The Options dialog is made right after the window, loads the stored
    // settings and applies them to it. `decoder` decodes the picture files
    // for the loader, on its workers and for a picture the window waits for
    // (tests count on it); empty: DecodePictureFile.
    using TDecoder = std::function<std::optional<TDecodedPicture>(const QString& path)>;
    explicit TfrmMoraSlideShow(QStringList arguments, QWidget* parent = nullptr,
                               TDecoder decoder = {});
    ~TfrmMoraSlideShow() override;

private:
    // The seams the session sees the view and the timer through; made
    // before the session, which the state below refers into.
    class TDisplay;
    class TSlideTimer;
    std::unique_ptr<TDisplay> fDisplay;
    std::unique_ptr<TSlideTimer> fSlideTimer;
    // The timer as the session sees it: followed by the screen saver guard.
    std::unique_ptr<TAwakeSlideTimer> fAwakeTimer;
    // The decoder of every picture file, the loader's and the view's alike.
    TDecoder fDecoder;
    std::unique_ptr<TPictureLoader> fLoader;
    std::unique_ptr<TViewerSession> fSession;

public:
    // The viewer's rules; every handler below is a line or two into it.
    TViewerSession& Session() { return *fSession; }
    // Keeps the screen awake while the slide show runs, through `guard`,
    // which goes with the window.
    void KeepAwake(std::unique_ptr<TScreenSaverGuard> guard);

    // State of the main window (kept by the session).
    int& FirstShown;
    std::uint8_t& CurrentTransition;
    std::int32_t& TransitionDuration;
    QString& CurrentFileName;
    QRect SavedBounds;
    QString HelpFile;

    // Controls.
    TDropPanel* Panel1 = nullptr;
    TPictureView* Image1 = nullptr;
    TPictureList& FileListBox1;
    TOverlayLabel* lblEXIF = nullptr;
    QTimer* Timer1 = nullptr;
    THelpLauncher HelpLauncher1;
    QMenu* PopupMenu1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* RotateClockwise1 = nullptr;
    QAction* RotateCounterclockwise1 = nullptr;
    QAction* ActualSize1 = nullptr;
    QAction* BestFit1 = nullptr;
    QAction* Auto1 = nullptr;
    QAction* ShowEXIF1 = nullptr;
    QAction* FullScreen1 = nullptr;
    QAction* Settings1 = nullptr;
    QAction* Help1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Exit1 = nullptr;

    // The Open dialog; tests replace it. Returns the chosen path, or an empty
    // text when the user cancels.
    std::function<QString()> OpenDialog1;
    // The Save As dialog, made at the first Save As and kept for the run (it
    // remembers the type chosen), and its run; tests replace the run. True
    // when the user confirmed.
    std::unique_ptr<TSavePictureDialog> SaveDialog1;
    std::function<bool()> ExecuteSaveDialog1;
    // Shows the About window; tests replace it.
    std::function<void()> ShowAbout;
    // Opens the manual at its contents through HelpLauncher1; tests replace
    // it. Left empty, the Help command does nothing.
    std::function<void()> ShowHelp;
    // Shows the Options dialog modally; tests replace it.
    std::function<void()> ShowSettings;

    // The Options dialog (owned): it hands its settings over when they change.
    TfrmSettings* frmSettings = nullptr;

    // The pictures prepared ahead of the shown one.
    TPictureCache& PictureCache() { return fLoader->Cache(); }
    // The built-in title picture (a baseline JPEG).
    static QByteArray TitlePictureData();

    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();

    // Picture list operations.
    void OpenPicture();
    void StepNext();
    void StepPrevious();
    void StepFirst();
    void StepLast();
    void HandleFileDrop(const QStringList& paths);

    // Showing a picture.
    void ShowPicture(const QString& path);
    void Image1ImageChange();
    void ActualSize1Click();
    void BestFit1Click();
    void RotateClockwise1Click();
    void RotateCounterclockwise1Click();
    // Save As (SaveAs1Click): writes the view's picture in the format the
    // chosen name's extension names.
    void SavePictureAs();
    void ZoomIn();
    void ZoomOut();

    // The slide show.
    void Timer1Timer();
    void Auto1Click();         // start or stop the show (menu, Ctrl+W)
    void ToggleAutoAdvance();  // F10: the timer alone, with a short title

    // The EXIF overlay.
    void ShowEXIF1Click();
    void Image1ViewChange();

    // Full display (ToggleFullDisplay): the frameless window over the whole
    // screen and back to the framed window's former place and size.
    void FullScreen1Click();

    void Settings1Click();
    void Help1Click();
    void About1Click();
    void Exit1Click();

    // What the Options dialog writes into the viewer.
    void SetSlideInterval(int milliseconds) override;
    void SetCurrentTransition(std::uint8_t code) override;
    void SetTransitionDuration(std::int32_t milliseconds) override;
    void SetViewBackground(TColor color) override;
    void SetOverlayColor(TColor color) override;
    void SetOverlayFont(const TOverlayFont& font) override;
    TOverlayFont OverlayFont() const override;
    void SetOverlayTransparent(bool transparent) override;
    void SetViewerSettings(const TViewerSettings& settings) override;

    // The key handler; sees every key that no menu shortcut took.
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the session asks of the window.
    void SetTitle(const QString& title) override;
    void SetSlideShowItem(bool running) override;
    void EnableSaveAs() override;
    void SetOverlayText(const QString& text) override;
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    void BringToFront() override;

    void BuildMenu();
    void ShowTitlePicture();
    void SetFrameless(bool frameless);
    // Fits the creation size (`fitCreationSize`) to the free area of the
    // window's screen and centres the window there.
    void PlaceOnItsScreen(bool fitCreationSize);
    // Whether a window state set takes effect only when the window system
    // reports it (Wayland); elsewhere at once.
    static bool StateFollowsLater();
    // Runs `then` once the window is in (or out of) the full-screen state:
    // at once where states apply at once, else when the window system
    // reports that state.
    void AfterWindowState(bool fullScreen, std::function<void()> then);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool fShownOnce = false;
    // The frame the window was placed with, and whether to place it again
    // when it is first exposed, its frame then known.
    QMargins fPlacedFrame;
    bool fPlaceAgain = false;
    // The client area's offset in the frame when full display was entered.
    QMargins fSavedFrame;
    // A full-display switch waiting for the window system: the state it
    // waits for, the rest of it, and whether the command came again
    // meanwhile (each time flips it).
    bool fSwitchBusy = false;
    bool fSwitchWantsFullScreen = false;
    bool fSwitchAgain = false;
    std::function<void()> fSwitchThen;
    // The full-screen state as the window system last reported it.
    bool fReportedFullScreen = false;
    // The overlay's font as the Options dialog gave it (its colour as the
    // 32-bit value, so a system colour is stored back as it came).
    TOverlayFont fOverlayFont;
};

}  // namespace moravel
