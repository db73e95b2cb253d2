#pragma once
// The main window: a black panel filled by the picture view, driven by a
// popup menu and keys, stepping through the pictures of one folder.
#include "app/PictureList.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QFileDialog;
class QMenu;
class QTimer;

namespace moravel {

class TPictureView;
class TViewerOptions;
class TDropPanel;
class TSavePictureDialog;

// The product prefix of every picture title.
QString TitlePrefix();
// The window title for file `fileName` at position `index` (1-based, 0 for
// none) of `count`, with or without the slide-show mark.
QString PictureTitle(const QString& fileName, int index, int count, bool slideShow);
// The transition code for random draw `r` (0..8); -1 outside the table.
int RandomTransitionCode(unsigned r);
// The Open dialog "Choose a picture": one file-type entry, shown by its name
// alone, that lists the picture patterns.
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent);

class TfrmMoraSlideShow : public QWidget {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program name;
    // `options` are the live options (not owned, outlive the window).
    TfrmMoraSlideShow(QStringList arguments, const TViewerOptions& options,
                      QWidget* parent = nullptr);
    ~TfrmMoraSlideShow() override;

    // State of the main window.
    int FirstShown = 0;
    std::uint8_t CurrentTransition = 0;
    std::int32_t TransitionDuration = 200;
    QString CurrentFileName;
    QRect SavedBounds;
    QString HelpFile;

    // Controls.
    TDropPanel* Panel1 = nullptr;
    TPictureView* Image1 = nullptr;
    TPictureList FileListBox1;
    QTimer* Timer1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* RotateClockwise1 = nullptr;
    QAction* RotateCounterclockwise1 = nullptr;
    QAction* ActualSize1 = nullptr;
    QAction* BestFit1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Exit1 = nullptr;

    // The Open dialog; tests replace it. Returns the chosen path, or an empty
    // text when the user cancels.
    std::function<QString()> OpenDialog1;
    // The Save As dialog, kept for the run (it remembers the type chosen),
    // and its run; tests replace the run. True when the user confirmed.
    std::unique_ptr<TSavePictureDialog> SaveDialog1;
    std::function<bool()> ExecuteSaveDialog1;
    // Shows the About window; tests replace it.
    std::function<void()> ShowAbout;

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

    // The key handler; sees every key that no menu shortcut took.
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildMenu();
    QAction* AddMenuItem(const QString& caption, const QKeySequence& shortcut,
                         void (TfrmMoraSlideShow::*run)());
    void TurnByOrientation();
    void ShowTitlePicture();

    QStringList fArguments;
    const TViewerOptions& fOptions;
    bool fShownOnce = false;

    // The list's selection as it stood when the shown picture was loaded. The
    // title, CurrentFileName and the overlay describe it, so a load that
    // fails (the list has moved on, the view keeps its picture) never puts
    // one picture under another's name.
    unsigned fTitledLoad = 0;
    QString fShownPath;
    int fShownIndex = 0;
    int fShownCount = 0;
};

}  // namespace moravel
