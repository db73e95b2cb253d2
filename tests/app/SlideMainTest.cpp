// Widget tests of the main window on the offscreen platform: start-up
// branches, showing pictures, titles, fitting, zoom, rotation and keys.
#include "app/SlideMain.h"
#include "app/uAbout.h"
#include "common/Random.h"
#include "imaging/PictureCodecs.h"
#include "options/SlideSettings.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "widgets/ErrorReport.h"
#include "widgets/FileDrop.h"

#include "RemoveTree.h"
#include "SettingsHome.h"
#include "core/PictureCache.h"
#include "core/PictureDocument.h"
#include "imaging/PictureRotate.h"
#include "transitions/TransitionEngine.h"
#include "widgets/OverlayLabel.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"
#include "widgets/PictureView.h"
#include "widgets/SavePictureDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

using namespace moravel;

namespace {

QApplication& App()
{
    return *qApp;  // made by the test entry
}

// A picture with four coloured quadrants, so a turn or a mirror shows.
QImage Quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// JPEG bytes of `image`, with an EXIF block carrying `orientation` when it
// is not 0.
QByteArray JpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    if (orientation == 0)
        return jpeg;
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&](int v) { tiff.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](int v) {
        u16(v & 0xFFFF);
        u16((v >> 16) & 0xFFFF);
    };
    u16(1);
    u16(274);
    u16(3);
    u32(1);
    u16(orientation);
    u16(0);
    u32(0);
    QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    const int length = static_cast<int>(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Whether the window system has taken the window's last move, resize or
// change of state: its platform window stands where the widget says.
bool Placed(const QWidget& w)
{
    return w.windowHandle() != nullptr && w.windowHandle()->geometry() == w.geometry();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct Recorded {
    TMessageKind kind;
    QString text;
};

// Decodes as the viewer does, holding each decode of the file named `name`
// while `held` (30 s at most), so that what shows before its full picture
// shows whatever the machine's speed.
struct THeldDecode {
    QString name;
    std::atomic<bool> held{false};

    TfrmMoraSlideShow::TDecoder Decoder()
    {
        return [this](const QString& path) {
            const QDeadlineTimer limit(30000);
            while (held && FileNameOf(path) == name && !limit.hasExpired())
                QThread::msleep(1);
            return DecodePictureFile(path);
        };
    }
};

class SlideMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        fOldDir = QDir::currentPath();
        ASSERT_TRUE(fDir.isValid());
        QDir::setCurrent(fDir.path());
        SetMessageRecorder([this](TMessageKind kind, const QString& text) {
            fMessages.push_back({kind, text});
        });
    }
    void TearDown() override
    {
        fWindow.reset();
        SetMessageRecorder({});
        QDir::setCurrent(fOldDir);
        testing_support::RemoveTree(FileNameBytes(fDir.path()));
    }

    QString Path(const QString& name) const { return fDir.filePath(name); }

    void AddJpeg(const QString& name, const QImage& image, int orientation = 0)
    {
        WriteFile(Path(name), JpegWithOrientation(image, orientation));
    }

    // Creates the main window at a known client size and runs its start-up.
    TfrmMoraSlideShow& Start(QStringList arguments, QSize client = QSize(1000, 800),
                             TfrmMoraSlideShow::TDecoder decoder = {})
    {
        fWindow = std::make_unique<TfrmMoraSlideShow>(std::move(arguments), nullptr, decoder);
        fWindow->resize(client);
        fWindow->show();
        // The start-up sequence runs from the message loop after the show;
        // whichever branch runs, it ends with FirstShown set.
        if (!QTest::qWaitFor([this] { return fWindow->FirstShown == 1; }, 10000))
            ADD_FAILURE() << "the start-up sequence did not run";
        return *fWindow;
    }

    // Lets a change of picture still on its way arrive: its first pixels,
    // or its failure, come through the event loop.
    void Settle()
    {
        if (fWindow && !QTest::qWaitFor([this] { return !fWindow->Session().Pending(); }, 20000))
            ADD_FAILURE() << "the picture on its way never came";
    }

    // Stored settings in a folder of their own: never the user's.
    test::TSettingsHome fHome;
    QTemporaryDir fDir;
    QString fOldDir;
    std::unique_ptr<TfrmMoraSlideShow> fWindow;
    std::vector<Recorded> fMessages;
};

TEST(ErrorReportText, FullStopAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(ErrorReportText("No such file"), "No such file.");
    EXPECT_EQ(ErrorReportText("Done."), "Done.");
    EXPECT_EQ(ErrorReportText("Failed!"), "Failed!");  // '!' sorts before '.'
    EXPECT_EQ(ErrorReportText("code 7"), "code 7.");
    EXPECT_EQ(ErrorReportText(""), "");
}

TEST_F(SlideMainTest, WithoutArgumentShowsTitlePictureWithHint)
{
    AddJpeg("a.jpg", Quadrants(40, 30));
    AddJpeg("b.jpg", Quadrants(40, 30));
    auto& w = Start({});
    EXPECT_TRUE(fMessages.empty());
    EXPECT_EQ(w.FirstShown, 1);
    const QImage& picture = w.Image1->Picture();
    ASSERT_EQ(picture.size(), QSize(600, 420));
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 100.0);
    EXPECT_FALSE(w.Image1->AutoFit());
    // Centred at 100 %.
    EXPECT_EQ(w.Image1->PictureRect().topLeft(), QPointF(200, 190));
    // The hint is white text in the band below y = 230.
    int white = 0;
    for (int y = 230; y < 270; ++y)
        for (int x = 0; x < 600; ++x)
            white += picture.pixelColor(x, y).lightness() > 240;
    EXPECT_GT(white, 300);
    // The title names no file and counts the working folder's pictures.
    EXPECT_EQ(w.windowTitle(), PictureTitle(QString(), 0, 2, false));
    EXPECT_FALSE(w.SaveAs1->isEnabled());
    // Revealed by random points over 1600 ms; the hint, drawn after the
    // start, is not in the animation's target and shows when it ends.
    const TTransitionEngine& engine = w.Image1->Engine();
    ASSERT_TRUE(engine.Running);
    EXPECT_EQ(engine.Code, 25);
    EXPECT_EQ(engine.Duration, 1600);
    int whiteInTarget = 0;
    for (int y = 230; y < 270; ++y)
        for (int x = 0; x < 600; ++x) {
            const std::uint8_t* p = engine.TargetFrame.Row(190 + y) + 3 * (200 + x);
            whiteInTarget += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    EXPECT_EQ(whiteInTarget, 0);
}

TEST_F(SlideMainTest, PictureArgumentIsShownFittedWithoutTransition)
{
    AddJpeg("pic.jpg", Quadrants(100, 80));
    AddJpeg("other.jpg", Quadrants(100, 80));
    // A relative path counts from the working directory; a second argument is ignored.
    auto& w = Start({"pic.jpg", "other.jpg"});
    EXPECT_TRUE(fMessages.empty());
    EXPECT_EQ(w.Image1->Picture().size(), QSize(100, 80));
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 1000.0);
    EXPECT_FALSE(w.Image1->AutoFit());
    EXPECT_EQ(w.FirstShown, 1);
    EXPECT_EQ(w.windowTitle(), PictureTitle("pic.jpg", 2, 2, false));
    // Started with a picture (a double click in the file manager), Save As
    // is there at once.
    EXPECT_TRUE(w.SaveAs1->isEnabled());

    w.ActualSize1Click();
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 100.0);
    EXPECT_EQ(w.Image1->PictureRect(), QRectF(450, 360, 100, 80));
    w.BestFit1Click();
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 1000.0);
}

TEST_F(SlideMainTest, RejectedPictureGivesOneUnsupportedMessage)
{
    // PNG bytes under a .jpg name: a known type whose content does not decode as it.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Quadrants(20, 20).save(&buffer, "PNG");
    WriteFile(Path("fake.jpg"), png);
    auto& w = Start({Path("fake.jpg")});
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].kind, TMessageKind::Plain);
    EXPECT_EQ(fMessages[0].text, "Unsupported image file, or not an image!");
    EXPECT_TRUE(w.Image1->Picture().isNull());
    EXPECT_EQ(w.FirstShown, 1);
}

TEST_F(SlideMainTest, MissingFolderGoesToErrorReportAndWindowStays)
{
    auto& w = Start({Path("no/such/folder/pic.jpg")});
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(fMessages[0].text.contains("No such file or directory"))
        << fMessages[0].text.toStdString();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.FirstShown, 1);
}

TEST_F(SlideMainTest, BadFilesOnTheCommandLine)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        TMessageKind kind;
    };
    QByteArray truncated = JpegWithOrientation(Quadrants(64, 64), 0);
    truncated.truncate(40);
    const std::vector<Case> cases = {
        {"empty.jpg", QByteArray(), TMessageKind::Plain},
        {"cut.jpg", truncated, TMessageKind::Plain},
        {"text.bmp", QByteArray("not a bitmap at all"), TMessageKind::Plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fMessages.clear();
        WriteFile(Path(c.name), c.bytes);
        Start({Path(c.name)});
        ASSERT_EQ(fMessages.size(), 1u);
        EXPECT_EQ(fMessages[0].kind, c.kind);
    }
}

TEST_F(SlideMainTest, OnePixelPictureIsShown)
{
    AddJpeg("dot.jpg", Quadrants(1, 1));
    auto& w = Start({Path("dot.jpg")});
    EXPECT_TRUE(fMessages.empty());
    EXPECT_EQ(w.Image1->Picture().size(), QSize(1, 1));
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 100.0);
}

TEST_F(SlideMainTest, AutoRotateTurnsByOrientation)
{
    struct Case {
        int orientation;
        bool autoRotate;
        QSize shown;
        QColor topLeft;
    };
    // 60 x 40 stored: red top-left, green top-right, blue bottom-left.
    const std::vector<Case> cases = {
        {6, true, QSize(40, 60), Qt::blue},   // quarter turn clockwise
        {8, true, QSize(40, 60), Qt::green},  // quarter turn counter-clockwise
        {6, false, QSize(60, 40), Qt::red},
        {3, true, QSize(60, 40), Qt::red},  // half turn: not handled
        {5, true, QSize(60, 40), Qt::red},  // mirrored: not handled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        fHome.Write(c.autoRotate ? "[General]\nAutoRotate=1\n" : "[General]\nAutoRotate=0\n");
        const QString name = QStringLiteral("o%1%2.jpg").arg(c.orientation).arg(c.autoRotate);
        AddJpeg(name, Quadrants(60, 40), c.orientation);
        auto& w = Start({Path(name)});
        ASSERT_TRUE(fMessages.empty());
        EXPECT_EQ(w.Image1->Picture().size(), c.shown);
        const QColor corner = w.Image1->Picture().pixelColor(2, 2);
        EXPECT_NEAR(corner.red(), QColor(c.topLeft).red(), 40);
        EXPECT_NEAR(corner.green(), QColor(c.topLeft).green(), 40);
        EXPECT_NEAR(corner.blue(), QColor(c.topLeft).blue(), 40);
    }
}

TEST_F(SlideMainTest, ShowPictureWithRotationRaisesImageChangeTwice)
{
    AddJpeg("turned.jpg", Quadrants(60, 40), 6);
    auto& w = Start({});
    fMessages.clear();
    QSignalSpy changes(w.Image1, &TPictureView::ImageChange);
    w.FileListBox1.PointListAt(Path("turned.jpg"));
    w.ShowPicture(w.FileListBox1.SelectedPath());
    Settle();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(w.windowTitle(), PictureTitle("turned.jpg", 1, 1, false));
    EXPECT_TRUE(w.SaveAs1->isEnabled());
    EXPECT_FALSE(w.Image1->AutoFit());
}

TEST_F(SlideMainTest, RotateFourTimesRestoresAndEachTurnFits)
{
    AddJpeg("q.jpg", Quadrants(100, 50));
    auto& w = Start({Path("q.jpg")});
    const QImage before = w.Image1->Picture();
    w.RotateClockwise1Click();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(50, 100));
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 800.0);  // 800 / 100 limits
    w.RotateClockwise1Click();
    w.RotateClockwise1Click();
    w.RotateClockwise1Click();
    EXPECT_EQ(w.Image1->Picture(), before);
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 1000.0);
    w.RotateCounterclockwise1Click();
    w.RotateClockwise1Click();
    EXPECT_EQ(w.Image1->Picture(), before);
}

TEST_F(SlideMainTest, ZoomKeysStopAtLastPositiveValue)
{
    AddJpeg("z.jpg", Quadrants(100, 80));
    auto& w = Start({Path("z.jpg")});
    w.ActualSize1Click();
    for (int i = 0; i < 10; ++i)
        w.FormKeyDown(Qt::Key_Z, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 200.0);
    w.Image1->SetZoomPercent(15);
    w.FormKeyDown(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 5.0);
    w.FormKeyDown(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 5.0);
}

TEST_F(SlideMainTest, StepKeysFollowTheKeyTable)
{
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        AddJpeg(name, Quadrants(30, 20));
    auto& w = Start({Path("1.jpg")});
    w.frmSettings->cbAutoLoop->setChecked(false);
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int expectedIndex;
    };
    const std::vector<Case> cases = {
        {Qt::Key_PageDown, Qt::ControlModifier, 0},  // Ctrl combinations do nothing
        {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_PageDown, Qt::ShiftModifier, 1},  // Shift is ignored
        {Qt::Key_PageDown, Qt::AltModifier, 2},
        {Qt::Key_PageDown, Qt::NoModifier, 2},  // last entry, no looping
        {Qt::Key_Home, Qt::NoModifier, 0},
        {Qt::Key_Plus, Qt::NoModifier, 0},  // main keyboard plus: nothing
        {Qt::Key_Plus, Qt::KeypadModifier, 1},
        {Qt::Key_Minus, Qt::KeypadModifier, 0},
        {Qt::Key_Slash, Qt::NoModifier, 1},
        {Qt::Key_Period, Qt::NoModifier, 0},
        {Qt::Key_End, Qt::NoModifier, 2},
        {Qt::Key_PageUp, Qt::NoModifier, 1},
        {Qt::Key_Minus, Qt::NoModifier, 1},  // main keyboard minus: nothing
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1},
        {Qt::Key_Greater, Qt::ShiftModifier, 0},    // Shift+full stop
        {Qt::Key_Question, Qt::ShiftModifier, 1},   // Shift+slash
        {Qt::Key_Period, Qt::KeypadModifier, 1},    // the pad's decimal key: nothing
        {Qt::Key_Slash, Qt::KeypadModifier, 1},     // the pad's divide key: nothing
        {Qt::Key_PageDown, Qt::KeypadModifier, 2},  // the pad's Page Down (Num Lock off)
        {Qt::Key_Home, Qt::KeypadModifier, 0},
        {Qt::Key_End, Qt::AltModifier | Qt::ShiftModifier, 2},
        {Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {Qt::Key_Slash, Qt::ControlModifier, 2},
        {Qt::Key_A, Qt::NoModifier, 2},  // keys outside the table: nothing
        {Qt::Key_Space, Qt::NoModifier, 2},
        {Qt::Key_Right, Qt::NoModifier, 2},
        {Qt::Key_PageUp, Qt::NoModifier, 1},
    };
    for (const Case& c : cases) {
        w.FormKeyDown(c.key, c.modifiers);
        Settle();
        EXPECT_EQ(w.FileListBox1.SelectedIndex(), c.expectedIndex) << "key " << c.key;
    }
    EXPECT_TRUE(fMessages.empty());
    EXPECT_EQ(w.windowTitle(), PictureTitle("2.jpg", 2, 3, false));
}

TEST_F(SlideMainTest, RandomTransitionsDrawOnlyTheNineCodes)
{
    AddJpeg("r.jpg", Quadrants(30, 20));
    auto& w = Start({Path("r.jpg")});
    std::set<int> seen;
    SetRandSeed(42);
    for (int i = 0; i < 200; ++i) {
        w.ShowPicture(w.FileListBox1.SelectedPath());
        Settle();
        seen.insert(w.CurrentTransition);
    }
    EXPECT_EQ(seen, (std::set<int>{1, 17, 19, 25, 93, 137, 144, 154, 155}));

    w.frmSettings->cbTransition->setCurrentIndex(0);  // a fixed choice leaves the code alone
    w.CurrentTransition = 0;
    w.ShowPicture(w.FileListBox1.SelectedPath());
    Settle();
    EXPECT_EQ(w.CurrentTransition, 0);
}

TEST_F(SlideMainTest, DropHandling)
{
    QDir().mkdir(Path("album"));
    for (const char* name : {"album/x.jpg", "album/y.jpg"})
        AddJpeg(name, Quadrants(30, 20));
    AddJpeg("shown.jpg", Quadrants(50, 50));
    auto& w = Start({Path("shown.jpg")});

    w.HandleFileDrop({Path("album/x.jpg"), Path("album/y.jpg")});
    Settle();
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].text, "You can drop only one image file at a time!");
    EXPECT_EQ(w.Image1->Picture().size(), QSize(50, 50));

    // A folder: the list points at it with nothing selected; the view keeps its picture.
    fMessages.clear();
    w.HandleFileDrop({Path("album")});
    Settle();
    EXPECT_TRUE(fMessages.empty());
    EXPECT_EQ(w.FileListBox1.SelectedIndex(), -1);
    EXPECT_EQ(w.FileListBox1.PictureCount(), 2);
    EXPECT_EQ(w.Image1->Picture().size(), QSize(50, 50));
    w.StepNext();
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(30, 20));
    EXPECT_EQ(w.windowTitle(), PictureTitle("x.jpg", 1, 2, false));

    // A file that does not decode.
    WriteFile(Path("album/bad.gif"), QByteArray("GIF89a broken"));
    w.HandleFileDrop({Path("album/bad.gif")});
    Settle();
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].text, "Unsupported image file, or not an image!");
}

TEST_F(SlideMainTest, OpenPictureStopsSlideShowAndShowsChoice)
{
    AddJpeg("open.jpg", Quadrants(30, 20));
    auto& w = Start({});
    w.Timer1->start();
    w.OpenDialog1 = [] { return QString(); };  // cancelled
    w.OpenPicture();
    Settle();
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_EQ(w.Image1->Picture().size(), QSize(600, 420));

    w.OpenDialog1 = [this] { return Path("open.jpg"); };
    w.OpenPicture();
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(30, 20));
    EXPECT_EQ(w.windowTitle(), PictureTitle("open.jpg", 1, 1, false));
    EXPECT_TRUE(w.SaveAs1->isEnabled());
}

TEST_F(SlideMainTest, ResizeRefitsOnlyWithASelectedPicture)
{
    auto& title = Start({});
    title.resize(500, 400);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Placed(title) && title.Image1->size() == QSize(500, 400); }, 5000));
    EXPECT_DOUBLE_EQ(title.Image1->ZoomPercent(), 100.0);

    AddJpeg("fit.jpg", Quadrants(100, 80));
    auto& w = Start({Path("fit.jpg")});
    w.FormKeyDown(Qt::Key_Z, Qt::NoModifier);
    w.resize(500, 400);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Placed(w) && w.Image1->size() == QSize(500, 400); }, 5000));
    EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), 500.0);
}

TEST_F(SlideMainTest, MenuHasEveryItemInOrderWithShortcutIconAndState)
{
    auto& w = Start({});
    struct Item {
        QString caption;  // "-" for a separator
        QKeySequence shortcut;
        int icon;
        bool enabled;
    };
    const QKeySequence none;
    const std::vector<Item> expected = {
        {"Open File...", QKeySequence(Qt::CTRL | Qt::Key_F), 0, true},
        {"Save As...", QKeySequence(Qt::CTRL | Qt::Key_S), 22, false},
        {"-", none, -1, true},
        {"Rotate Clockwise", QKeySequence(Qt::CTRL | Qt::Key_R), 12, true},
        {"Rotate CounterCW", QKeySequence(Qt::CTRL | Qt::Key_E), 13, true},
        {"Actual Size", QKeySequence(Qt::CTRL | Qt::Key_A), 15, true},
        {"Best Fit", QKeySequence(Qt::CTRL | Qt::Key_B), 14, true},
        {"-", none, -1, true},
        {"Start Slideshow", QKeySequence(Qt::CTRL | Qt::Key_W), 6, true},
        {"-", none, -1, true},
        {"Show EXIF Info", QKeySequence(Qt::CTRL | Qt::Key_I), 21, true},
        {"Full Display", QKeySequence(Qt::CTRL | Qt::Key_D), 18, true},
        {"-", none, -1, true},
        {"Options", QKeySequence(Qt::CTRL | Qt::Key_O), 4, true},
        {"-", none, -1, true},
        {"Help", QKeySequence(Qt::Key_F1), 10, true},
        {"About", none, -1, true},
        {"-", none, -1, true},
        {"Exit (ESC)", none, -1, true},
    };
    const QList<QAction*> actions = w.PopupMenu1->actions();
    ASSERT_EQ(actions.size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QAction* a = actions[qsizetype(i)];
        const Item& e = expected[i];
        const std::string where = std::to_string(i) + " " + e.caption.toStdString();
        EXPECT_EQ(a->isSeparator() ? QStringLiteral("-") : a->text(), e.caption) << where;
        EXPECT_EQ(a->shortcut(), e.shortcut) << where;
        EXPECT_EQ(ImageIndex(a), e.icon) << where;
        EXPECT_EQ(a->icon().isNull(), e.icon < 0) << where;
        EXPECT_EQ(a->isEnabled(), e.enabled) << where;
        EXPECT_FALSE(a->isCheckable()) << where;
    }
    // The named items are the menu's own entries.
    const std::vector<QAction*> named = {w.Open1,
                                         w.SaveAs1,
                                         w.RotateClockwise1,
                                         w.RotateCounterclockwise1,
                                         w.ActualSize1,
                                         w.BestFit1,
                                         w.Auto1,
                                         w.ShowEXIF1,
                                         w.FullScreen1,
                                         w.Settings1,
                                         w.Help1,
                                         w.About1,
                                         w.Exit1};
    QList<QAction*> items;
    for (QAction* a : actions)
        if (!a->isSeparator())
            items << a;
    EXPECT_EQ(items, QList<QAction*>(named.begin(), named.end()));
    // Captions are shown exactly as they stand: no accelerator marks.
    for (QAction* a : items)
        EXPECT_FALSE(a->text().contains(QLatin1Char('&'))) << a->text().toStdString();
}

TEST_F(SlideMainTest, KeysGoToMenuShortcutsInsideThePanelThenToTheKeyTable)
{
    auto& w = Start({});
    int helps = 0;
    w.ShowHelp = [&] { ++helps; };
    w.Help1->trigger();
    EXPECT_EQ(helps, 1);
    w.FormKeyDown(Qt::Key_F1, Qt::NoModifier);
    EXPECT_EQ(helps, 2);
    w.FormKeyDown(Qt::Key_F1, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(helps, 3);
    w.FormKeyDown(Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(helps, 3);
    // Key presses as the window system delivers them: with the focus in the
    // panel F1 is the item's shortcut and opens help once; with the focus
    // outside it the key table does.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Image1->setFocus();
    QTest::keyClick(w.Image1, Qt::Key_F1);
    EXPECT_EQ(helps, 4);
    int options = 0;
    w.ShowSettings = [&] { ++options; };
    QTest::keyClick(w.Image1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(options, 1);
    // A disabled item's shortcut does nothing, nor does the key table.
    int saves = 0;
    w.ExecuteSaveDialog1 = [&] {
        ++saves;
        return false;
    };
    ASSERT_FALSE(w.SaveAs1->isEnabled());
    QTest::keyClick(w.Image1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 0);
    w.setFocus();
    w.Image1->clearFocus();
    ASSERT_FALSE(w.Panel1->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_EQ(helps, 5);
    // Outside the panel a menu shortcut is a plain Ctrl key: nothing.
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(options, 1);
    w.ShowHelp = {};
    w.Help1->trigger();  // without a launcher, nothing happens
    EXPECT_TRUE(fMessages.empty());
}

// The Help item and F1 open the manual found at start-up, at its contents;
// a manual that cannot be read gives the system's message for its path
// through the error report and opens nothing.
TEST_F(SlideMainTest, HelpOpensTheManualAtItsContentsOrReportsTheSystemError)
{
    auto& w = Start({});
    EXPECT_EQ(w.HelpLauncher1.Helpfile, ManualPath(QCoreApplication::applicationDirPath()));
    EXPECT_EQ(w.HelpFile, w.HelpLauncher1.Helpfile);
    std::vector<QUrl> opened;
    w.HelpLauncher1.OpenUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    WriteFile(Path("Moravel.html"), "<h1 id=contents>Moravel</h1>");
    w.HelpLauncher1.Helpfile = Path("Moravel.html");
    w.Help1->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile(), Path("Moravel.html"));
    EXPECT_EQ(opened[0].fragment(), "contents");
    w.FormKeyDown(Qt::Key_F1, Qt::NoModifier);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(fMessages.empty());

    ASSERT_TRUE(QDir(fDir.path()).mkdir("folder.html"));
    const struct {
        QString path;
        QString report;
    } failures[] = {
        {Path("gone/Moravel.html"), Path("gone/Moravel.html") + ": No such file or directory."},
        {Path("folder.html"), Path("folder.html") + ": Is a directory."},
    };
    for (const auto& failure : failures) {
        fMessages.clear();
        w.HelpLauncher1.Helpfile = failure.path;
        w.Help1->trigger();
        ASSERT_EQ(fMessages.size(), 1u) << failure.path.toStdString();
        EXPECT_EQ(fMessages[0].kind, TMessageKind::Error);
        EXPECT_EQ(fMessages[0].text, failure.report);
    }
    EXPECT_EQ(opened.size(), 2u);
    // A desktop with nothing to open the manual with says so.
    fMessages.clear();
    w.HelpLauncher1.Helpfile = Path("Moravel.html");
    w.HelpLauncher1.OpenUrl = [](const QUrl&) { return false; };
    w.Help1->trigger();
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_TRUE(fMessages[0].text.startsWith("No program to open file://"));
}

// A desktop whose browser will not start: xdg-open (a stand-in first on
// PATH) fails after F1 has returned, and what it said comes in the error
// report.
TEST_F(SlideMainTest, HelpWithABrowserThatWillNotStartReportsWhatXdgOpenSaid)
{
    auto& w = Start({});
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    WriteFile(bin.filePath("xdg-open"),
              "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
    WriteFile(Path("Moravel.html"), "<h1 id=contents>Moravel</h1>");
    w.HelpLauncher1.Helpfile = Path("Moravel.html");
    QTest::keyClick(w.Image1, Qt::Key_F1);
    qputenv("PATH", oldPath);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fMessages.empty(); }, 20000));
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].kind, TMessageKind::Error);
    EXPECT_EQ(fMessages[0].text,
              "xdg-open: no method available for opening '" +
                  QString::fromLatin1(QUrl::fromLocalFile(Path("Moravel.html")).toEncoded()) +
                  "#contents'");  // "'" sorts before ".": no full stop
}

// Drops `path` on the window the way the window system hands it over: to
// the top-level window, which passes it to the widget under the point.
void DropOnWindow(TfrmMoraSlideShow& w, const QString& path)
{
    QWindow* window = w.windowHandle();
    ASSERT_NE(window, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// The zoom that fits `picture` into the view as it stands.
double FittedZoom(const TPictureView& view, QSize picture)
{
    return 100.0 * std::min(double(view.width()) / picture.width(),
                            double(view.height()) / picture.height());
}

TEST_F(SlideMainTest, FullDisplayRestoresTheExactBoundsAndFitsThePictureBothWays)
{
    AddJpeg("a.jpg", Quadrants(100, 80));
    AddJpeg("b.jpg", Quadrants(60, 90));
    const QString normal = QStringLiteral("Normal Display") + QString(13, ' ') + "Ctrl+D";
    const QString full = QStringLiteral("Full Display") + QString(19, ' ') + "Ctrl+D";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct TCase {
        const char* name;
        QStringList arguments;
        QSize picture;
    };
    const TCase cases[] = {{"list picture", {"b.jpg"}, QSize(60, 90)},
                           {"title picture", {}, QSize(600, 420)}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& w = Start(c.arguments, QSize(500, 400));
        w.move(37, 21);
        const auto bounds = [&] { return QRect(w.x(), w.y(), w.width(), w.height()); };
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Placed(w) && bounds() == QRect(37, 21, 500, 400); }, 5000))
            << bounds().x() << "," << bounds().y();
        const QRect before = bounds();
        const QString selected = w.FileListBox1.SelectedPath();
        EXPECT_EQ(w.FullScreen1->text(), "Full Display");
        w.Timer1->start();  // the slide show goes on through both switches
        const QString title = w.windowTitle();

        for (int round = 0; round < 2; ++round) {
            // Zoomed away from the fit before each switch.
            w.FormKeyDown(Qt::Key_Z, Qt::NoModifier);
            w.FullScreen1->trigger();
            EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_TRUE(w.windowState().testFlag(Qt::WindowFullScreen));
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.geometry(), screen);
            EXPECT_EQ(w.SavedBounds, before);
            EXPECT_EQ(w.Image1->size(), screen.size());
            EXPECT_EQ(w.Image1->Picture().size(), c.picture);
            EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), FittedZoom(*w.Image1, c.picture));
            EXPECT_EQ(w.FullScreen1->text(), normal);
            EXPECT_EQ(w.FullScreen1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));

            w.FormKeyDown(Qt::Key_Z, Qt::NoModifier);
            w.FullScreen1->trigger();
            EXPECT_FALSE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_EQ(w.windowState(), Qt::WindowNoState);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(QRect(w.x(), w.y(), w.width(), w.height()), before);
            EXPECT_DOUBLE_EQ(w.Image1->ZoomPercent(), FittedZoom(*w.Image1, c.picture));
            EXPECT_EQ(w.FullScreen1->text(), full);
            EXPECT_EQ(w.FullScreen1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
        }
        // Same picture, same list position, no start-up again.
        EXPECT_EQ(w.FileListBox1.SelectedPath(), selected);
        EXPECT_EQ(w.windowTitle(), title);
        EXPECT_EQ(w.Image1->Picture().size(), c.picture);
        EXPECT_TRUE(w.Timer1->isActive());
        EXPECT_TRUE(fMessages.empty());
    }
}

// The offscreen screen is smaller than the creation size: the window, its
// frame included, takes the screen's free area; a size given before the
// first showing stays, centred.
TEST_F(SlideMainTest, OpensFittedToItsScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.width(), 1114);
    ASSERT_LT(available.height(), 944);
    fWindow = std::make_unique<TfrmMoraSlideShow>(QStringList{});
    TfrmMoraSlideShow& w = *fWindow;
    w.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.FirstShown == 1; }, 5000));
    EXPECT_EQ(w.frameGeometry(), available);

    auto& given = Start({}, QSize(500, 400));
    const QRect outer = given.frameGeometry();
    EXPECT_EQ(given.size(), QSize(500, 400));
    EXPECT_EQ(outer.topLeft(),
              QPoint(available.left() + (available.width() - outer.width()) / 2,
                     available.top() + (available.height() - outer.height()) / 2));
}

TEST_F(SlideMainTest, MaximisedWindowComesBackNormalWithItsBounds)
{
    auto& w = Start({}, QSize(500, 400));
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Placed(w) && w.frameGeometry() == w.screen()->availableGeometry(); }, 5000));
    const QRect maximised(w.x(), w.y(), w.width(), w.height());
    w.FullScreen1Click();
    w.FullScreen1Click();
    EXPECT_EQ(w.windowState(), Qt::WindowNoState);
    EXPECT_EQ(QRect(w.x(), w.y(), w.width(), w.height()), maximised);
}

TEST_F(SlideMainTest, DropsWorkAfterEverySwitch)
{
    for (const char* name : {"one.jpg", "two.jpg", "three.jpg"})
        AddJpeg(name, Quadrants(40, 30));
    AddJpeg("tall.jpg", Quadrants(30, 70));
    AddJpeg("wide.jpg", Quadrants(90, 20));
    auto& w = Start({Path("one.jpg")}, QSize(500, 400));

    w.FullScreen1Click();
    DropOnWindow(w, Path("tall.jpg"));
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(30, 70));
    EXPECT_EQ(w.FileListBox1.SelectedPath(), Path("tall.jpg"));

    w.FullScreen1Click();
    DropOnWindow(w, Path("wide.jpg"));
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(90, 20));
    EXPECT_EQ(w.FileListBox1.SelectedPath(), Path("wide.jpg"));
    EXPECT_TRUE(fMessages.empty());
}

TEST_F(SlideMainTest, ExitRunsCloseHandlingAndStopsTimer)
{
    auto& w = Start({});
    w.Timer1->start();
    w.Exit1->trigger();
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.isVisible());
}

}  // namespace

namespace {

TEST_F(SlideMainTest, AboutStandsInTheMiddleOfTheScreenWithAnEtchedPanel)
{
    // The main window away from the middle, so centring on it would show.
    auto& w = Start({}, QSize(300, 200));
    w.move(0, 0);
    TfrmAbout about(&w);
    about.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Placed(about); }, 5000));
    EXPECT_EQ(about.windowTitle(), "About");
    const QRect screen = w.screen()->availableGeometry();
    EXPECT_LE((about.frameGeometry().center() - screen.center()).manhattanLength(), 1);

    // Lowered outer bevel: shadow above and left, light below and right;
    // the raised inner bevel inside it the other way round.
    const QImage panel = about.Panel1->grab().toImage();
    ASSERT_EQ(panel.size(), QSize(281, 225));
    const QRgb dark = about.Panel1->palette().color(QPalette::Dark).rgb();
    const QRgb light = about.Panel1->palette().color(QPalette::Light).rgb();
    ASSERT_NE(dark, light);
    EXPECT_EQ(panel.pixel(0, 100), dark);
    EXPECT_EQ(panel.pixel(140, 0), dark);
    EXPECT_EQ(panel.pixel(1, 100), light);
    EXPECT_EQ(panel.pixel(140, 1), light);
    EXPECT_EQ(panel.pixel(280, 100), light);
    EXPECT_EQ(panel.pixel(140, 224), light);
    EXPECT_EQ(panel.pixel(279, 100), dark);
    EXPECT_EQ(panel.pixel(140, 223), dark);
    about.close();
}

TEST_F(SlideMainTest, OpenDialogShowsTheFileTypeEntryByItsNameAlone)
{
    auto& w = Start({});
    const auto dialog = MakeOpenDialog(&w);
    EXPECT_EQ(dialog->windowTitle(), "Choose a picture");
    const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->itemText(0),
              "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;"
              "*.jp2;*.j2k;*.dcx;*.crw;*.psd");
    // The entry still filters the listing by those patterns, and by every
    // other type the decoders read.
    const QString filter = dialog->nameFilters().first();
    EXPECT_TRUE(filter.contains("(*.tif *.gif *.jpg")) << filter.toStdString();
    const QStringList listed =
        filter.mid(filter.indexOf(u'(') + 1).chopped(1).split(u' ', Qt::SkipEmptyParts);
    for (const QString& extension : DecoderExtensions())
        EXPECT_TRUE(listed.contains(QStringLiteral("*.") + extension)) << extension.toStdString();
}

}  // namespace

namespace {

// After a load fails the list stays on the broken file (so the next step
// passes it), while the view keeps the previous picture: the title, the file
// name and a turn of the picture go on naming the picture shown.
TEST_F(SlideMainTest, FailedLoadKeepsTheShownPictureNamed)
{
    AddJpeg("a.jpg", Quadrants(60, 40));
    WriteFile(Path("b.jpg"), QByteArray("garbage"));
    ASSERT_TRUE(Quadrants(30, 20).save(Path("c.bmp"), "BMP"));
    auto& w = Start({Path("a.jpg")});
    w.frmSettings->cbAutoLoop->setChecked(false);
    ASSERT_EQ(w.windowTitle(), PictureTitle("a.jpg", 1, 3, false));

    RunReported([&] { w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier); });
    Settle();
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(fMessages[0].text.contains("b.jpg")) << fMessages[0].text.toStdString();
    EXPECT_EQ(w.FileListBox1.SelectedIndex(), 1);
    EXPECT_EQ(w.Image1->Picture().size(), QSize(60, 40));
    EXPECT_EQ(w.windowTitle(), PictureTitle("a.jpg", 1, 3, false));

    w.RotateClockwise1->trigger();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(40, 60));
    EXPECT_EQ(w.windowTitle(), PictureTitle("a.jpg", 1, 3, false));
    EXPECT_EQ(w.CurrentFileName, "a.jpg");

    // The next step passes the broken file.
    w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(30, 20));
    EXPECT_EQ(w.windowTitle(), PictureTitle("c.bmp", 3, 3, false));
    EXPECT_EQ(w.CurrentFileName, "c.bmp");
    EXPECT_EQ(fMessages.size(), 1u);
}

// Steps to pictures the worker has prepared show exactly what a decode shows
// (picture, turn, rendition), and errors still come when the picture is shown.
TEST_F(SlideMainTest, PrefetchedStepsShowWhatADecodeShows)
{
    // Larger than the window, so the fitted renditions are used.
    AddJpeg("a.jpg", Quadrants(1200, 900), 6);
    AddJpeg("b.jpg", Quadrants(1500, 1000), 8);
    AddJpeg("c.jpg", Quadrants(900, 1300));
    WriteFile(Path("d.jpg"), QByteArray("garbage"));
    auto& w = Start({Path("b.jpg")});
    w.frmSettings->cbAutoLoop->setChecked(false);
    ASSERT_TRUE(fMessages.empty());

    const auto expectAsDecoded = [&](const QString& name) {
        SCOPED_TRACE(name.toStdString());
        TPictureView reference;
        reference.resize(w.Image1->size());
        reference.SetAutoFit(true);
        reference.IO().LoadPictureFile(Path(name));
        if (const int angle = UprightAngle(reference.IO().ExifOrientation()))
            reference.Proc().RotatePicture(angle);
        EXPECT_EQ(w.Image1->Picture(), reference.Picture());
        EXPECT_EQ(w.Image1->ZoomPercent(), reference.ZoomPercent());
        QImage shown(w.Image1->size(), QImage::Format_RGB32);
        QImage expected(w.Image1->size(), QImage::Format_RGB32);
        // Different starting colours: a pixel left unpainted shows.
        shown.fill(Qt::magenta);
        expected.fill(Qt::cyan);
        w.Image1->RenderDisplayTo(shown);
        reference.RenderDisplayTo(expected);
        EXPECT_EQ(shown, expected);
    };

    // Page Up to a (prepared: the previous of b), Page Down twice to c.
    w.PictureCache().WaitIdle();
    ASSERT_TRUE(w.PictureCache().CopyPrepared(Path("a.jpg")).has_value());
    w.FormKeyDown(Qt::Key_PageUp, Qt::NoModifier);
    Settle();
    expectAsDecoded("a.jpg");
    EXPECT_EQ(w.windowTitle(), PictureTitle("a.jpg", 1, 4, false));
    w.PictureCache().WaitIdle();
    w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    Settle();
    expectAsDecoded("b.jpg");
    w.PictureCache().WaitIdle();
    w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    Settle();
    expectAsDecoded("c.jpg");
    EXPECT_TRUE(fMessages.empty());

    // d failed on the worker without a word; the step to it reports it.
    w.PictureCache().WaitIdle();
    RunReported([&] { w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier); });
    Settle();
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_TRUE(fMessages[0].text.contains("d.jpg")) << fMessages[0].text.toStdString();
    expectAsDecoded("c.jpg");

    // c changed on disk after it was prepared: the step shows the new one.
    w.PictureCache().WaitIdle();
    AddJpeg("c.jpg", Quadrants(700, 500), 8);
    w.FormKeyDown(Qt::Key_PageUp, Qt::NoModifier);
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(500, 700));
    expectAsDecoded("c.jpg");
    EXPECT_EQ(w.windowTitle(), PictureTitle("c.jpg", 3, 4, false));
}

// A file that fails on the worker is not decoded again when it is shown:
// the step meets the worker's error, the same one a decode gives.
TEST_F(SlideMainTest, AFileThatFailedOnTheWorkerIsDecodedOnce)
{
    AddJpeg("a.jpg", Quadrants(40, 30));
    WriteFile(Path("b.jpg"), QByteArray("garbage"));
    AddJpeg("c.jpg", Quadrants(40, 30));
    std::mutex mutex;
    std::map<QString, int> decodes;
    fWindow = std::make_unique<TfrmMoraSlideShow>(
        QStringList{Path("a.jpg")}, nullptr, [&](const QString& path) {
            {
                const std::lock_guard lock(mutex);
                ++decodes[FileNameOf(path)];
            }
            return DecodePictureFile(path);
        });
    fWindow->resize(1000, 800);
    fWindow->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fWindow->FirstShown == 1; }, 10000));
    auto& w = *fWindow;
    w.PictureCache().WaitIdle();
    ASSERT_EQ(decodes["b.jpg"], 1);  // prepared ahead as the next picture

    QString direct;
    try {
        DecodePictureFile(Path("b.jpg"));
    } catch (const EInvalidGraphic& e) {
        direct = ErrorReportText(QString::fromStdString(e.what()));
    }
    ASSERT_FALSE(direct.isEmpty());
    RunReported([&] { w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier); });
    Settle();
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].text, direct);
    EXPECT_EQ(decodes["b.jpg"], 1);
    EXPECT_EQ(w.windowTitle(), PictureTitle("a.jpg", 1, 3, false));

    // Written again, it is decoded again, and shown.
    w.PictureCache().WaitIdle();
    AddJpeg("b.jpg", Quadrants(50, 20));
    RunReported([&] { w.ShowPicture(Path("b.jpg")); });
    Settle();
    EXPECT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(w.Image1->Picture().size(), QSize(50, 20));
    EXPECT_EQ(decodes["b.jpg"], 2);
}

}  // namespace

namespace {

// A picture whose file name is not UTF-8 opens from the command line and
// from a drop; its title shows the bytes it cannot spell as U+FFFD.
TEST_F(SlideMainTest, PictureWhoseNameIsNotUtf8IsShown)
{
    const QByteArray folder = FileNameBytes(fDir.path());
    AddJpeg("plain.jpg", Quadrants(30, 20));
    ASSERT_EQ(::rename((folder + "/plain.jpg").constData(), (folder + "/caf\xe9.jpg").constData()),
              0);
    const QString path = FileNameFromBytes((folder + "/caf\xe9.jpg").toStdString());
    auto& w = Start({path});
    EXPECT_TRUE(fMessages.empty()) << fMessages[0].text.toStdString();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(30, 20));
    EXPECT_EQ(w.windowTitle(), PictureTitle(QStringLiteral(u"caf\uFFFD.jpg"), 1, 1, false));

    // A drop hands the path over as a percent-encoded URL.
    QMimeData drop;
    drop.setUrls({QUrl::fromEncoded("file://" + folder.toPercentEncoding("/") + "/caf%E9.jpg")});
    ASSERT_EQ(DroppedPaths(drop), QStringList{path});

    // A missing one is reported as missing, its name spelled for people.
    fMessages.clear();
    Start({FileNameFromBytes((folder + "/gone\xe9.jpg").toStdString())});
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_TRUE(fMessages[0].text.contains(QStringLiteral(u"gone\uFFFD.jpg: No such file")))
        << fMessages[0].text.toStdString();
}

TEST_F(SlideMainTest, SaveAsWritesThePictureAsTheViewHoldsItAndReportsWhatFails)
{
    AddJpeg("IMG_0001.JPG", Quadrants(40, 30));
    WriteFile(Path("plain"), "a file where a folder should be");
    auto& w = Start({});
    w.OpenDialog1 = [this] { return Path("IMG_0001.JPG"); };
    w.OpenPicture();
    Settle();
    ASSERT_TRUE(w.SaveAs1->isEnabled());
    w.RotateClockwise1Click();
    QString offered;
    QString chosen;
    bool confirm = true;
    w.ExecuteSaveDialog1 = [&] {
        offered = w.SaveDialog1->FileName();
        w.SaveDialog1->SetFileName(chosen);
        return confirm;
    };
    const struct {
        const char* name;
        bool confirmed;
        bool written;
        const char* message;  // the error report's text, if any
    } cases[] = {
        {"copy.png", true, true, nullptr},
        {"cancelled.png", false, false, nullptr},
        {"copy.xyz", true, false, nullptr},
        {"plain/copy.tif", true, false, "Cannot create file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fMessages.clear();
        chosen = Path(QString::fromUtf8(c.name));
        confirm = c.confirmed;
        w.SaveAs1->trigger();
        EXPECT_EQ(offered, QStringLiteral("IMG_0001.tif"));
        EXPECT_EQ(QFile::exists(chosen), c.written);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the arrow again
        if (c.message) {
            ASSERT_EQ(fMessages.size(), 1u);
            EXPECT_EQ(fMessages[0].kind, TMessageKind::Error);
            // The report appends the full stop.
            EXPECT_EQ(fMessages[0].text.toStdString(), c.message + chosen.toStdString() + '.');
        } else {
            EXPECT_TRUE(fMessages.empty());
        }
    }
    // Written turned, at the picture's own size, not the zoom.
    const QImage written(Path("copy.png"));
    EXPECT_EQ(written.size(), QSize(30, 40));
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32),
              w.Image1->Picture().convertToFormat(QImage::Format_RGB32));
}

}  // namespace

namespace {

// The slide-show item and the timer, as the state table sees them.
void ExpectShow(TfrmMoraSlideShow& w, bool running, const QString& caption, int icon)
{
    EXPECT_EQ(w.Timer1->isActive(), running);
    EXPECT_EQ(w.Auto1->text(), caption);
    EXPECT_EQ(ImageIndex(w.Auto1), icon);
}

class SlideShowTest : public SlideMainTest {
protected:
    // Three pictures told apart by their widths: 1.jpg 31, 2.jpg 32, 3.jpg 33.
    void AddThree()
    {
        for (int i = 1; i <= 3; ++i)
            AddJpeg(QStringLiteral("%1.jpg").arg(i), Quadrants(30 + i, 20));
    }
    static int Shown(TfrmMoraSlideShow& w) { return w.Image1->Picture().width() - 30; }
};

TEST_F(SlideShowTest, RunsToTheEndWithoutLoopingAndRoundWithIt)
{
    AddThree();
    auto& w = Start({Path("1.jpg")});
    w.frmSettings->cbAutoLoop->setChecked(false);
    const unsigned loads = w.Image1->IO().LoadCount();

    w.Auto1->trigger();
    Settle();
    ExpectShow(w, true, "Stop Slideshow", 8);
    EXPECT_EQ(w.windowTitle(), PictureTitle("1.jpg", 1, 3, true));
    EXPECT_EQ(w.Image1->IO().LoadCount(), loads);  // the first advance is an interval away

    w.Timer1Timer();
    Settle();
    EXPECT_EQ(Shown(w), 2);
    EXPECT_EQ(w.windowTitle(), PictureTitle("2.jpg", 2, 3, true));
    w.Timer1Timer();
    Settle();
    EXPECT_EQ(Shown(w), 3);
    // The tick at the end stops the show; the title keeps its mark.
    w.Timer1Timer();
    Settle();
    EXPECT_EQ(Shown(w), 3);
    EXPECT_EQ(w.Image1->IO().LoadCount(), loads + 2);
    ExpectShow(w, false, "Start Slideshow", 6);
    EXPECT_EQ(w.windowTitle(), PictureTitle("3.jpg", 3, 3, true));

    // With looping: 1, 2, 3, 1, 2 ... until stopped.
    w.frmSettings->cbAutoLoop->setChecked(true);
    w.Auto1Click();
    Settle();
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) {
        w.Timer1Timer();
        Settle();
        shown.push_back(Shown(w));
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 1, 2}));
    ExpectShow(w, true, "Stop Slideshow", 8);
    w.Auto1Click();
    Settle();
    ExpectShow(w, false, "Start Slideshow", 6);
    EXPECT_EQ(w.windowTitle(), PictureTitle("2.jpg", 2, 3, false));
    EXPECT_TRUE(fMessages.empty());
}

TEST_F(SlideShowTest, OnePictureLoopingIsShownAgainAtEveryTick)
{
    AddJpeg("only.jpg", Quadrants(40, 30));
    auto& w = Start({Path("only.jpg")});
    w.frmSettings->cbTransition->setCurrentIndex(6);  // "Horizontal Blinds"
    w.frmSettings->btnOKClick();
    w.Auto1Click();
    Settle();
    for (unsigned i = 1; i <= 3; ++i) {
        const unsigned before = w.Image1->IO().LoadCount();
        w.Timer1Timer();
        Settle();
        EXPECT_EQ(w.Image1->IO().LoadCount(), before + 1);
        EXPECT_TRUE(w.Image1->Engine().Running);
        EXPECT_EQ(w.Image1->Engine().Code, 154);
    }
    ExpectShow(w, true, "Stop Slideshow", 8);
}

TEST_F(SlideShowTest, NothingSelectedAsksForAPicture)
{
    AddJpeg("a.jpg", Quadrants(40, 30));
    auto& w = Start({});
    ASSERT_EQ(w.FileListBox1.SelectedIndex(), -1);

    w.OpenDialog1 = [] { return QString(); };  // cancelled: nothing runs
    w.Auto1Click();
    Settle();
    ExpectShow(w, false, "Start Slideshow", 6);
    EXPECT_EQ(w.windowTitle(), PictureTitle(QString(), 0, 1, false));

    w.OpenDialog1 = [this] { return Path("a.jpg"); };
    w.Auto1Click();
    Settle();
    EXPECT_EQ(w.Image1->Picture().size(), QSize(40, 30));  // shown at once
    ExpectShow(w, true, "Stop Slideshow", 8);
    EXPECT_EQ(w.windowTitle(), PictureTitle("a.jpg", 1, 1, true));
}

TEST_F(SlideShowTest, F10SwitchesTheTimerAloneWithAShortTitle)
{
    AddThree();
    auto& w = Start({Path("2.jpg")});
    w.FormKeyDown(Qt::Key_F10, Qt::NoModifier);
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.windowTitle(), "2.jpg  (2/3) Auto");
    ExpectShow(w, true, "Start Slideshow", 6);  // the item is not touched
    w.FormKeyDown(Qt::Key_F10, Qt::NoModifier);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_EQ(w.windowTitle(), "2.jpg  (2/3)");

    // Until the first advance, which writes the full title.
    w.FormKeyDown(Qt::Key_F10, Qt::NoModifier);
    w.Timer1Timer();
    Settle();
    EXPECT_EQ(w.windowTitle(), PictureTitle("3.jpg", 3, 3, true));
    // The menu item stops a show begun with F10.
    w.Auto1Click();
    Settle();
    ExpectShow(w, false, "Start Slideshow", 6);
}

TEST_F(SlideShowTest, F10OnAnEmptyListEndsAtTheFirstTick)
{
    auto& w = Start({});
    w.FormKeyDown(Qt::Key_F10, Qt::NoModifier);
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.windowTitle(), "  (0/0) Auto");
    w.Timer1Timer();
    Settle();
    ExpectShow(w, false, "Start Slideshow", 6);
    EXPECT_TRUE(fMessages.empty());
}

TEST_F(SlideShowTest, OpenStopsTheShowButLeavesTheItem)
{
    AddThree();
    auto& w = Start({Path("1.jpg")});
    w.Auto1Click();
    Settle();
    // Steps, display commands and the view's commands leave the show running.
    w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    Settle();
    w.RotateClockwise1Click();
    w.FormKeyDown(Qt::Key_Z, Qt::NoModifier);
    ExpectShow(w, true, "Stop Slideshow", 8);

    w.OpenDialog1 = [this] { return Path("3.jpg"); };
    w.FormKeyDown(Qt::Key_F5, Qt::NoModifier);
    Settle();
    ExpectShow(w, false, "Stop Slideshow", 8);
    EXPECT_EQ(w.windowTitle(), PictureTitle("3.jpg", 3, 3, false));
    // The item then starts the show again and keeps its caption.
    w.Auto1Click();
    Settle();
    ExpectShow(w, true, "Stop Slideshow", 8);
}

// The real timer at a short interval: a broken picture on the way is
// reported once, the show goes on past it and ends at the last picture; the
// ticks that fall due while the report is up do not run inside it.
TEST_F(SlideShowTest, TimerDrivesTheShowPastAnErrorToTheEnd)
{
    AddJpeg("1.jpg", Quadrants(31, 20));
    WriteFile(Path("2.jpg"), "not a picture");
    AddJpeg("3.jpg", Quadrants(33, 20));
    auto& w = Start({Path("1.jpg")});
    w.frmSettings->cbAutoLoop->setChecked(false);
    int reports = 0;
    SetMessageRecorder([&](TMessageKind kind, const QString& text) {
        EXPECT_EQ(kind, TMessageKind::Error);
        EXPECT_TRUE(text.contains("2.jpg")) << text.toStdString();
        ++reports;
        // As a message box does: events go on while it is up.
        const int selected = w.FileListBox1.SelectedIndex();
        QTest::qWait(60);
        EXPECT_EQ(w.FileListBox1.SelectedIndex(), selected);
    });
    w.SetSlideInterval(10);
    w.Auto1Click();
    Settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Timer1->isActive(); }, 5000));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(Shown(w), 3);
    ExpectShow(w, false, "Start Slideshow", 6);
}

TEST_F(SlideShowTest, ClosingTheWindowStopsTheShow)
{
    AddThree();
    auto& w = Start({Path("1.jpg")});
    w.Auto1Click();
    Settle();
    w.close();
    EXPECT_FALSE(w.Timer1->isActive());
}

// The Options dialog is modal, yet the show goes on behind it; its "OK"
// sets the new interval at once.
TEST_F(SlideShowTest, ShowGoesOnBehindTheOptionsDialog)
{
    AddThree();
    auto& w = Start({Path("1.jpg")});
    w.SetSlideInterval(10);
    w.Auto1Click();
    Settle();
    const unsigned before = w.Image1->IO().LoadCount();
    unsigned whileOpen = 0;
    QTimer::singleShot(150, [&] {
        ASSERT_EQ(QApplication::activeModalWidget(), w.frmSettings);
        whileOpen = w.Image1->IO().LoadCount();
        w.frmSettings->tbImageTime->setValue(9);
        w.frmSettings->btnOK->click();
    });
    w.Settings1->trigger();
    EXPECT_GT(whileOpen, before);
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 9000);
    EXPECT_TRUE(fMessages.empty());
}

// What the stored settings make of the window at start, and where a value
// that is not a number leaves it.
TEST_F(SlideMainTest, StoredSettingsAreAppliedToTheWindow)
{
    struct Case {
        const char* stored;
        int interval;
        int transition;
        int duration;
        QColor background;
        int errors;
    };
    const std::vector<Case> cases = {
        {"", 3000, 0, 300, Qt::black, 0},
        {"ImageTime=7\nTransitionType=3\nTransitionSpeed=500\nBGColor=255\n",
         7000,
         19,
         500,
         QColor(255, 0, 0),
         0},
        {"ImageTime=25\nTransitionType=9\nTransitionSpeed=5000\nBGColor=16711680\n",
         10000,
         25,
         1000,
         QColor(0, 0, 255),
         0},
        {"ImageTime=1\nTransitionType=11\nTransitionSpeed=50\n", 2000, 0, 100, Qt::black, 0},
        // Loading stops: the window keeps its own start values.
        {"ImageTime=abc\nTransitionType=1\n", 4000, 0, 200, Qt::black, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fMessages.clear();
        QFile::remove(fHome.File());
        if (*c.stored)
            fHome.Write(QByteArray("[General]\n") + c.stored);
        auto& w = Start({});
        EXPECT_EQ(static_cast<int>(fMessages.size()), c.errors);
        if (c.errors) {
            EXPECT_EQ(fMessages[0].text, "'abc' is not a valid integer value.");
        }
        EXPECT_EQ(w.Timer1->interval(), c.interval);
        EXPECT_EQ(w.CurrentTransition, c.transition);
        EXPECT_EQ(w.TransitionDuration, c.duration);
        EXPECT_EQ(w.Image1->Background(), c.background);
        EXPECT_EQ(w.lblEXIF->Color(), c.background);
    }
}

TEST_F(SlideMainTest, TwoRunsDrawDifferentTransitionSequences)
{
    AddJpeg("r.jpg", Quadrants(30, 20));
    const auto run = [&] {
        // Each run makes its own Options dialog, which seeds the generator.
        auto& w = Start({Path("r.jpg")});
        std::vector<int> codes;
        for (int i = 0; i < 30; ++i) {
            w.ShowPicture(w.FileListBox1.SelectedPath());
            Settle();
            codes.push_back(w.CurrentTransition);
        }
        return codes;
    };
    const std::vector<int> first = run();
    const std::uint32_t started = MillisecondsSinceMidnight();
    while (MillisecondsSinceMidnight() == started)
        QTest::qWait(1);
    const std::vector<int> second = run();
    EXPECT_NE(first, second);
    for (const std::vector<int>* codes : {&first, &second})
        for (int code : *codes)
            EXPECT_TRUE(std::set<int>({1, 17, 19, 25, 93, 137, 144, 154, 155}).count(code));
}

}  // namespace

namespace {

QString CameraFixture()
{
    return QStringLiteral(MORAVEL_FIXTURES_DIR "/exif/digicam-Canon_PowerShotG2-IMG_0308.JPG");
}

// The overlay's text follows every picture change, shown or hidden; a file
// the reader does not read, or one without EXIF, says "No EXIF data".
TEST_F(SlideMainTest, ExifOverlayFollowsEveryPicture)
{
    ASSERT_TRUE(QFile::copy(CameraFixture(), Path("a.JPG")));
    ASSERT_TRUE(Quadrants(30, 20).save(Path("b.bmp"), "BMP"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/pattern.gif"), Path("c.gif")));
    AddJpeg("d.jpg", Quadrants(30, 20));
    WriteFile(Path("e.jpg"), "not a picture");
    auto& w = Start({});
    TOverlayLabel& label = *w.lblEXIF;
    // The title picture: nothing is selected.
    EXPECT_EQ(label.Caption(), "No EXIF data");
    EXPECT_TRUE(label.isHidden());
    EXPECT_EQ(label.pos(), QPoint(6, 6));
    EXPECT_EQ(label.parentWidget(), w.Image1);

    w.StepNext();  // the camera picture, overlay hidden
    Settle();
    const QString camera = label.Caption();
    EXPECT_TRUE(camera.startsWith("File Name: a.JPG\r\nFile Size: 48k\r\n"))
        << camera.toStdString();
    EXPECT_TRUE(camera.contains("\r\nMake (Model): Canon (Canon PowerShot G2)\r\n"));
    EXPECT_TRUE(camera.endsWith("\r\nFlash: No"));
    EXPECT_EQ(label.Lines().size(), camera.count("\r\n") + 1);
    // Sized to the text: the longest line, every line.
    const QFontMetrics metrics(label.font());
    int widest = 0;
    for (const QString& line : label.Lines())
        widest = std::max(widest, metrics.horizontalAdvance(line));
    EXPECT_EQ(label.size(),
              QSize(widest, static_cast<int>(label.Lines().size()) * metrics.height()));

    w.ShowEXIF1->trigger();
    EXPECT_FALSE(label.isHidden());
    EXPECT_EQ(w.ShowEXIF1->text(), "Hide EXIF Info");
    for (const char* name : {"b.bmp", "c.gif", "d.jpg"}) {
        w.StepNext();
        Settle();
        EXPECT_EQ(w.CurrentFileName, name);
        EXPECT_EQ(label.Caption(), "No EXIF data") << name;
        EXPECT_EQ(label.Lines().size(), 1);
    }
    // A file that fails to load leaves the shown picture's text.
    w.StepFirst();
    Settle();
    RunReported([&] { w.StepLast(); });
    Settle();
    EXPECT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(label.Caption(), camera);

    w.ShowEXIF1->trigger();
    EXPECT_TRUE(label.isHidden());
    EXPECT_EQ(w.ShowEXIF1->text(), "Show EXIF Info");
    w.StepPrevious();  // d.jpg, hidden
    Settle();
    w.StepFirst();  // the camera picture, hidden
    Settle();
    w.ShowEXIF1->trigger();
    EXPECT_EQ(label.Caption(), camera);  // at once, as of the last change
    EXPECT_EQ(w.ShowEXIF1->text(), "Hide EXIF Info");
}

// A phone's and a browser's types carry EXIF too: each shows the overlay of
// the JPEG its EXIF came from (tests/fixtures/exif/containers), and Audo
// Rotate turns a WebP by its EXIF orientation, while HEIF turns by its own
// rotation box only, never a second time by the EXIF inside.
TEST_F(SlideMainTest, ExifOverlayAndTurnFromEveryContainer)
{
    const QString containers = QStringLiteral(MORAVEL_FIXTURES_DIR "/exif/containers/");
    const auto fromPhotoDate = [](const QString& text) {
        return text.mid(text.indexOf(QStringLiteral("Photo Date: ")));
    };
    QString jpeg;
    for (const char* name :
         {"canon.jpg", "canon.heic", "canon.avif", "canon.webp", "canon.png", "canon.jxl"}) {
        ASSERT_TRUE(QFile::copy(containers + name, Path(name))) << name;
        auto& w = Start({Path(name)});
        const QString head = QStringLiteral("File Name: ") + name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.lblEXIF->Caption().startsWith(head); }, 30000))
            << name << ": " << w.lblEXIF->Caption().toStdString();
        const QString caption = w.lblEXIF->Caption();
        if (jpeg.isEmpty()) {
            jpeg = fromPhotoDate(caption);
            ASSERT_TRUE(jpeg.contains("\r\nMake (Model): Canon (Canon PowerShot G2)\r\n"));
        }
        EXPECT_EQ(fromPhotoDate(caption), jpeg) << name;
    }

    // 64 x 48 as stored; orientation 6 in both, and an irot box in the HEIF.
    for (const char* name : {"rotated.webp", "rotated.heic"}) {
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/") + name, Path(name)));
        auto& w = Start({Path(name)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Image1->Picture().isNull(); }, 30000)) << name;
        EXPECT_EQ(w.Image1->Picture().size(), QSize(48, 64)) << name;
    }
}

// Every type that can say how it is to be turned, shown as another reader
// shows it (tests/fixtures/pictures/orientation: Pillow and its
// exif_transpose for JPEG, TIFF, PNG and WebP, LibRaw's dcraw_emu for camera
// raw, each format's own decoder for the rest): Audo Rotate turns the EXIF
// orientations 6 and 8 of the first five and leaves them as stored when
// off; JPEG XL's codestream and HEIF's irot turn the picture either way, and
// an EXIF orientation inside those never turns it (again).
TEST_F(SlideMainTest, AudoRotateTurnsEveryTypeAsItsOwnReaderShowsIt)
{
    const QString fixtures = QStringLiteral(MORAVEL_FIXTURES_DIR "/pictures/orientation/");
    struct Case {
        const char* file;
        int tolerance;  // levels, for the JPEG's IDCT in Pillow's libjpeg and ours
    };
    const Case cases[] = {
        {"orient6.jpg", 2},
        {"orient8.jpg", 2},
        {"orient6.tif", 0},
        {"orient8.tif", 0},
        {"orient6.png", 0},
        {"orient8.png", 0},
        {"orient6-magick.png", 0},
        {"orient6-raw-profile.png", 0},
        {"orient6.webp", 0},
        {"orient8.webp", 0},
        {"orient8.dng", 0},
        {"exif6.jxl", 0},
        {"codestream6.jxl", 0},
        {"exif6.heic", 1},
        {"irot-exif6.heic", 1},
        {"exif6.avif", 0},
        {"irot-exif6.avif", 0},
    };
    // One case of the table; its failures end it alone.
    const auto check = [&](const Case& c, bool rotate) {
        SCOPED_TRACE(std::string(c.file) + (rotate ? ", Audo Rotate on" : ", off"));
        const QImage want = QImage(fixtures + c.file + (rotate ? ".on.png" : ".off.png"))
                                .convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(want.isNull());
        fHome.Write(rotate ? "[General]\nAutoRotate=1\n" : "[General]\nAutoRotate=0\n");
        const QString name = QString::number(rotate) + QLatin1Char('-') + c.file;
        ASSERT_TRUE(QFile::copy(fixtures + c.file, Path(name)));
        auto& w = Start({Path(name)});
        // The full picture, shown and turned as it stays.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& document = w.Image1->Document();
                return document && document->state == TDocumentState::Full &&
                       !w.Image1->ShowsFirstFrame() && w.Image1->Picture().size() == want.size();
            },
            30000))
            << "shown at " << w.Image1->Picture().width() << " x " << w.Image1->Picture().height()
            << ", want " << want.width() << " x " << want.height();
        ASSERT_TRUE(fMessages.empty()) << fMessages.front().text.toStdString();
        const QImage shown = w.Image1->Picture().convertToFormat(QImage::Format_RGB32);
        int off = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = want.pixel(x, y);
                off = std::max({off,
                                std::abs(qRed(a) - qRed(b)),
                                std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_LE(off, c.tolerance);
    };
    for (const Case& c : cases)
        for (const bool rotate : {true, false})
            check(c, rotate);
}

// The overlay stands at 6,6 over the picture, opaque in the view's
// background colour or transparent, in the stored font and colour; zooming
// and scrolling leave it there.
TEST_F(SlideMainTest, ExifOverlayIsPaintedOverThePicture)
{
    // Blue background and overlay fill, yellow text, transparent at first.
    fHome.Write("[General]\nBGColor=16711680\nEXIFBackground=0\nFontname=Liberation Sans\n"
                "Fontsize=12\nFontcolor=65535\nFontbold=1\n");
    AddJpeg("big.jpg", Quadrants(500, 400));
    auto& w = Start({Path("big.jpg")});
    ASSERT_TRUE(fMessages.empty());
    TOverlayLabel& label = *w.lblEXIF;
    EXPECT_EQ(label.font().family(), "Liberation Sans");
    EXPECT_EQ(label.font().pixelSize(), 16);
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(label.FontColor(), QColor(255, 255, 0));
    EXPECT_EQ(label.Color(), QColor(0, 0, 255));
    EXPECT_TRUE(label.Transparent());
    w.ShowEXIF1Click();

    // Counts the label's pixels by colour in what the view shows.
    struct TCount {
        int fill = 0, text = 0, picture = 0;
    };
    const auto count = [&] {
        const QImage shot = w.Image1->grab().toImage();
        TCount c;
        const QRect box = label.geometry();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                if (p.blue() > 200 && p.red() < 60 && p.green() < 60)
                    ++c.fill;
                else if (p.red() > 200 && p.green() > 200 && p.blue() < 60)
                    ++c.text;
                else if (p.red() > 200 && p.green() < 60 && p.blue() < 60)
                    ++c.picture;  // the red quadrant
            }
        return c;
    };
    TCount c = count();
    EXPECT_EQ(c.fill, 0);
    EXPECT_GT(c.text, 20);
    EXPECT_GT(c.picture, 100);

    w.frmSettings->SetExifBackgroundIndex(1);  // "Opaque", at once
    w.frmSettings->EXIFBackgroundClick();
    c = count();
    EXPECT_GT(c.fill, 100);
    EXPECT_GT(c.text, 20);
    EXPECT_EQ(c.picture, 0);

    for (int i = 0; i < 5; ++i)
        w.FormKeyDown(Qt::Key_Z, Qt::NoModifier);
    w.Image1->SetScrollPosition(QPoint(40, 30));
    QTest::qWait(10);
    EXPECT_EQ(label.pos(), QPoint(6, 6));
    c = count();
    EXPECT_GT(c.fill, 100);
    EXPECT_GT(c.text, 20);
}

}  // namespace

namespace {

// Fine stripes over a gradient with one red corner: a preview and the full
// picture differ wherever they are compared at the same size.
QImage Detailed(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb(x * 255 / w, (x + y) % 3 == 0 ? 240 : 20, y * 255 / h);
    }
    QPainter(&image).fillRect(0, 0, w / 4, h / 4, Qt::red);
    return image;
}

// The view of a start that decoded `path` fully, in a view of `size`, and
// `use` done to it.
struct TFullStart {
    TPictureView view;
    TFullStart(const QString& path, QSize size, const std::function<void(TPictureView&)>& use = {})
    {
        view.resize(size);
        view.SetAutoFit(true);
        view.IO().LoadPictureFile(path);
        if (const int angle = UprightAngle(view.IO().ExifOrientation()))
            view.Proc().RotatePicture(angle);
        view.SetAutoFit(false);
        if (use)
            use(view);
    }
};

QImage Shown(TPictureView& view)
{
    QImage shown(view.DeviceClientSize(), QImage::Format_RGB32);
    shown.fill(Qt::magenta);
    view.RenderDisplayTo(shown);
    return shown;
}

// The largest difference of a channel between two screens of one size, and
// the mean over every channel of every pixel.
struct TDifference {
    int largest = 0;
    double mean = 0;
};
TDifference DifferenceOf(const QImage& a, const QImage& b)
{
    TDifference d;
    if (a.size() != b.size())
        return {255, 255};
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int e : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                d.largest = std::max(d.largest, std::abs(e));
                sum += std::abs(e);
            }
        }
    d.mean = sum / (3.0 * a.width() * a.height());
    return d;
}

// A step to a picture the worker has not prepared shows the JPEG decoded at
// the scale that covers the fit (libjpeg-turbo's scaled decode): laid out as
// the full picture, it is the picture at the fit, and nothing more is decoded
// until something needs the full picture, which then ends as a full decode
// leaves the view, with no second change of picture.
TEST_F(SlideMainTest, AColdStepShowsTheJpegDecodedForTheFitAndNoMore)
{
    AddJpeg("a.jpg", Quadrants(60, 40));
    // Upright 2400 x 3200 in the 1000 x 800 view: 1/4 covers its 600 x 800.
    AddJpeg("b.jpg", Detailed(3200, 2400), 6);
    THeldDecode decode{QStringLiteral("b.jpg")};
    auto& w = Start({Path("a.jpg")}, QSize(1000, 800), decode.Decoder());
    w.PictureCache().WaitIdle();
    w.PictureCache().Prefetch({});  // nothing prepared: the step is cold
    QSignalSpy changes(w.Image1, &TPictureView::ImageChange);
    QSignalSpy titles(&w, &QWidget::windowTitleChanged);
    decode.held = true;
    w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    Settle();
    ASSERT_TRUE(w.Image1->ShowsFirstFrame());
    EXPECT_EQ(w.windowTitle(), PictureTitle("b.jpg", 2, 2, false));
    EXPECT_EQ(changes.count(), 2);  // the load and its turn upright
    const int titled = int(titles.count());
    decode.held = false;

    // With the transition over and the worker idle, every note it sent
    // delivered: the first frame stays, and no full picture of b is held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Image1->Engine().Running; }, 5000));
    w.PictureCache().WaitIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.Image1->ShowsFirstFrame());
    EXPECT_FALSE(w.PictureCache().CopyPrepared(Path("b.jpg"), true).has_value());
    TFullStart full(Path("b.jpg"), w.Image1->size());
    EXPECT_EQ(w.Image1->ZoomPercent(), full.view.ZoomPercent());
    EXPECT_EQ(w.Image1->PictureRect(), full.view.PictureRect());
    // The same picture scaled another way: the stripes average alike, within
    // a few levels (a picture shown shifted, on its side or enlarged differs
    // by tens).
    const TDifference difference = DifferenceOf(Shown(*w.Image1), Shown(full.view));
    EXPECT_LT(difference.mean, 8.0);
    EXPECT_LT(difference.largest, 64);

    // Reading the picture takes the full one: then as a full start.
    EXPECT_EQ(w.Image1->Picture(), full.view.Picture());
    EXPECT_FALSE(w.Image1->ShowsFirstFrame());
    EXPECT_EQ(Shown(*w.Image1), Shown(full.view));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(titles.count(), titled);
    EXPECT_TRUE(fMessages.empty());
}

// Whatever needs the full picture right after a preview step, before the
// worker has handed it over, gets it: the result is a full decode's.
TEST_F(SlideMainTest, EveryFullPictureCommandAfterAPreviewStepGetsTheFullPicture)
{
    AddJpeg("a.jpg", Quadrants(60, 40));
    AddJpeg("b.jpg", Detailed(3200, 2400), 6);
    THeldDecode decode{QStringLiteral("b.jpg")};
    auto& w = Start({Path("a.jpg")}, QSize(1000, 800), decode.Decoder());
    w.frmSettings->cbAutoLoop->setChecked(false);
    const QString saved = Path("saved.bmp");
    w.ExecuteSaveDialog1 = [&] {
        w.SaveDialog1->SetFileName(saved);
        return true;
    };
    const struct {
        const char* name;
        std::function<void(TfrmMoraSlideShow&)> command;
        std::function<void(TPictureView&)> same;  // the same on a plain view
    } cases[] = {
        {"Actual Size",
         [](TfrmMoraSlideShow& m) { m.ActualSize1Click(); },
         [](TPictureView& v) { v.SetZoomPercent(100); }},
        {"zoom in",
         [](TfrmMoraSlideShow& m) {
             for (int i = 0; i < 4; ++i)
                 m.ZoomIn();
         },
         [](TPictureView& v) { v.SetZoomPercent(v.ZoomPercent() + 40); }},
        {"Rotate Clockwise",
         [](TfrmMoraSlideShow& m) { m.RotateClockwise1Click(); },
         [](TPictureView& v) {
             v.Proc().RotatePicture(270);
             v.FitPicture();
         }},
        {"Rotate CounterCW",
         [](TfrmMoraSlideShow& m) { m.RotateCounterclockwise1Click(); },
         [](TPictureView& v) {
             v.Proc().RotatePicture(90);
             v.FitPicture();
         }},
        {"Save As", [](TfrmMoraSlideShow& m) { m.SavePictureAs(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.PictureCache().WaitIdle();
        w.PictureCache().Prefetch({});
        decode.held = true;
        w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
        Settle();
        ASSERT_TRUE(w.Image1->ShowsFirstFrame());
        // The worker at it, its picture not handed over yet.
        decode.held = false;
        c.command(w);
        TFullStart full(Path("b.jpg"), w.Image1->size(), c.same);
        if (!c.same) {
            QFile file(saved);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QImage written = QImage::fromData(file.readAll());
            EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), full.view.Picture());
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Image1->Engine().Running; }, 5000));
        EXPECT_EQ(w.Image1->ZoomPercent(), full.view.ZoomPercent());
        EXPECT_EQ(Shown(*w.Image1), Shown(full.view));
        EXPECT_EQ(w.Image1->Picture(), full.view.Picture());
        w.FormKeyDown(Qt::Key_PageUp, Qt::NoModifier);
        Settle();
        ASSERT_FALSE(w.Image1->ShowsFirstFrame());  // a is too small for a preview
    }
    EXPECT_TRUE(fMessages.empty());
}

// The command line's JPEG: its scaled decode, begun while the window is
// made, is the picture at the fit, and the worker decodes no full picture of
// it meanwhile; one change of picture, laid out as a full start, and a full
// start's pixels once something needs them.
TEST_F(SlideMainTest, AStartFromTheScaledDecodeIsLaidOutAsAFullStart)
{
    AddJpeg("b.jpg", Detailed(3200, 2400), 6);
    fWindow = std::make_unique<TfrmMoraSlideShow>(QStringList{Path("b.jpg")});
    TfrmMoraSlideShow& w = *fWindow;
    QSignalSpy changes(w.Image1, &TPictureView::ImageChange);
    w.resize(1000, 800);
    w.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.FirstShown == 1; }, 5000));
    w.PictureCache().WaitIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.Image1->ShowsFirstFrame());
    EXPECT_FALSE(w.PictureCache().CopyPrepared(Path("b.jpg"), true).has_value());
    EXPECT_EQ(changes.count(), 2);  // the load and its turn upright
    EXPECT_EQ(w.windowTitle(), PictureTitle("b.jpg", 1, 1, false));
    EXPECT_TRUE(w.SaveAs1->isEnabled());
    TFullStart full(Path("b.jpg"), w.Image1->size());
    EXPECT_EQ(w.Image1->ZoomPercent(), full.view.ZoomPercent());
    EXPECT_EQ(w.Image1->PictureRect(), full.view.PictureRect());
    EXPECT_LT(DifferenceOf(Shown(*w.Image1), Shown(full.view)).mean, 8.0);
    w.Image1->TakeFullPicture();
    EXPECT_EQ(Shown(*w.Image1), Shown(full.view));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(fMessages.empty());
}

}  // namespace
