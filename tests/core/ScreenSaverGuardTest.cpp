// The screen saver guard with fake ways: one inhibition while the slide show
// runs, by every way the show starts and stops, and none left behind when an
// answer comes late, a way refuses, or the guard goes while it holds or asks.
#include "core/ScreenSaverGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace moravel;

namespace {

// What a fake way saw and holds; outlives the guard that owns the way.
struct TWayRecord {
    // One entry for each call the guard made, in order; cookies are written into the text so a
    // test can check exactly which grant was given back.
    std::vector<std::string> calls;
    std::set<std::uint32_t> held;  // granted and not released
    // Reply callbacks kept back, oldest first. Each is a copy that can be called after Inhibit()
    // has returned.
    std::deque<IScreenSaverInhibitor::TReply> unanswered;
    // Read when the answer is given, not when the request comes in, so a test can change it while
    // a request is out.
    bool refuses = false;
    bool answersLater = false;  // replies wait for Answer() or Finish()
    int finished = 0;
    // Every record counts from 100, so two ways may both grant 100; a cookie means something only
    // within its own record.
    std::uint32_t nextCookie = 100;

    // The cookie goes into held before the callback runs, because the guard may release it from
    // inside that callback. Inserted afterwards, an immediate release would be logged as unknown
    // and the cookie would then stay in held for good.
    void Reply(const IScreenSaverInhibitor::TReply& reply)
    {
        if (refuses) {
            reply(std::nullopt);
            return;
        }
        const std::uint32_t cookie = nextCookie++;
        held.insert(cookie);
        reply(cookie);
    }
    // Answers the oldest request still out.
    void Answer()
    {
        ASSERT_FALSE(unanswered.empty());
        // Copied and taken off the queue before it is called: the callback can lead to a new
        // request, which must join a queue that no longer holds this one.
        const IScreenSaverInhibitor::TReply reply = unanswered.front();
        unanswered.pop_front();
        Reply(reply);
    }
    // Hands over the log and empties it, so each check sees just the calls made since the previous
    // one.
    std::vector<std::string> Calls() { return std::exchange(calls, {}); }
};

// The guard destroys its ways along with itself, so the fake keeps nothing of its own and writes
// everything to a record in the test, which can still be read afterwards.
class TFakeWay final : public IScreenSaverInhibitor {
public:
    explicit TFakeWay(TWayRecord& record) : fRecord(record) {}
    void Inhibit(TReply reply) override
    {
        fRecord.calls.push_back("inhibit");
        if (fRecord.answersLater)
            fRecord.unanswered.push_back(std::move(reply));
        else
            fRecord.Reply(reply);
    }
    void UnInhibit(std::uint32_t cookie) override
    {
        // erase() gives 0 for a cookie that was not granted or was already released. The suffix
        // then spoils the exact text the tests compare, so a double release can't pass unnoticed.
        const bool known = fRecord.held.erase(cookie) > 0;
        fRecord.calls.push_back("uninhibit " + std::to_string(cookie) + (known ? "" : " unknown"));
    }
    void Finish() override
    {
        ++fRecord.finished;
        // Delivers whatever is still out before returning, so the guard's callbacks must still
        // work while it finishes its ways. The queue is looked at anew each round, which also
        // covers a request added by an answer.
        while (!fRecord.unanswered.empty())
            fRecord.Answer();
    }

private:
    TWayRecord& fRecord;
};

// The order of the list is the order in which the guard asks. Only pointers to the records are
// passed, so they must outlive the guard.
TScreenSaverGuard::TWays Ways(std::initializer_list<TWayRecord*> records)
{
    TScreenSaverGuard::TWays ways;
    for (TWayRecord* record : records)
        ways.push_back(std::make_unique<TFakeWay>(*record));
    return ways;
}

using TCalls = std::vector<std::string>;

TEST(ScreenSaverGuard, AGrantThatComesAfterTheShowStoppedIsHandedBackAtOnce)
{
    TWayRecord bus;
    bus.answersLater = true;
    TScreenSaverGuard guard(Ways({&bus}));
    guard.Follow(true);
    guard.Follow(false);
    // No release yet: without an answer there is no cookie to give back.
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit"}));
    bus.Answer();
    EXPECT_EQ(bus.Calls(), TCalls({"uninhibit 100"}));
    EXPECT_TRUE(bus.held.empty());
    EXPECT_FALSE(guard.Holding());
}

// The request already out serves the second show as well. Its grant of 100 arrives while the show
// runs and is kept, so the log shows neither a second inhibit nor a release.
TEST(ScreenSaverGuard, OneRequestAtATimeWhenTheShowStopsAndStartsWhileItIsOut)
{
    TWayRecord bus;
    bus.answersLater = true;
    TScreenSaverGuard guard(Ways({&bus}));
    guard.Follow(true);
    guard.Follow(false);
    guard.Follow(true);
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit"}));
    bus.Answer();
    EXPECT_TRUE(guard.Holding());
    EXPECT_EQ(bus.held.size(), 1u);
    EXPECT_TRUE(bus.Calls().empty());
    // Running on: nothing more is asked.
    guard.Follow(true);
    EXPECT_TRUE(bus.Calls().empty());
    guard.Follow(false);
    EXPECT_EQ(bus.Calls(), TCalls({"uninhibit 100"}));
    EXPECT_TRUE(bus.held.empty());
}

// Refusals here are immediate, so a single Follow(true) walks through all three ways before it
// returns. The 100 released at the end is the first cookie of x11, not one of bus.
TEST(ScreenSaverGuard, AWayThatRefusesLeavesItToTheNext)
{
    TWayRecord bus, oldPath, x11;
    bus.refuses = true;
    oldPath.refuses = true;
    TScreenSaverGuard guard(Ways({&bus, &oldPath, &x11}));
    guard.Follow(true);
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit"}));
    EXPECT_EQ(oldPath.Calls(), TCalls({"inhibit"}));
    EXPECT_EQ(x11.Calls(), TCalls({"inhibit"}));
    EXPECT_TRUE(guard.Holding());
    guard.Follow(false);
    // A way that refused is not asked to release anything.
    EXPECT_TRUE(bus.Calls().empty());
    EXPECT_EQ(x11.Calls(), TCalls({"uninhibit 100"}));
    EXPECT_TRUE(x11.held.empty());

    // A refusal that comes after the show stopped asks no other way.
    bus.answersLater = true;
    // Bus still refuses, but now only when Answer() is called, after the stop. That it is asked at
    // all shows that a new show begins with the first way again, not with the one that granted
    // last.
    guard.Follow(true);
    guard.Follow(false);
    bus.Answer();
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit"}));
    EXPECT_TRUE(oldPath.Calls().empty());
    EXPECT_TRUE(x11.Calls().empty());
}

TEST(ScreenSaverGuard, NoWayAnsweringHoldsNothingAndTheNextShowAsksAgain)
{
    TWayRecord bus, x11;
    bus.refuses = true;
    x11.refuses = true;
    TScreenSaverGuard guard(Ways({&bus, &x11}));
    guard.Follow(true);
    EXPECT_FALSE(guard.Holding());
    // With nothing held, the stop adds no uninhibit to either log.
    guard.Follow(false);
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit"}));
    EXPECT_EQ(x11.Calls(), TCalls({"inhibit"}));
    // The service has come up since.
    bus.refuses = false;
    guard.Follow(true);
    EXPECT_TRUE(guard.Holding());
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit"}));
    EXPECT_TRUE(x11.Calls().empty());
}

// The inner braces end the guard's life while the records live on, so the checks see what its
// destruction did.
TEST(ScreenSaverGuard, GoingWhileItHoldsOrAsksLeavesNothingBehind)
{
    {
        TWayRecord bus, x11;
        {
            TScreenSaverGuard guard(Ways({&bus, &x11}));
            guard.Follow(true);
        }
        EXPECT_EQ(bus.Calls(), TCalls({"inhibit", "uninhibit 100"}));
        EXPECT_TRUE(bus.held.empty());
        EXPECT_EQ(bus.finished, 1);
        // Finished although it was never asked, since bus granted first.
        EXPECT_EQ(x11.finished, 1);
    }
    {
        // The answer is still out when the program ends: it comes while the
        // way finishes, and goes straight back.
        TWayRecord bus;
        bus.answersLater = true;
        {
            TScreenSaverGuard guard(Ways({&bus}));
            guard.Follow(true);
        }
        // Nothing emptied the log before, so it holds both calls: the request, and the release of
        // the grant that arrived during Finish().
        EXPECT_EQ(bus.Calls(), TCalls({"inhibit", "uninhibit 100"}));
        EXPECT_TRUE(bus.held.empty());
    }
}

TEST(ScreenSaverGuard, AWayThatAnswersTwiceHasTheSecondGrantHandedBack)
{
    TWayRecord bus;
    bus.answersLater = true;
    TScreenSaverGuard guard(Ways({&bus}));
    guard.Follow(true);
    // Queues a second copy of the same callback. The first answer grants 100, which the guard
    // keeps; the second grants 101, which must go back without disturbing 100.
    bus.unanswered.push_back(bus.unanswered.front());
    bus.Answer();
    bus.Answer();
    EXPECT_TRUE(guard.Holding());
    EXPECT_EQ(bus.Calls(), TCalls({"inhibit", "uninhibit 101"}));
    EXPECT_EQ(bus.held, std::set<std::uint32_t>({100}));
}

// The session's slide show, through the timer the guard follows.
class TNullDisplay final : public IPictureDisplay {
public:
    // Set by TShow after construction, since the session needs the display first. It must be set
    // before any picture loads, as LoadDocument() calls through it.
    TViewerSession* session = nullptr;
    unsigned loads = 0;
    QSize Size() const override { return QSize(640, 480); }
    void SetAutoFit(bool) override {}
    void Fit() override {}
    void BeginChange() override {}
    // Reports the change from within the load itself, so the session is entered again before its
    // own call to the display has returned.
    void LoadDocument(std::shared_ptr<TPictureDocument>) override
    {
        ++loads;
        session->ImageChanged();
    }
    void ShowTitlePicture() override {}
    void Turn(int) override {}
    void Play(std::uint8_t, std::int32_t) override {}
};

// Just a flag: it never ticks, so the tests call Timer1Timer() themselves and nothing depends on
// real time.
class TPlainTimer final : public ISlideTimer {
public:
    bool active = false;
    void Start() override { active = true; }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }
    void SetInterval(int) override {}
};

class TNullFrame final : public IViewerFrame {
public:
    void SetTitle(const QString&) override {}
    void SetSlideShowItem(bool) override {}
    void EnableSaveAs() override {}
    void SetOverlayText(const QString&) override {}
    void ShowMessage(const QString&) override {}
    void ShowError(const QString&) override {}
    void BringToFront() override {}
};

// Every picture loads, whole.
class TNullLoader final : public IPictureLoader {
public:
    bool BeginFirst(const QString&) override { return false; }
    // Reads no file: the document carries only its path, so empty files will do as pictures. An
    // empty path gives no document.
    std::shared_ptr<TPictureDocument> Open(const TLoadRequest& request) override
    {
        if (request.path.isEmpty())
            return nullptr;
        auto document = std::make_shared<TPictureDocument>();
        document->path = request.path;
        return document;
    }
    void Prefetch(const std::vector<TLoadRequest>&, const QStringList&) override {}
};

// The order of the members matters. The session holds references to those above it, so it is built
// last and destroyed first; bus stands before awake because the guard inside awake still writes to
// that record as it goes.
struct TShow {
    explicit TShow(const QTemporaryDir& dir) : folder(dir.path())
    {
        for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            // EXPECT rather than ASSERT, since ASSERT returns from the function and can't be used
            // in a constructor.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        display.session = &session;
        awake.SetGuard(std::make_unique<TScreenSaverGuard>(Ways({&bus})));
        session.SetSettings(TViewerSettings{});  // looping off
    }
    QString Path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    QDir folder;
    TWayRecord bus;
    TNullDisplay display;
    TPlainTimer timer;
    // The session gets this wrapper, not the plain timer, so each start and stop it makes passes
    // the guard on its way to timer.
    TAwakeSlideTimer awake{timer};
    TNullFrame frame;
    TNullLoader prefetch;
    TViewerSession session{display,
                           awake,
                           frame,
                           prefetch,
                           [](const QString&) { return QString(); },
                           [](const QString&) { return true; }};
};

// Runs every start with every stop, 3 x 6 = 18 shows, each with a new folder, session and record,
// so the cookie is 100 each time.
TEST(ScreenSaverGuard, HeldFromEveryStartOfTheShowToEveryStop)
{
    using TAction = std::function<void(TShow&)>;
    const std::vector<std::pair<const char*, TAction>> starts = {
        {"Ctrl+W on a picture",
         [](TShow& s) {
             s.session.List().PointListAt(s.Path("1.jpg"));
             s.session.Auto1Click({});
         }},
        {"Ctrl+W with nothing selected, a picture chosen",
         [](TShow& s) {
             // The list points at the folder, not at a picture, so the path has to come from the
             // callback.
             s.session.List().PointListAt(s.folder.path());
             s.session.Auto1Click([&s] { return s.Path("1.jpg"); });
         }},
        {"F10",
         [](TShow& s) {
             s.session.List().PointListAt(s.Path("1.jpg"));
             s.session.ToggleAutoAdvance();
         }},
    };
    // Opening ends the show whether a path is chosen or the callback returns an empty one.
    const std::vector<std::pair<const char*, TAction>> stops = {
        {"Ctrl+W", [](TShow& s) { s.session.Auto1Click({}); }},
        {"F10", [](TShow& s) { s.session.ToggleAutoAdvance(); }},
        {"the end without looping",
         [](TShow& s) {
             // Three pictures need fewer than ten ticks. The limit keeps a show that doesn't end
             // from hanging the test; the check of timer.active after the stop fails instead.
             for (int tick = 0; tick < 10 && s.timer.active; ++tick)
                 s.session.Timer1Timer();
         }},
        {"Open", [](TShow& s) { s.session.OpenPicture([&s] { return s.Path("3.jpg"); }); }},
        {"Open, cancelled", [](TShow& s) { s.session.OpenPicture([] { return QString(); }); }},
        {"the window closing", [](TShow& s) { s.session.StopShow(); }},
    };
    for (const auto& [startName, start] : starts) {
        for (const auto& [stopName, stop] : stops) {
            SCOPED_TRACE(std::string(startName) + ", then " + stopName);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            TShow show(dir);
            start(show);
            // ASSERT leaves the whole test, so the pairs after a failing one are not run.
            ASSERT_TRUE(show.timer.active);
            EXPECT_EQ(show.bus.Calls(), TCalls({"inhibit"}));
            // What goes on during a show asks for nothing more.
            show.session.Timer1Timer();
            show.session.StepPrevious();
            show.session.HandleFileDrop({show.Path("2.jpg")});
            // The show must still be running here, or the stop below would prove nothing.
            ASSERT_TRUE(show.timer.active);
            EXPECT_TRUE(show.bus.Calls().empty());
            EXPECT_EQ(show.bus.held.size(), 1u);

            stop(show);
            EXPECT_FALSE(show.timer.active);
            EXPECT_EQ(show.bus.Calls(), TCalls({"uninhibit 100"}));
            EXPECT_TRUE(show.bus.held.empty());
        }
    }
}

}  // namespace
