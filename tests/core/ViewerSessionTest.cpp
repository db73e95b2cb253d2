// The viewer session with a fake display, timer, frame and prefetcher: the
// show sequence, navigation, titles, the slide show's state table, the
// random transition choice and the prefetch requests, without widgets or
// real time.
#include "core/ViewerSession.h"

#include "core/PictureCache.h"

#include "common/Random.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"
#include "transitions/Effects.h"

#include "FakeDecoder.h"
#include "RemoveTree.h"
#include "sys/FileNames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

// An application object from the start, before any session is made, so what
// is posted to the session's thread is delivered.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
[[maybe_unused]] QCoreApplication& gApp = App();

// The picture view: records what the session asks of it, keeps the state
// those calls leave the view in, and raises the image change on a load and a
// turn, as the real view does.
class TFakeDisplay final : public IPictureDisplay {
public:
    TViewerSession* session = nullptr;
    std::function<QString()> title;  // the window's title as it stands
    std::vector<std::string> log;
    bool titleFails = false;
    // The view as the calls leave it: the file loaded, how far it is turned,
    // whether it was fitted at its load and at every turn since, the auto
    // fit, the picture the next transition starts from, and the title the
    // load's image change wrote.
    std::string picture;
    int turned = 0;
    bool fitted = false;
    bool fit = false;
    std::string snapshot;
    QString titleAtLoad;
    // Each transition played: from which picture to which, as it stood.
    struct TPlay {
        std::string from, to;
        int turned;
        bool fitted;
        int code, durationMs;
    };
    std::vector<TPlay> plays;

    QSize Size() const override { return QSize(800, 600); }
    void SetAutoFit(bool on) override
    {
        log.push_back(on ? "fit on" : "fit off");
        fit = on;
    }
    void Fit() override
    {
        log.push_back("fit");
        fitted = true;
    }
    void BeginChange() override
    {
        log.push_back("snapshot");
        snapshot = picture;
    }
    void LoadDocument(std::shared_ptr<TPictureDocument> document) override
    {
        const std::string name = FileNameOf(document->path).toStdString();
        log.push_back((document->IsPreview() ? "preview " : "load ") + name);
        picture = name;
        turned = 0;
        fitted = fit;
        session->ImageChanged();
        if (title)
            titleAtLoad = title();
    }
    void ShowTitlePicture() override
    {
        log.push_back("title");
        picture = "title";
        turned = 0;
        fitted = fit;
        session->ImageChanged();
        if (titleFails)
            throw std::runtime_error("no title");
    }
    void Turn(int angle) override
    {
        log.push_back("turn " + std::to_string(angle));
        turned = (turned + angle) % 360;
        fitted = fitted && fit;
        session->ImageChanged();
    }
    void Play(std::uint8_t code, std::int32_t durationMs) override
    {
        log.push_back("play " + std::to_string(code) + " " + std::to_string(durationMs));
        plays.push_back({snapshot, picture, turned, fitted, code, durationMs});
    }
};

class TFakeTimer final : public ISlideTimer {
public:
    bool active = false;
    int interval = 4000;
    int starts = 0;  // each (re)start
    void Start() override
    {
        active = true;
        ++starts;
    }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }
    void SetInterval(int milliseconds) override { interval = milliseconds; }
};

class TFakeFrame final : public IViewerFrame {
public:
    QString title;
    std::optional<bool> item;  // the slide-show item as last set
    bool saveAs = false;
    QString overlay;
    std::vector<QString> messages;
    std::vector<QString> errors;  // the error reports
    int raised = 0;
    void SetTitle(const QString& t) override { title = t; }
    void SetSlideShowItem(bool running) override { item = running; }
    void EnableSaveAs() override { saveAs = true; }
    void SetOverlayText(const QString& text) override { overlay = text; }
    void ShowMessage(const QString& text) override { messages.push_back(text); }
    void ShowError(const QString& text) override { errors.push_back(text); }
    void BringToFront() override { ++raised; }
};

// The loader: documents for the files by their names, and the requests it
// was given.
class TFakeLoader final : public IPictureLoader {
public:
    std::map<QString, int> orientation;           // by file name
    std::set<QString> broken;                     // file names that do not decode
    std::set<QString> previews;                   // file names that give a preview
    std::set<QString> slow;                       // file names whose documents come Loading
    std::map<QString, std::exception_ptr> fails;  // file names that fail so at once
    QString previewPrepared;                      // the path BeginFirst was given
    std::vector<TLoadRequest> opened;             // what Open was asked
    std::vector<std::shared_ptr<TPictureDocument>> documents;  // what it gave
    unsigned loads = 0;
    // The last request for the pictures ahead, and what it says in short:
    // its paths, whether the first is waited for without a preview, the
    // view size it gives.
    std::vector<TLoadRequest> last;
    QStringList paths, keep;
    bool awaited = false;
    int requests = 0;
    QSize viewSize;

    bool BeginFirst(const QString& path) override
    {
        previewPrepared = path;
        return previews.count(FileNameOf(path)) > 0;
    }
    std::shared_ptr<TPictureDocument> Open(const TLoadRequest& request) override
    {
        opened.push_back(request);
        const QString& path = request.path;
        const QString name = FileNameOf(path);
        if (path.isEmpty())
            return nullptr;  // nothing selected: nothing loaded, the picture stays
        if (!QFile::exists(path))
            throw EOSError(path.toStdString() + ": No such file or directory", 2);
        if (broken.count(name))
            throw EInvalidGraphic("broken");
        if (fails.count(name) && !slow.count(name))
            std::rethrow_exception(fails[name]);
        auto document = std::make_shared<TPictureDocument>();
        document->path = path;
        document->stamp = StampOf(path);
        document->loadNumber = ++loads;
        document->exifOrientation = orientation.count(name) ? orientation[name] : 1;
        if (request.allowPreview && previews.count(name))
            document->state = TDocumentState::Preview;
        if (slow.count(name))
            document->state = TDocumentState::Loading;
        if (name == QLatin1String("prepared.jpg"))
            document->overlayText = QStringLiteral("prepared text");
        documents.push_back(document);
        return document;
    }
    void Prefetch(const std::vector<TLoadRequest>& r, const QStringList& k) override
    {
        last = r;
        paths.clear();
        for (const TLoadRequest& request : r)
            paths << request.path;
        keep = k;
        awaited = !r.empty() && r.front().urgency == TUrgency::Now && !r.front().allowPreview;
        if (!r.empty())
            viewSize = r.front().deviceSize;
        ++requests;
    }
    std::vector<TUrgency> Urgencies() const
    {
        std::vector<TUrgency> urgencies;
        for (const TLoadRequest& request : last)
            urgencies.push_back(request.urgency);
        return urgencies;
    }
};

// The working folder is the test's own from before the session (and its
// list, which starts on the working folder) is made until after it is gone.
class TWorkingFolder {
public:
    explicit TWorkingFolder(const QTemporaryDir& dir) : fOld(QDir::currentPath())
    {
        QDir::setCurrent(dir.path());
    }
    ~TWorkingFolder() { QDir::setCurrent(fOld); }

private:
    QString fOld;
};

class ViewerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fDisplay.session = &fSession;
        fDisplay.title = [this] { return fFrame.title; };
    }
    void TearDown() override { testing_support::RemoveTree(FileNameBytes(fDir.path())); }

    QString Add(const QString& name)
    {
        QFile f(fDir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return fDir.filePath(name);
    }
    QString Selected() { return FileNameOf(fSession.List().SelectedPath()); }
    // The display's log since the last call.
    std::vector<std::string> Log() { return std::exchange(fDisplay.log, {}); }
    // The latest document `loader` gave for `name`.
    static std::shared_ptr<TPictureDocument> DocumentOf(const TFakeLoader& loader, const char* name)
    {
        for (auto it = loader.documents.rbegin(); it != loader.documents.rend(); ++it)
            if (FileNameOf((*it)->path) == QLatin1String(name))
                return *it;
        ADD_FAILURE() << "no document for " << name;
        return std::make_shared<TPictureDocument>();
    }
    // The loader's notice that the picture of `name` came, or failed.
    void Arrive(TViewerSession& session, const char* name)
    {
        const std::shared_ptr<TPictureDocument> document = DocumentOf(fLoader, name);
        document->state = TDocumentState::Full;
        session.DocumentUpdated(document, TDocumentChange::Pixels);
    }
    static void FailLater(TViewerSession& session, const TFakeLoader& loader, const char* name,
                          std::exception_ptr error)
    {
        const std::shared_ptr<TPictureDocument> document = DocumentOf(loader, name);
        document->state = TDocumentState::Failed;
        document->error = error;
        session.DocumentUpdated(document, TDocumentChange::Failed);
    }
    void Settings(bool loop, bool rotate = false, bool random = false)
    {
        TViewerSettings s;
        s.autoLoop = loop;
        s.autoRotate = rotate;
        s.randomTransitions = random;
        fSession.SetSettings(s);
    }
    QString Title(const char* name, int i, int n, bool show = false)
    {
        return PictureTitle(QString::fromUtf8(name), i, n, show);
    }

    QTemporaryDir fDir;
    TWorkingFolder fWorking{fDir};
    TFakeDisplay fDisplay;
    TFakeTimer fTimer;
    TFakeFrame fFrame;
    TFakeLoader fLoader;
    TViewerSession fSession{
        fDisplay,
        fTimer,
        fFrame,
        fLoader,
        [](const QString& path) { return QStringLiteral("exif of ") + FileNameOf(path); },
        [](const QString& path) { return path.endsWith(QLatin1String(".jpg")); }};
};

TEST(Titles, FullAndShortForms)
{
    const QString prefix =
        QStringLiteral("Moravel from Tarnwick Software      www.tarnwick.example      ");
    EXPECT_EQ(TitlePrefix(), prefix);
    EXPECT_EQ(PictureTitle(QStringLiteral("img3.jpg"), 3, 12, false), prefix + "img3.jpg  (3/12)");
    EXPECT_EQ(PictureTitle(QStringLiteral("img3.jpg"), 3, 12, true),
              prefix + "img3.jpg  (3/12) Slideshow");
    EXPECT_EQ(PictureTitle(QString(), 0, 2, false), prefix + "  (0/2)");
    EXPECT_EQ(AutoAdvanceTitle(QStringLiteral("a.jpg"), 1, 3, true), "a.jpg  (1/3) Auto");
    EXPECT_EQ(AutoAdvanceTitle(QString(), 0, 0, false), "  (0/0)");
    EXPECT_EQ(FileNameOf(QStringLiteral("/x/y/z.jpg")), "z.jpg");
    EXPECT_EQ(FileNameOf(QStringLiteral("z.jpg")), "z.jpg");
}

TEST(RandomChoice, DrawsEachOfTheNineEffectsAndNothingElse)
{
    const std::set<int> nine = {1, 17, 19, 137, 144, 154, 155, 93, 25};
    std::set<int> drawn;
    for (unsigned r = 0; r < 9; ++r)
        drawn.insert(RandomTransitionCode(r));
    EXPECT_EQ(drawn, nine);
    EXPECT_EQ(RandomTransitionCode(9), -1);
}

// A change of picture as it shows: the transition runs from the picture
// shown before to the new one, turned upright and fitted; the title names
// the new picture from its load's image change on; once the transition runs
// the fit is the settings' again.
TEST_F(ViewerSessionTest, AChangeOfPictureAnimatesFromTheOldOneToTheNewOneUprightAndFitted)
{
    const QString a = Add("a.jpg");
    Add("b.jpg");
    fLoader.orientation["b.jpg"] = 6;
    fSession.CurrentTransition = 17;
    fSession.TransitionDuration = 300;
    Settings(false, true);
    fSession.List().PointListAt(a);
    fSession.ShowPicture(a);
    fSession.StepNext();
    ASSERT_EQ(fDisplay.plays.size(), 2u);
    const TFakeDisplay::TPlay& play = fDisplay.plays.back();
    EXPECT_EQ(play.from, "a.jpg");
    EXPECT_EQ(play.to, "b.jpg");
    EXPECT_EQ(play.turned, 270);
    EXPECT_TRUE(play.fitted);
    EXPECT_EQ(play.code, 17);
    EXPECT_EQ(play.durationMs, 300);
    EXPECT_EQ(fDisplay.titleAtLoad, Title("b.jpg", 2, 2));
    EXPECT_FALSE(fDisplay.fit);
    EXPECT_EQ(fFrame.title, Title("b.jpg", 2, 2));
    EXPECT_EQ(fFrame.overlay, "exif of b.jpg");
    EXPECT_TRUE(fFrame.saveAs);

    // Orientations that are not a quarter turn, or rotation off: no turn.
    const struct {
        int orientation;
        bool rotate;
        int turned;
    } cases[] = {{6, false, 0}, {3, true, 0}, {8, true, 90}, {6, true, 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        fLoader.orientation["a.jpg"] = c.orientation;
        Settings(false, c.rotate);
        fSession.ShowPicture(a);
        EXPECT_EQ(fDisplay.plays.back().to, "a.jpg");
        EXPECT_EQ(fDisplay.plays.back().turned, c.turned);
        EXPECT_TRUE(fDisplay.plays.back().fitted);
    }
}

TEST_F(ViewerSessionTest, RandomTransitionsDrawFromTheGeneratorAtEveryChange)
{
    const QString a = Add("a.jpg");
    fSession.List().PointListAt(a);
    fSession.CurrentTransition = 154;
    Settings(false, false, true);
    // The same draws as the generator gives from the same seed.
    SetRandSeed(12345);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(RandomTransitionCode(Random(9)));
    SetRandSeed(12345);
    for (int i = 0; i < 20; ++i) {
        fSession.ShowPicture(a);
        EXPECT_EQ(fSession.CurrentTransition, expected[std::size_t(i)]);
    }
    // Off: the code in force stays.
    Settings(false, false, false);
    fSession.CurrentTransition = 19;
    fSession.ShowPicture(a);
    EXPECT_EQ(fSession.CurrentTransition, 19);
}

// Shuffling draws from a generator of its own: a shuffled show, its new
// rounds and the pictures that join it leave the transitions' draws exactly
// as they are without it.
TEST_F(ViewerSessionTest, ShufflingLeavesTheTransitionsGeneratorAlone)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Add(name);
    fSession.List().SetShuffleRandom(TShuffleRandom(9));
    TViewerSettings settings;
    settings.shuffle = true;
    settings.autoLoop = true;
    settings.randomTransitions = true;
    fSession.SetSettings(settings);
    SetRandSeed(777);
    std::vector<int> expected;
    for (int i = 0; i < 12; ++i)
        expected.push_back(RandomTransitionCode(Random(9)));
    SetRandSeed(777);
    fSession.List().PointListAt(fDir.filePath("b.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    std::vector<int> drawn{fSession.CurrentTransition};
    for (int i = 1; i < 12; ++i) {
        if (i == 6) {
            Add("d.jpg");  // joins the round at a random place ahead
            fSession.RefreshList();
        }
        fSession.StepNext();  // past the end: a new round, newly shuffled
        drawn.push_back(fSession.CurrentTransition);
    }
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(fSession.List().PictureCount(), 4);
}

// Started in the folder of the picture it opens, the viewer has read and
// shuffled that folder before the picture is named: the round still begins
// with it.
TEST_F(ViewerSessionTest, ShuffledStartUpInThePicturesOwnFolderBeginsWithIt)
{
    for (int i = 1; i <= 9; ++i)
        Add(QStringLiteral("p%1.jpg").arg(i));
    for (const int opened : {1, 4, 9}) {
        const QString name = QStringLiteral("p%1.jpg").arg(opened);
        SCOPED_TRACE(name.toStdString());
        TFakeDisplay display;
        TFakeFrame frame;
        TViewerSession session(
            display,
            fTimer,
            frame,
            fLoader,
            [](const QString&) { return QString(); },
            [](const QString&) { return true; });
        display.session = &session;
        session.List().SetShuffleRandom(TShuffleRandom(std::uint64_t(opened)));
        // As the window does: the arguments, then the settings (which start
        // following the working folder, reading it), then the start-up.
        session.SetArguments({name});
        TViewerSettings settings;
        settings.shuffle = true;
        session.SetSettings(settings);
        session.WindowShown();
        session.StartUp();
        EXPECT_EQ(frame.title, PictureTitle(name, 1, 9, false));
        // The rest of the round shows every other picture once.
        std::set<QString> round{name};
        for (int i = 2; i <= 9; ++i) {
            session.StepNext();
            round.insert(FileNameOf(session.List().SelectedPath()));
        }
        EXPECT_EQ(round.size(), 9u);
    }
}

TEST_F(ViewerSessionTest, StepsWithAndWithoutLoopingAndWhatTheyPrefetch)
{
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.gif"})
        Add(name);
    fSession.List().PointListAt(fDir.filePath("1.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    // Without looping: the neighbours that exist, the shown one kept.
    Settings(false);
    fSession.StepNext();
    EXPECT_EQ(Selected(), "2.jpg");
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("3.jpg"), fDir.filePath("1.jpg")}));
    EXPECT_EQ(fLoader.keep, QStringList({fDir.filePath("2.jpg")}));
    EXPECT_FALSE(fLoader.awaited);
    EXPECT_EQ(fLoader.viewSize, QSize(800, 600));
    // Pictures ahead: on the worker behind the window.
    EXPECT_EQ(fLoader.Urgencies(), (std::vector<TUrgency>{TUrgency::Soon, TUrgency::Soon}));
    fSession.StepLast();
    EXPECT_EQ(Selected(), "4.gif");
    // No decoder for the fake's .gif: it is shown (and fails or not) but never
    // prefetched; the previous one is.
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("3.jpg")}));
    Log();
    fSession.StepNext();  // the end, no looping: nothing happens
    EXPECT_EQ(Selected(), "4.gif");
    EXPECT_TRUE(Log().empty());
    fSession.StepFirst();
    EXPECT_EQ(Selected(), "1.jpg");
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("2.jpg")}));
    fSession.StepPrevious();
    EXPECT_EQ(Selected(), "1.jpg");
    // Looping: both ends wrap, and the prefetch looks across them.
    Settings(true);
    fSession.StepPrevious();
    EXPECT_EQ(Selected(), "4.gif");
    fSession.StepNext();
    EXPECT_EQ(Selected(), "1.jpg");
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("2.jpg")}));
    EXPECT_EQ(fFrame.title, Title("1.jpg", 1, 4));
}

TEST_F(ViewerSessionTest, AFailedLoadKeepsTheShownPictureNamedAndTheNextStepMovesOn)
{
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        Add(name);
    fLoader.broken.insert("2.jpg");
    Settings(false);
    fSession.List().PointListAt(fDir.filePath("1.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    EXPECT_THROW(fSession.StepNext(), EInvalidGraphic);
    // The list moved on; the title and file name still name what is shown.
    EXPECT_EQ(Selected(), "2.jpg");
    fSession.ImageChanged();
    EXPECT_EQ(fFrame.title, Title("1.jpg", 1, 3));
    EXPECT_EQ(fSession.CurrentFileName, "1.jpg");
    EXPECT_EQ(fFrame.overlay, "exif of 1.jpg");
    fSession.StepNext();
    EXPECT_EQ(fFrame.title, Title("3.jpg", 3, 3));
}

TEST_F(ViewerSessionTest, StartUpWithAPictureAndWithout)
{
    // The command line's picture is asked for at once, absolute, awaited.
    Add("b.jpg");
    Add("a.jpg");
    fSession.SetArguments({QStringLiteral("b.jpg"), QStringLiteral("ignored.jpg")});
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("b.jpg")}));
    EXPECT_TRUE(fLoader.awaited);
    EXPECT_EQ(fLoader.Urgencies(), std::vector<TUrgency>{TUrgency::Now});
    EXPECT_TRUE(fLoader.viewSize.isEmpty());
    // Asked for again once the view has its size.
    fSession.WindowShown();
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("b.jpg")}));
    EXPECT_TRUE(fLoader.awaited);
    EXPECT_EQ(fLoader.viewSize, QSize(800, 600));
    fSession.StartUp();
    const std::vector<std::string> expected = {"fit on", "load b.jpg", "fit off"};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(fSession.FirstShown, 1);
    EXPECT_EQ(fFrame.title, Title("b.jpg", 2, 2));
    EXPECT_EQ(fFrame.raised, 1);
    // Save As is on for the start-up's own picture, loaded before FirstShown.
    EXPECT_TRUE(fFrame.saveAs);
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("a.jpg")}));
}

TEST_F(ViewerSessionTest, TheTitlePictureLeavesSaveAsOffUntilARealPicture)
{
    Add("a.jpg");
    fSession.StartUp();
    EXPECT_EQ(Log(), std::vector<std::string>({"title", "fit off"}));
    EXPECT_EQ(fSession.FirstShown, 1);
    EXPECT_FALSE(fFrame.saveAs);
    EXPECT_EQ(fFrame.title, Title("", 0, 1));
    fSession.StartUp();  // only once
    EXPECT_TRUE(Log().empty());
    fSession.List().PointListAt(fDir.filePath("a.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    EXPECT_TRUE(fFrame.saveAs);

    // A failing title picture still counts as shown, then reports.
    TFakeDisplay display;
    TViewerSession session(
        display, fTimer, fFrame, fLoader, [](const QString&) { return QString(); }, {});
    display.session = &session;
    display.titleFails = true;
    EXPECT_THROW(session.StartUp(), std::runtime_error);
    EXPECT_EQ(session.FirstShown, 1);
}

TEST_F(ViewerSessionTest, StartUpFailures)
{
    Add("bad.jpg");
    fLoader.broken.insert("bad.jpg");
    fSession.SetArguments({fDir.filePath("bad.jpg")});
    fSession.StartUp();
    EXPECT_EQ(fFrame.messages, std::vector<QString>({kUnsupported}));
    EXPECT_EQ(fSession.FirstShown, 1);

    TViewerSession missing(
        fDisplay, fTimer, fFrame, fLoader, {}, [](const QString&) { return true; });
    missing.SetArguments({fDir.filePath("no/such/folder/p.jpg")});
    EXPECT_THROW(missing.StartUp(), EOSError);
    EXPECT_EQ(missing.FirstShown, 1);
}

TEST_F(ViewerSessionTest, DropsAndOpen)
{
    const QString a = Add("a.jpg");
    const QString b = Add("b.jpg");
    fLoader.broken.insert("b.jpg");
    fSession.HandleFileDrop({a, b});
    EXPECT_EQ(fFrame.messages, std::vector<QString>({kOneFileOnly}));
    fSession.HandleFileDrop({});
    fSession.HandleFileDrop({b});
    EXPECT_EQ(fFrame.messages.back(), kUnsupported);
    EXPECT_EQ(fFrame.raised, 0);
    fSession.HandleFileDrop({a});
    EXPECT_EQ(fFrame.raised, 1);
    EXPECT_EQ(fFrame.title, Title("a.jpg", 1, 2));

    // Open stops a running show, also when cancelled, and shows the choice.
    fTimer.active = true;
    fSession.OpenPicture([] { return QString(); });
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(Selected(), "a.jpg");
    fTimer.active = true;
    fLoader.broken.clear();
    fSession.OpenPicture([&] { return b; });
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.title, Title("b.jpg", 2, 2));
    EXPECT_FALSE(fFrame.item.has_value());  // the item is left as it was
}

// Every row of the slide show's state table.
TEST_F(ViewerSessionTest, SlideShowStateTable)
{
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        Add(name);
    Settings(false);
    fSession.StartUp();  // the title picture

    // Stopped, nothing selected, dialog cancelled: stays stopped.
    fSession.Auto1Click([] { return QString(); });
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.item, false);
    EXPECT_EQ(fFrame.title, Title("", 0, 3));

    // Stopped, nothing selected, dialog confirmed: shown at once, running.
    fSession.Auto1Click([&] { return fDir.filePath("1.jpg"); });
    EXPECT_TRUE(fTimer.active);
    EXPECT_EQ(fFrame.item, true);
    EXPECT_EQ(fFrame.title, Title("1.jpg", 1, 3, true));

    // Running, ticks: next pictures, then the end without looping stops the
    // show and leaves the title as it was.
    fSession.Timer1Timer();
    fSession.Timer1Timer();
    EXPECT_EQ(fFrame.title, Title("3.jpg", 3, 3, true));
    Log();
    fSession.Timer1Timer();
    EXPECT_TRUE(Log().empty());
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.item, false);
    EXPECT_EQ(fFrame.title, Title("3.jpg", 3, 3, true));

    // Stopped, a picture selected: running, no change of picture now.
    fSession.Auto1Click({});
    EXPECT_TRUE(fTimer.active);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(fFrame.title, Title("3.jpg", 3, 3, true));
    // Looping: past the end to the first.
    Settings(true);
    fSession.Timer1Timer();
    EXPECT_EQ(Selected(), "1.jpg");
    EXPECT_TRUE(fTimer.active);

    // Running, the menu item: stopped, title without the mark.
    fSession.Auto1Click({});
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.item, false);
    EXPECT_EQ(fFrame.title, Title("1.jpg", 1, 3));

    // F10 both ways: the short title, the item untouched.
    fFrame.item.reset();
    fSession.ToggleAutoAdvance();
    EXPECT_TRUE(fTimer.active);
    EXPECT_EQ(fFrame.title, "1.jpg  (1/3) Auto");
    fSession.ToggleAutoAdvance();
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.title, "1.jpg  (1/3)");
    EXPECT_FALSE(fFrame.item.has_value());

    // Running (begun with F10), the menu item stops it.
    fSession.ToggleAutoAdvance();
    fSession.Auto1Click({});
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.item, false);

    // Running, the window closes: stopped.
    fTimer.active = true;
    fSession.StopShow();
    EXPECT_FALSE(fTimer.active);
}

// A dropped folder: the list on it with nothing selected, the view keeping
// its picture and title. F10's short title, Ctrl+W's and a turn's then name
// no picture and count the dropped folder, never the list the shown picture
// came from; both ways between folders of two sizes.
TEST_F(ViewerSessionTest, TitlesAfterAFolderDropCountTheDroppedFolder)
{
    QDir().mkdir(fDir.filePath("two"));
    QDir().mkdir(fDir.filePath("five"));
    for (const char* name : {"two/s1.jpg", "two/s2.jpg"})
        Add(name);
    for (const char* name :
         {"five/l1.jpg", "five/l2.jpg", "five/l3.jpg", "five/l4.jpg", "five/l5.jpg"})
        Add(name);
    Settings(false);
    fSession.StartUp();  // the title picture
    struct TCase {
        const char* from;  // the picture shown
        int place;
        int count;
        const char* folder;  // the folder dropped
        int dropped;         // its pictures
        const char* first;
    };
    const TCase cases[] = {{"two/s2.jpg", 2, 2, "five", 5, "l1.jpg"},
                           {"five/l4.jpg", 4, 5, "two", 2, "s1.jpg"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.from);
        const char* name = std::strchr(c.from, '/') + 1;
        fSession.List().PointListAt(fDir.filePath(c.from));
        fSession.ShowPicture(fSession.List().SelectedPath());
        ASSERT_EQ(fFrame.title, Title(name, c.place, c.count));
        const unsigned loads = fLoader.loads;
        fSession.HandleFileDrop({fDir.filePath(c.folder)});
        EXPECT_EQ(fLoader.loads, loads);
        EXPECT_EQ(fFrame.title, Title(name, c.place, c.count));  // not refreshed
        const QString position = QStringLiteral("  (0/%1)").arg(c.dropped);
        fSession.ToggleAutoAdvance();
        EXPECT_EQ(fFrame.title, position + " Auto");
        fSession.ToggleAutoAdvance();
        EXPECT_EQ(fFrame.title, position);
        fSession.Auto1Click([] { return QString(); });  // the dialog cancelled
        EXPECT_FALSE(fTimer.active);
        EXPECT_EQ(fFrame.title, Title("", 0, c.dropped));
        EXPECT_EQ(fSession.CurrentFileName, "");
        fDisplay.Turn(90);
        EXPECT_EQ(fFrame.title, Title("", 0, c.dropped));
        fSession.RefreshList();  // what the folder watcher does
        EXPECT_EQ(fFrame.title, Title("", 0, c.dropped));
        fSession.StepNext();
        EXPECT_EQ(fFrame.title, Title(c.first, 1, c.dropped));
    }
}

TEST_F(ViewerSessionTest, SlideShowEdgeLists)
{
    // One picture, looping: shown again, with its transition, at every tick.
    Add("only.jpg");
    Settings(true);
    fSession.List().PointListAt(fDir.filePath("only.jpg"));
    fTimer.active = true;
    for (int i = 0; i < 3; ++i) {
        Log();
        fSession.Timer1Timer();
        const std::vector<std::string> log = Log();
        EXPECT_NE(std::find(log.begin(), log.end(), "load only.jpg"), log.end());
        EXPECT_TRUE(fTimer.active);
    }
    // F10 on an empty folder: the first tick ends the show.
    QTemporaryDir empty;
    fSession.List().PointListAt(empty.path());
    fTimer.active = false;
    fSession.ToggleAutoAdvance();
    EXPECT_TRUE(fTimer.active);
    fSession.Timer1Timer();
    EXPECT_FALSE(fTimer.active);
    EXPECT_EQ(fFrame.item, false);
}

TEST_F(ViewerSessionTest, OverlayTakesThePreparedTextWhenThereIsOne)
{
    Add("prepared.jpg");
    fSession.List().PointListAt(fDir.filePath("prepared.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    EXPECT_EQ(fFrame.overlay, "prepared text");
}

TEST_F(ViewerSessionTest, ResizeFitsOnlyWithASelectedPicture)
{
    fSession.Resized();
    EXPECT_TRUE(Log().empty());
    Add("a.jpg");
    fSession.List().PointListAt(fDir.filePath("a.jpg"));
    fSession.Resized();
    EXPECT_EQ(Log(), std::vector<std::string>({"fit"}));
}

// The session's own thread receives what the folder reading and the folder
// watcher hand over through the event loop.
bool RunEventsUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST_F(ViewerSessionTest, ACollectionCountsOverTheTreeAndFollowsFilesThatComeAndGo)
{
    Add("a.jpg");
    const QString b = Add("b.jpg");
    QDir().mkdir(fDir.filePath("sub"));
    Add("sub/c.jpg");
    TViewerSettings settings;
    settings.subfolders = true;
    fSession.SetSettings(settings);
    fSession.SetArguments({fDir.filePath("a.jpg")});
    fSession.StartUp();
    // Shown before the folders below are read; the count follows them.
    EXPECT_EQ(fFrame.title, Title("a.jpg", 1, 2));
    ASSERT_TRUE(RunEventsUntil([&] { return fFrame.title == Title("a.jpg", 1, 3); }));

    // A file deleted during the show is passed over without an error.
    QFile::remove(b);
    EXPECT_NO_THROW(fSession.StepNext());
    EXPECT_EQ(Selected(), "c.jpg");
    EXPECT_EQ(fFrame.title, Title("c.jpg", 2, 2));
    // One added joins the list at its place, through the folder watcher.
    Add("sub/d.jpg");
    ASSERT_TRUE(RunEventsUntil([&] { return fSession.List().PictureCount() == 3; }));
    fSession.StepNext();
    EXPECT_EQ(Selected(), "d.jpg");
    EXPECT_EQ(fFrame.title, Title("d.jpg", 3, 3));
    EXPECT_TRUE(fFrame.messages.empty());

    // With both collection options off a missing file is reported as before.
    fSession.SetSettings(TViewerSettings());
    QFile::remove(fDir.filePath("a.jpg"));
    EXPECT_THROW(fSession.StepFirst(), EOSError);
}

TEST_F(ViewerSessionTest, AFolderThatNeverStopsChangingIsStillReadAgain)
{
    Add("a.jpg");
    TViewerSettings settings;
    settings.subfolders = true;
    fSession.SetSettings(settings);
    fSession.SetArguments({fDir.filePath("a.jpg")});
    fSession.StartUp();
    // The watcher is on once a first file added joins the list.
    Add("b.jpg");
    ASSERT_TRUE(RunEventsUntil([&] { return fSession.List().PictureCount() == 2; }));

    // A file every 50 ms, far inside the quiet time: the list still follows,
    // while the changes go on.
    int added = 0;
    QDeadlineTimer nextChange(0);
    const bool followed = RunEventsUntil([&] {
        if (nextChange.hasExpired()) {
            Add(QStringLiteral("c%1.jpg").arg(added++));
            nextChange.setRemainingTime(50);
        }
        return fSession.List().PictureCount() > 2;
    });
    EXPECT_TRUE(followed) << added << " files added, the list still counts "
                          << fSession.List().PictureCount();
    EXPECT_EQ(fFrame.title, Title("a.jpg", 1, fSession.List().PictureCount()));
}

TEST_F(ViewerSessionTest, FoldersAndSeveralPicturesOnTheCommandLine)
{
    QDir().mkdir(fDir.filePath("album"));
    Add("album/x.jpg");
    Add("album/y.jpg");
    Add("z.jpg");
    // A folder opens as a dropped one: the title picture, the list on it.
    fSession.SetArguments({fDir.filePath("album"), fDir.filePath("z.jpg")});
    EXPECT_EQ(fLoader.requests, 0);
    fSession.StartUp();
    EXPECT_EQ(Log(), std::vector<std::string>({"title", "fit off"}));
    EXPECT_EQ(fSession.List().SelectedIndex(), -1);
    EXPECT_EQ(fFrame.title, Title("", 0, 2));
    fSession.StepNext();
    EXPECT_EQ(Selected(), "x.jpg");

    // In a collection every argument joins the list, in the order given.
    TFakeDisplay display;
    TViewerSession session(
        display,
        fTimer,
        fFrame,
        fLoader,
        [](const QString&) { return QString(); },
        [](const QString&) { return true; });
    display.session = &session;
    TViewerSettings shuffle;
    shuffle.shuffle = true;
    session.SetSettings(shuffle);
    session.SetArguments({fDir.filePath("z.jpg"), fDir.filePath("album")});
    session.StartUp();
    EXPECT_EQ(session.List().PictureCount(), 3);
    EXPECT_EQ(FileNameOf(session.List().SelectedPath()), "z.jpg");
    EXPECT_EQ(session.List().SelectedIndex(), 0);
}

TEST_F(ViewerSessionTest, ShowAllPictureTypesListsEveryTypeTheDecodersRead)
{
    for (const char* name : {"a.jpg", "b.png", "c.PCX", "d.txt", "e.tif"})
        Add(name);
    fSession.List().PointListAt(fDir.filePath("a.jpg"));
    EXPECT_EQ(fSession.List().Entries(), QStringList({"a.jpg", "e.tif"}));
    TViewerSettings all;
    all.allTypes = true;
    fSession.SetSettings(all);
    EXPECT_EQ(fSession.List().Entries(), QStringList({"a.jpg", "b.png", "c.PCX", "e.tif"}));
    EXPECT_EQ(Selected(), "a.jpg");
    fSession.SetSettings(TViewerSettings());
    EXPECT_EQ(fSession.List().Entries(), QStringList({"a.jpg", "e.tif"}));

    // A file of every type the decoders read, in upper case too, is listed.
    QTemporaryDir every;
    ASSERT_TRUE(every.isValid());
    QStringList expected;
    for (const QString& extension : DecoderExtensions()) {
        for (const QString& name :
             {QStringLiteral("p.") + extension, QStringLiteral("Q.") + extension.toUpper()}) {
            QFile f(every.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            expected << name;
        }
    }
    QFile(every.filePath(QStringLiteral("r.txt"))).open(QIODevice::WriteOnly);
    fSession.SetSettings(all);
    fSession.List().PointListAt(every.path());
    QStringList listed = fSession.List().Entries();
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
}

TEST_F(ViewerSessionTest, AFirstFrameKeepsItsFullPictureComingAtTheWindowsPriority)
{
    const QString a = Add("a.jpg");
    Add("b.jpg");
    Settings(false, true);
    for (const bool previewed : {true, false}) {
        SCOPED_TRACE(previewed);
        fLoader.previews = previewed ? std::set<QString>{"a.jpg"} : std::set<QString>{};
        fSession.List().PointListAt(a);
        fSession.ShowPicture(a);
        const std::vector<std::string> expected = {"fit on",
                                                   "snapshot",
                                                   previewed ? "preview a.jpg" : "load a.jpg",
                                                   "play 0 200",
                                                   "fit off"};
        EXPECT_EQ(Log(), expected);
        // Asked for as the window shows it: now, at the view's size, upright,
        // a first frame welcome.
        const TLoadRequest& asked = fLoader.opened.back();
        EXPECT_EQ(asked.urgency, TUrgency::Now);
        EXPECT_EQ(asked.deviceSize, QSize(800, 600));
        EXPECT_TRUE(asked.upright);
        EXPECT_TRUE(asked.allowPreview);
        // Named, titled and offered for saving as a full load is.
        EXPECT_EQ(fFrame.title, Title("a.jpg", 1, 2));
        EXPECT_EQ(fFrame.overlay, "exif of a.jpg");
        // The full picture behind a first frame is asked for first, at the
        // window's priority; otherwise only the neighbour, behind it.
        const QStringList neighbours = {fDir.filePath("b.jpg")};
        EXPECT_EQ(fLoader.paths, previewed ? QStringList{a} + neighbours : neighbours);
        EXPECT_EQ(fLoader.keep, QStringList{a});
        EXPECT_EQ(fLoader.Urgencies(),
                  previewed ? (std::vector<TUrgency>{TUrgency::Now, TUrgency::Soon})
                            : std::vector<TUrgency>{TUrgency::Soon});
    }
    // Once the document has its full picture, it is no longer asked for.
    fLoader.previews = {"a.jpg"};
    fSession.ShowPicture(a);
    ASSERT_EQ(fLoader.paths.size(), 2);
    fLoader.documents.back()->state = TDocumentState::Full;
    fSession.RefreshList();
    EXPECT_EQ(fLoader.paths, QStringList{fDir.filePath("b.jpg")});
}

TEST_F(ViewerSessionTest, StartUpShowsTheFirstFrameTurnedAsTheFullPictureWouldBe)
{
    Add("b.jpg");
    Add("a.jpg");
    fLoader.previews = {"b.jpg"};
    fLoader.orientation["b.jpg"] = 6;
    Settings(false, true);
    fSession.SetArguments({QStringLiteral("b.jpg")});
    // The preview decodes beside the full picture from the first moment;
    // with a preview coming, nothing waits for the full picture, yet it is
    // the picture the window shows: decoded at its priority.
    EXPECT_EQ(fLoader.previewPrepared, fDir.filePath("b.jpg"));
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("b.jpg")}));
    EXPECT_FALSE(fLoader.awaited);
    EXPECT_EQ(fLoader.Urgencies(), std::vector<TUrgency>{TUrgency::Now});
    fSession.WindowShown();
    fSession.StartUp();
    // Turned by the document's orientation; the session asks nothing back.
    const std::vector<std::string> expected = {"fit on", "preview b.jpg", "turn 270", "fit off"};
    EXPECT_EQ(Log(), expected);
    EXPECT_TRUE(fLoader.opened.back().upright);
    EXPECT_EQ(fFrame.title, Title("b.jpg", 2, 2));
    EXPECT_TRUE(fFrame.saveAs);
    EXPECT_EQ(fFrame.raised, 1);
    EXPECT_EQ(fLoader.paths, QStringList({fDir.filePath("b.jpg"), fDir.filePath("a.jpg")}));

    // Nor is a folder's or a picture without a decoder's preview prepared.
    TFakeDisplay other;
    TFakeLoader otherLoader;
    TViewerSession folder(other, fTimer, fFrame, otherLoader, {}, [](const QString& p) {
        return p.endsWith(".jpg");
    });
    folder.SetArguments({fDir.path()});
    folder.SetArguments({fDir.filePath("a.emf")});
    EXPECT_TRUE(otherLoader.previewPrepared.isEmpty());
}

// A picture that is not there at once: the picture shown stays, named,
// until it comes; the busy indicator shows meanwhile; a newer change drops
// it, and a picture dropped so never shows, whether it or the newer one
// comes first.
TEST_F(ViewerSessionTest, APictureOnItsWayShowsWhenItComesAndTheNewestWins)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        Add(name);
    fLoader.slow = {"b.jpg", "c.jpg"};
    std::vector<bool> busy;
    fSession.SetBusyIndicator([&](bool on) { busy.push_back(on); }, std::chrono::milliseconds(0));
    Settings(false);
    fSession.List().PointListAt(fDir.filePath("a.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    Log();

    // The change begins (a transition still running ends at the snapshot),
    // and waits.
    fSession.StepNext();
    EXPECT_TRUE(fSession.Pending());
    EXPECT_EQ(Log(), (std::vector<std::string>{"fit on", "snapshot"}));
    EXPECT_EQ(fFrame.title, Title("a.jpg", 1, 4));
    // Its full picture comes first, at the window's priority.
    ASSERT_FALSE(fLoader.last.empty());
    EXPECT_EQ(fLoader.last.front().path, fDir.filePath("b.jpg"));
    EXPECT_EQ(fLoader.last.front().urgency, TUrgency::Now);
    ASSERT_TRUE(RunEventsUntil([&] { return !busy.empty(); }));
    EXPECT_EQ(busy, std::vector<bool>{true});

    fSession.StepNext();  // c, with b still on its way
    EXPECT_EQ(fLoader.last.front().path, fDir.filePath("c.jpg"));
    Log();
    Arrive(fSession, "b.jpg");
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(fFrame.title, Title("a.jpg", 1, 4));
    EXPECT_EQ(busy, std::vector<bool>{true});  // still waiting, for c
    // From the view as it stands when the picture comes.
    Arrive(fSession, "c.jpg");
    const std::vector<std::string> change = {
        "fit on", "snapshot", "load c.jpg", "play 0 200", "fit off"};
    EXPECT_EQ(Log(), change);
    EXPECT_EQ(fFrame.title, Title("c.jpg", 3, 4));
    EXPECT_EQ(fSession.CurrentFileName, "c.jpg");
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_FALSE(fSession.Pending());
    // Shown, it is no longer asked for at the window's priority.
    EXPECT_EQ(fLoader.Urgencies(), (std::vector<TUrgency>{TUrgency::Soon, TUrgency::Soon}));

    // A picture there at once drops the one on its way, which then never
    // shows.
    fSession.StepPrevious();  // b
    ASSERT_TRUE(RunEventsUntil([&] { return busy.size() == 3; }));
    fSession.StepFirst();  // a, at once
    EXPECT_EQ(busy, (std::vector<bool>{true, false, true, false}));
    Log();
    Arrive(fSession, "b.jpg");
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(fFrame.title, Title("a.jpg", 1, 4));
}

// A failure that comes later says what the same failure said at once: the
// start-up and a drop call a picture that does not decode unsupported, the
// other commands hand every failure to the error report (the window's
// RunReported, here) with its own text.
TEST_F(ViewerSessionTest, AFailureToldLaterIsToldAsTheSameFailureMetAtOnce)
{
    Add("a.jpg");
    Add("b.jpg");
    struct TKind {
        const char* name;
        std::function<void(TViewerSession&)> begin;
    };
    const TKind kinds[] = {
        {"step",
         [&](TViewerSession& s) {
             s.List().PointListAt(fDir.filePath("a.jpg"));
             s.StepNext();
         }},
        {"drop", [&](TViewerSession& s) { s.HandleFileDrop({fDir.filePath("b.jpg")}); }},
        {"start-up",
         [&](TViewerSession& s) {
             s.SetArguments({fDir.filePath("b.jpg")});
             s.StartUp();
         }},
    };
    const std::exception_ptr errors[] = {
        std::make_exception_ptr(EInvalidGraphic("b.jpg: the data does not decode")),
        std::make_exception_ptr(EOSError("b.jpg: Permission denied", 13)),
    };
    struct TTold {
        std::vector<QString> messages, errors;
        int firstShown = 0;
        int raised = 0;
        bool operator==(const TTold&) const = default;
    };
    for (const TKind& kind : kinds) {
        for (const std::exception_ptr& error : errors) {
            SCOPED_TRACE(kind.name);
            TTold told[2];
            for (const bool later : {false, true}) {
                TFakeDisplay display;
                TFakeFrame frame;
                TFakeLoader loader;
                loader.fails["b.jpg"] = error;
                if (later)
                    loader.slow = {"b.jpg"};
                TViewerSession session(
                    display,
                    fTimer,
                    frame,
                    loader,
                    [](const QString&) { return QString(); },
                    [](const QString&) { return true; });
                display.session = &session;
                try {
                    kind.begin(session);
                } catch (const std::exception& e) {
                    frame.errors.push_back(QString::fromUtf8(e.what()));
                }
                if (later) {
                    EXPECT_TRUE(frame.messages.empty() && frame.errors.empty());
                    EXPECT_EQ(session.FirstShown, 0);
                    FailLater(session, loader, "b.jpg", error);
                    EXPECT_FALSE(session.Pending());
                }
                told[later] = {frame.messages, frame.errors, session.FirstShown, frame.raised};
            }
            EXPECT_EQ(told[1].messages, told[0].messages);
            EXPECT_EQ(told[1].errors, told[0].errors);
            EXPECT_EQ(told[1].firstShown, told[0].firstShown);
            EXPECT_EQ(told[1].raised, told[0].raised);
            // And what that is.
            bool invalid = false;
            try {
                std::rethrow_exception(error);
            } catch (const EInvalidGraphic&) {
                invalid = true;
            } catch (...) {
            }
            const bool unsupported = invalid && std::string(kind.name) != "step";
            EXPECT_EQ(told[1].messages.size(), unsupported ? 1u : 0u);
            EXPECT_EQ(told[1].errors.size(), unsupported ? 0u : 1u);
            EXPECT_EQ(told[1].raised, 0);
        }
    }
}

// A tick of the slide show while its picture is on its way does not pass it
// over: the interval starts again when it comes.
TEST_F(ViewerSessionTest, ASlideTickWhileAPictureIsOnItsWayWaitsForIt)
{
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        Add(name);
    fLoader.slow = {"2.jpg"};
    Settings(true);
    fSession.List().PointListAt(fDir.filePath("1.jpg"));
    fSession.ShowPicture(fSession.List().SelectedPath());
    fTimer.Start();
    fSession.Timer1Timer();
    ASSERT_TRUE(fSession.Pending());
    const std::size_t opened = fLoader.opened.size();
    const int starts = fTimer.starts;
    Log();
    fSession.Timer1Timer();
    EXPECT_EQ(Selected(), "2.jpg");
    EXPECT_EQ(fLoader.opened.size(), opened);
    EXPECT_TRUE(Log().empty());
    Arrive(fSession, "2.jpg");
    EXPECT_EQ(fFrame.title, Title("2.jpg", 2, 3, true));
    EXPECT_TRUE(fTimer.active);
    EXPECT_EQ(fTimer.starts, starts + 1);
    fSession.Timer1Timer();
    EXPECT_EQ(fFrame.title, Title("3.jpg", 3, 3, true));
}

// The command line's picture: the start-up ends when it comes, or when
// another picture is asked for first, which it then never covers.
TEST_F(ViewerSessionTest, TheStartUpEndsWhenItsPictureComes)
{
    Add("b.jpg");
    Add("a.jpg");
    fLoader.slow = {"b.jpg"};
    fSession.SetArguments({QStringLiteral("b.jpg")});
    fSession.WindowShown();
    fSession.StartUp();
    EXPECT_EQ(Log(), std::vector<std::string>{"fit on"});
    EXPECT_EQ(fSession.FirstShown, 0);
    EXPECT_EQ(fFrame.raised, 0);
    Arrive(fSession, "b.jpg");
    EXPECT_EQ(Log(), (std::vector<std::string>{"fit on", "load b.jpg", "fit off"}));
    EXPECT_EQ(fSession.FirstShown, 1);
    EXPECT_EQ(fFrame.raised, 1);
    EXPECT_EQ(fFrame.title, Title("b.jpg", 2, 2));
    EXPECT_TRUE(fFrame.saveAs);

    TFakeDisplay display;
    TFakeFrame frame;
    TViewerSession session(
        display,
        fTimer,
        frame,
        fLoader,
        [](const QString&) { return QString(); },
        [](const QString&) { return true; });
    display.session = &session;
    session.SetArguments({QStringLiteral("b.jpg")});
    session.StartUp();
    session.StepFirst();  // a, there at once
    EXPECT_EQ(session.FirstShown, 1);
    EXPECT_EQ(frame.title, Title("a.jpg", 1, 2));
    display.log.clear();
    Arrive(session, "b.jpg");
    EXPECT_TRUE(display.log.empty());
    EXPECT_EQ(frame.raised, 0);
    EXPECT_EQ(frame.title, Title("a.jpg", 1, 2));
}

// With the real loader and a decoder held: the step returns while the full
// picture is still decoding, and the change runs when the loader's notice
// comes; of two steps during one decode only the second shows.
TEST_F(ViewerSessionTest, WithTheLoaderAStepReturnsAtOnceAndShowsWhenTheNoticeComes)
{
    for (const char* name : {"a.png", "b.png", "c.png"})
        Add(name);
    test::TFakeDecoder decoder;
    TPictureLoader loader(std::size_t(64) << 20, {}, decoder.Decoder());
    TFakeDisplay display;
    TFakeFrame frame;
    TViewerSession session(
        display,
        fTimer,
        frame,
        loader,
        [](const QString&) { return QString(); },
        [](const QString&) { return true; });
    display.session = &session;
    loader.SetDocumentUpdated(
        [&](const std::shared_ptr<TPictureDocument>& document, TDocumentChange change) {
            session.DocumentUpdated(document, change);
        });
    TViewerSettings all;
    all.allTypes = true;
    session.SetSettings(all);
    session.List().PointListAt(fDir.filePath("a.png"));
    decoder.Hold("b.png");
    decoder.Hold("c.png");
    session.StepNext();  // returns while b's decode is held
    ASSERT_TRUE(decoder.WaitHeldIn("b.png"));
    EXPECT_TRUE(session.Pending());
    EXPECT_EQ(display.log, (std::vector<std::string>{"fit on", "snapshot"}));
    session.StepNext();  // c, the worker still at b
    display.log.clear();
    decoder.Release();
    ASSERT_TRUE(RunEventsUntil([&] { return !session.Pending(); }));
    EXPECT_EQ(
        display.log,
        (std::vector<std::string>{"fit on", "snapshot", "load c.png", "play 0 200", "fit off"}));
    EXPECT_EQ(frame.title, Title("c.png", 3, 3));
    EXPECT_TRUE(frame.errors.empty());
}

TEST(PictureCacheProgress, QueuedPreparingPreparedFailedAndNone)
{
    // The worker's decode is held until the test lets it go.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (const char* name : {"a.jpg", "b.jpg", "broken.jpg"}) {
        paths << dir.filePath(QLatin1StringView(name));
        QFile f(paths.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> decodes{0};
    TPictureCache cache(std::size_t(64) << 20, {}, [&](const QString& path) {
        if (decodes++ == 0) {
            started.set_value();
            released.wait();
        }
        if (path.endsWith(QLatin1String("broken.jpg")))
            throw EInvalidGraphic("broken");
        TDecodedPicture decoded;
        decoded.image = QImage(4, 4, QImage::Format_RGB32);
        decoded.image.fill(Qt::red);
        return std::optional<TDecodedPicture>(std::move(decoded));
    });
    using TState = TPrefetchProgress::TState;
    EXPECT_EQ(cache.Progress(paths[0]).state, TState::None);  // not asked for
    cache.Prefetch(paths);
    started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const TPrefetchProgress busy = cache.Progress(paths[0]);
    EXPECT_EQ(busy.state, TState::Preparing);
    EXPECT_GE(busy.busyFor, std::chrono::milliseconds(30));
    EXPECT_LT(busy.busyFor, std::chrono::seconds(30));
    EXPECT_EQ(cache.Progress(paths[1]).state, TState::Queued);
    release.set_value();
    cache.WaitIdle();
    EXPECT_EQ(cache.Progress(paths[0]).state, TState::Prepared);
    EXPECT_EQ(cache.Progress(paths[1]).state, TState::Prepared);
    // A failure, a missing file, and a prepared file written again since.
    EXPECT_EQ(cache.Progress(paths[2]).state, TState::Failed);
    EXPECT_EQ(cache.Progress(dir.filePath("missing.jpg")).state, TState::None);
    {
        QFile f(paths[1]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("written again, longer");
    }
    EXPECT_EQ(cache.Progress(paths[1]).state, TState::None);
}

}  // namespace
