// The picture loader with a fake decoder, a fake first-frame decoder and a
// fake clock: a document at once, with nothing decoded on the asking
// thread; its first frame and its full picture coming after it through the
// notices, a notice for a picture already left, a full decode that fails
// with or without a good first frame, a picture the worker gives up on, and
// the order in which the worker takes what is asked for.
#include "core/PictureLoader.h"

#include "FakeDecoder.h"
#include "sys/Errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace moravel;
using namespace moravel::test;
using namespace std::chrono_literals;

namespace {

// A first frame of 10 x 8 at 1/8, blue, for files whose names start with
// "p" (less than the 24 x 30 the full picture shows at upright in the tests'
// 40 x 30 view); one of 40 x 32 at 1/2, green, which covers it, for those
// starting with "c".
std::optional<TJpegPreview> FakePreview(const QString& path, QSize, bool)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    if (!(name.startsWith('p') || name.startsWith('c')) || !QFile::exists(path))
        return std::nullopt;
    const bool covers = name.startsWith('c');
    TJpegPreview preview;
    preview.decoded.image =
        covers ? Filled(QSize(40, 32), Qt::green) : Filled(QSize(10, 8), Qt::blue);
    preview.decoded.exifOrientation = 6;
    preview.fullSize = QSize(80, 64);
    preview.denominator = covers ? 2 : 8;
    return preview;
}

class PictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QCoreApplication::instance()) << "the test binary makes one";
        ASSERT_TRUE(fDir.isValid());
        fLoader.SetDocumentUpdated(
            [this](const std::shared_ptr<TPictureDocument>& document, TDocumentChange change) {
                fNotices.emplace_back(document, change);
            });
    }
    QString Add(const char* name)
    {
        const QString path = fDir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
        return path;
    }
    TLoadRequest Request(const QString& path, bool allowPreview = true)
    {
        TLoadRequest request;
        request.path = path;
        request.deviceSize = QSize(40, 30);
        request.urgency = TUrgency::Now;
        request.allowPreview = allowPreview;
        return request;
    }
    // Lets the worker's notes reach the loader until `done` holds.
    template <class F>
    bool DeliverUntil(F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    QTemporaryDir fDir;
    TFakeDecoder fDecoder;
    std::atomic<std::int64_t> fNowMs{0};
    // The files the first-frame decoder was asked for.
    std::mutex fPreviewMutex;
    std::vector<QString> fPreviewsAsked;
    std::vector<QString> PreviewsAsked()
    {
        const std::lock_guard lock(fPreviewMutex);
        return fPreviewsAsked;
    }
    TPictureLoader fLoader{std::size_t(64) << 20,
                           [](const QString& path) { return QStringLiteral("text of ") + path; },
                           fDecoder.Decoder(),
                           [this](const QString& path, QSize view, bool upright) {
                               {
                                   const std::lock_guard lock(fPreviewMutex);
                                   fPreviewsAsked.push_back(path.mid(path.lastIndexOf('/') + 1));
                               }
                               return FakePreview(path, view, upright);
                           },
                           [this] {
                               return std::chrono::steady_clock::time_point(
                                   std::chrono::milliseconds(fNowMs));
                           }};
    std::vector<std::pair<std::shared_ptr<TPictureDocument>, TDocumentChange>> fNotices;
    // The changes told of `document`, in order.
    std::vector<TDocumentChange> ChangesOf(const std::shared_ptr<TPictureDocument>& document) const
    {
        std::vector<TDocumentChange> changes;
        for (const auto& [told, change] : fNotices)
            if (told == document)
                changes.push_back(change);
        return changes;
    }
};

using TChanges = std::vector<TDocumentChange>;

TEST_F(PictureLoaderTest, AFirstFrameThenTheFullPictureWithoutAsking)
{
    const QString path = Add("p1.png");
    fDecoder.Hold("p1.png");
    const std::shared_ptr<TPictureDocument> document = fLoader.Open(Request(path));
    ASSERT_TRUE(document);
    // At once, with nothing to show yet, while the worker is at the full
    // picture and the first frame is being made.
    EXPECT_EQ(document->state, TDocumentState::Loading);
    EXPECT_FALSE(document->Showable());
    EXPECT_EQ(document->path, path);
    ASSERT_TRUE(fDecoder.WaitHeldIn("p1.png"));
    ASSERT_TRUE(DeliverUntil([&] { return !fNotices.empty(); }));
    EXPECT_EQ(ChangesOf(document), TChanges{TDocumentChange::FirstFrame});
    EXPECT_EQ(document->state, TDocumentState::Preview);
    EXPECT_EQ(document->pixels, Filled(QSize(10, 8), Qt::blue));
    EXPECT_EQ(document->fullSize, QSize(80, 64));
    EXPECT_EQ(document->exifOrientation, 6);
    fDecoder.Release();
    ASSERT_TRUE(DeliverUntil([&] { return fNotices.size() == 2; }));
    EXPECT_EQ(ChangesOf(document),
              (TChanges{TDocumentChange::FirstFrame, TDocumentChange::Pixels}));
    EXPECT_EQ(document->state, TDocumentState::Full);
    EXPECT_EQ(document->pixels, Filled(QSize(80, 64), Qt::red));
    // With the work the worker did: turned upright, the fitted rendition,
    // the overlay text.
    EXPECT_EQ(document->turnAngle, 270);
    EXPECT_EQ(document->turned.size(), QSize(64, 80));
    EXPECT_FALSE(document->fitted.isNull());
    EXPECT_EQ(document->overlayText, QStringLiteral("text of ") + path);
    // Decoded once, by the worker.
    EXPECT_EQ(fDecoder.Decoded(), std::vector<QString>{"p1.png"});
    fLoader.RequireFull(*document);
    EXPECT_EQ(fDecoder.Decoded(), std::vector<QString>{"p1.png"});
}

TEST_F(PictureLoaderTest, ANoticeForAPictureAlreadyLeftReachesOnlyThatPicture)
{
    const QString a = Add("pa.png");
    const QString b = Add("pb.png");
    fDecoder.Hold("pa.png");
    fDecoder.Hold("pb.png");
    std::shared_ptr<TPictureDocument> first = fLoader.Open(Request(a));
    ASSERT_TRUE(fDecoder.WaitHeldIn("pa.png"));
    // A step on: the first picture stays wanted as the one behind.
    TLoadRequest behind = Request(a);
    behind.urgency = TUrgency::Soon;
    fLoader.Prefetch({behind}, {});
    const std::shared_ptr<TPictureDocument> second = fLoader.Open(Request(b));
    ASSERT_TRUE(DeliverUntil([&] { return second->state == TDocumentState::Preview; }));
    fDecoder.Release();
    ASSERT_TRUE(DeliverUntil([&] {
        return first->state == TDocumentState::Full && second->state == TDocumentState::Full;
    }));
    QCoreApplication::processEvents();
    // Each notice names its own document: the one left behind gets its full
    // picture, which a view showing the second can tell is not its own.
    const TChanges both = {TDocumentChange::FirstFrame, TDocumentChange::Pixels};
    EXPECT_EQ(ChangesOf(first), both);
    EXPECT_EQ(ChangesOf(second), both);
    EXPECT_EQ(fNotices.size(), 4u);
    EXPECT_EQ(first->path, a);
    EXPECT_EQ(second->path, b);

    // A document nobody holds any more gets nothing: neither its first
    // frame nor its full picture.
    const QString c = Add("pc.png");
    fNotices.clear();
    fDecoder.Hold("pc.png");
    std::shared_ptr<TPictureDocument> gone = fLoader.Open(Request(c));
    ASSERT_TRUE(fDecoder.WaitHeldIn("pc.png"));
    gone.reset();
    fDecoder.Release();
    fLoader.Cache().WaitIdle();
    ASSERT_TRUE(DeliverUntil(
        [&] { return fLoader.Cache().Progress(c).state == TPrefetchProgress::TState::Prepared; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fNotices.empty());
}

// A full decode that fails: after a first frame, which stays, even when the
// failure is there before the first frame is made; without one, told as
// such. Either way whatever needs the full picture meets the decode's own
// error, and opening the file again meets it at once.
TEST_F(PictureLoaderTest, AFullDecodeThatFailsGivesTheDecodesOwnError)
{
    struct TCase {
        const char* name;
        bool firstFrame;
        TChanges told;
    };
    const TCase cases[] = {
        {"p-broken.png", true, {TDocumentChange::FirstFrame, TDocumentChange::Failed}},
        {"broken.png", false, {TDocumentChange::Failed}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        fNotices.clear();
        const QString path = Add(c.name);
        fDecoder.broken = {QString::fromLatin1(c.name)};
        const std::shared_ptr<TPictureDocument> document = fLoader.Open(Request(path));
        ASSERT_EQ(document->state, TDocumentState::Loading);
        ASSERT_TRUE(DeliverUntil([&] { return document->state == TDocumentState::Failed; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(ChangesOf(document), c.told);
        EXPECT_EQ(document->Showable(), c.firstFrame);
        if (c.firstFrame) {
            EXPECT_EQ(document->pixels, Filled(QSize(10, 8), Qt::blue));
        }
        const std::string expected = std::string(c.name) + ": the data does not decode";
        try {
            fLoader.RequireFull(*document);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& error) {
            EXPECT_EQ(error.what(), expected);
        }
        try {
            std::rethrow_exception(document->error);
        } catch (const EInvalidGraphic& error) {
            EXPECT_EQ(error.what(), expected);
        }
        // Opened again: the worker's failure comes at once.
        EXPECT_THROW(fLoader.Open(Request(path)), EInvalidGraphic);
    }
    EXPECT_EQ(fDecoder.Decoded(), (std::vector<QString>{"p-broken.png", "broken.png"}));
}

// Open never waits: whether the worker is at the picture or not, a first
// frame is made unless the worker is well into the full picture, the
// request allows none or the file has none; the full picture comes told.
TEST_F(PictureLoaderTest, OpenNeverWaitsAndMakesAFirstFrameWhenItIsWorthIt)
{
    // The worker is at the picture, for a while by the loader's clock.
    struct TCase {
        const char* name;
        std::int64_t busyMs;
        bool allowPreview;
        bool previewed;
    };
    const TCase cases[] = {
        {"p-just-begun.png", 0, true, true},
        {"p-nearly-long.png", kWaitForPrepared.count() - 1, true, true},
        {"p-long.png", kWaitForPrepared.count(), true, false},
        {"p-not-allowed.png", 0, false, false},
        {"no-preview.png", 0, true, false},
    };
    std::vector<bool> indicated;
    fLoader.SetBusyIndicator([&](bool busy) { indicated.push_back(busy); }, 0ms);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        fNotices.clear();
        const QString path = Add(c.name);
        fDecoder.Hold(QString::fromLatin1(c.name));
        fLoader.Prefetch({Request(path)}, {});
        ASSERT_TRUE(fDecoder.WaitHeldIn(QString::fromLatin1(c.name)));
        fNowMs += c.busyMs;
        // Returned while the worker is held.
        const std::shared_ptr<TPictureDocument> document =
            fLoader.Open(Request(path, c.allowPreview));
        EXPECT_EQ(document->state, TDocumentState::Loading);
        if (c.previewed) {
            ASSERT_TRUE(DeliverUntil([&] { return document->state == TDocumentState::Preview; }));
        }
        fDecoder.Release();
        ASSERT_TRUE(DeliverUntil([&] { return document->state == TDocumentState::Full; }));
        fLoader.Cache().WaitIdle();
        QCoreApplication::processEvents();
        const TChanges told = c.previewed
                                  ? TChanges{TDocumentChange::FirstFrame, TDocumentChange::Pixels}
                                  : TChanges{TDocumentChange::Pixels};
        EXPECT_EQ(ChangesOf(document), told);
        EXPECT_EQ(document->pixels, Filled(QSize(80, 64), Qt::red));
        const std::vector<QString> asked = PreviewsAsked();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), QString::fromLatin1(c.name)),
                  c.previewed || std::string(c.name) == "no-preview.png" ? 1 : 0);
    }
    EXPECT_TRUE(indicated.empty());  // nothing waited to show
    std::vector<QString> names;
    for (const TCase& c : cases)
        names.push_back(QString::fromLatin1(c.name));
    EXPECT_EQ(fDecoder.Decoded(), names);

    // Prepared already: full at once, nothing decoded again; no decoder for
    // the file, or no file: no document, or the decoder's error at once.
    const QString ready = Add("p-ready.png");
    fLoader.Prefetch({Request(ready)}, {});
    fLoader.Cache().WaitIdle();
    EXPECT_EQ(fLoader.Open(Request(ready))->state, TDocumentState::Full);
    EXPECT_EQ(fDecoder.Decoded().size(), names.size() + 1);
    EXPECT_EQ(fLoader.Open(Request(Add("p.unknown"))), nullptr);
    EXPECT_EQ(fLoader.Open(Request(QString())), nullptr);
    EXPECT_THROW(fLoader.Open(Request(fDir.filePath("p-missing.png"))), EOSError);
}

// The worker keeps what fits in its budget: a picture it could not keep is
// decoded aside, beside the window, whether the worker gave it up before
// it was opened or while it was waited for.
TEST_F(PictureLoaderTest, APictureTheWorkerCouldNotKeepIsDecodedAside)
{
    TPictureLoader loader(1, {}, fDecoder.Decoder(), FakePreview);
    std::vector<TDocumentChange> told;
    loader.SetDocumentUpdated([&](const std::shared_ptr<TPictureDocument>&,
                                  TDocumentChange change) { told.push_back(change); });
    // A picture ahead finds no room in a budget of one byte; the picture
    // shown is kept whatever the budget.
    const QString before = Add("before.png");
    TLoadRequest ahead = Request(before);
    ahead.urgency = TUrgency::Ahead;
    loader.Prefetch({ahead}, {});
    loader.Cache().WaitIdle();
    const QString during = Add("during.png");
    for (const QString& path : {before, during}) {
        SCOPED_TRACE(path.toStdString());
        told.clear();
        const std::shared_ptr<TPictureDocument> document = loader.Open(Request(path));
        ASSERT_EQ(document->state, TDocumentState::Loading);
        ASSERT_TRUE(DeliverUntil([&] { return document->state == TDocumentState::Full; }));
        EXPECT_EQ(document->pixels, Filled(QSize(80, 64), Qt::red));
        EXPECT_EQ(told, TChanges{TDocumentChange::Pixels});
    }
}

TEST_F(PictureLoaderTest, AFullPictureIsAskedForAheadOfTheNeighbours)
{
    const QString next = Add("p-next.png");
    const QString previous = Add("p-previous.png");
    const QString shown = Add("p-shown.png");
    TLoadRequest soon = Request(next);
    soon.urgency = TUrgency::Soon;
    TLoadRequest ahead = Request(previous);
    ahead.urgency = TUrgency::Ahead;
    // The worker ahead is busy with the next picture.
    fDecoder.Hold("p-next.png");
    fLoader.Prefetch({ahead, soon}, {});
    ASSERT_TRUE(fDecoder.WaitHeldIn("p-next.png"));
    // The step's full picture starts beside it, before the picture further
    // ahead.
    fDecoder.Hold("p-shown.png");
    const std::shared_ptr<TPictureDocument> document = fLoader.Open(Request(shown));
    ASSERT_TRUE(fDecoder.WaitHeldIn("p-shown.png"));
    fDecoder.Release();
    fLoader.Cache().WaitIdle();
    EXPECT_EQ(fDecoder.Decoded(),
              (std::vector<QString>{"p-next.png", "p-shown.png", "p-previous.png"}));
    // The neighbours asked for before are still held.
    EXPECT_EQ(fLoader.Cache().Progress(next).state, TPrefetchProgress::TState::Prepared);
    EXPECT_EQ(fLoader.Cache().Progress(previous).state, TPrefetchProgress::TState::Prepared);
}

TEST_F(PictureLoaderTest, AFirstFrameForTheFitDecodesTheFullPictureOnlyWhenNeeded)
{
    // Opened cold: the scaled decode alone, nothing asked of the worker.
    const QString jpeg = Add("c.jpg");
    const std::shared_ptr<TPictureDocument> cold = fLoader.Open(Request(jpeg));
    ASSERT_TRUE(cold);
    ASSERT_TRUE(DeliverUntil([&] { return !ChangesOf(cold).empty(); }));
    EXPECT_EQ(ChangesOf(cold), TChanges{TDocumentChange::FirstFrame});
    EXPECT_EQ(cold->state, TDocumentState::Fitted);
    EXPECT_TRUE(cold->Showable());
    EXPECT_EQ(cold->pixels, Filled(QSize(40, 32), Qt::green));
    EXPECT_EQ(cold->fullSize, QSize(80, 64));
    fLoader.Cache().WaitIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fDecoder.Decoded().empty());
    EXPECT_EQ(cold->state, TDocumentState::Fitted);

    // Prepared ahead for this view: its rendition at once, not turned, laid
    // out for the picture upright (64 x 80 into 40 x 30: 30 x 24 as decoded).
    const QString next = Add("n.png");
    TLoadRequest ahead = Request(next);
    ahead.urgency = TUrgency::Soon;
    fLoader.Prefetch({ahead}, {});
    fLoader.Cache().WaitIdle();
    const std::shared_ptr<TPictureDocument> warm = fLoader.Open(Request(next));
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->state, TDocumentState::Fitted);
    EXPECT_EQ(warm->pixels.size(), QSize(30, 24));
    EXPECT_EQ(warm->pixels.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(warm->exifOrientation, 6);
    EXPECT_EQ(warm->overlayText, QStringLiteral("text of ") + next);
    EXPECT_EQ(fDecoder.Decoded(), std::vector<QString>{"n.png"});
    // For another view the rendition does not serve: the full picture.
    TLoadRequest larger = Request(next);
    larger.deviceSize = QSize(400, 300);
    const std::shared_ptr<TPictureDocument> other = fLoader.Open(larger);
    ASSERT_TRUE(other);
    ASSERT_TRUE(DeliverUntil([&] { return other->state == TDocumentState::Full; }));

    // Needed: decoded once (the warm one's full picture the worker made for
    // the larger view), then full.
    fLoader.RequireFull(*cold);
    fLoader.RequireFull(*warm);
    for (TPictureDocument* document : {cold.get(), warm.get()}) {
        EXPECT_EQ(document->state, TDocumentState::Full);
        EXPECT_EQ(document->pixels, Filled(QSize(80, 64), Qt::red));
        fLoader.RequireFull(*document);
    }
    EXPECT_EQ(fDecoder.Decoded(), (std::vector<QString>{"n.png", "n.png", "c.jpg"}));
}

}  // namespace

namespace {

// A raw file's decode as the helper gives it: for a view's size, a preview
// of 16 x 12 standing in for the developed 64 x 48; for none, the whole.
class TStandInDecoder {
public:
    std::vector<QSize> Asked()
    {
        const std::lock_guard lock(fMutex);
        return fAsked;
    }
    TPictureCache::TDecoder Decoder()
    {
        return [this](const QString&, QSize wanted) -> std::optional<TDecodedPicture> {
            {
                const std::lock_guard lock(fMutex);
                fAsked.push_back(wanted);
            }
            TDecodedPicture decoded;
            decoded.image = Filled(wanted.isEmpty() ? QSize(64, 48) : QSize(16, 12), Qt::green);
            if (!wanted.isEmpty())
                decoded.fullSize = QSize(64, 48);
            return decoded;
        };
    }

private:
    std::mutex fMutex;
    std::vector<QSize> fAsked;
};

}  // namespace

// The request's size reaches the worker's decode, and a raw preview made for
// it stands in (the document a preview of the whole picture) until what
// needs the whole picture has it developed; the worker's stand-in is a first
// frame to a document that had none and no news to one already shown.
TEST(PictureLoaderStandIn, ARawPreviewForTheViewStandsInUntilTheWholePictureIsNeeded)
{
    ASSERT_TRUE(QCoreApplication::instance());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString raw = dir.filePath("r.dng");
    const QString shown = dir.filePath("s.dng");
    const QString cold = dir.filePath("c.dng");
    for (const QString& path : {raw, shown, cold}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("raw");
    }
    TStandInDecoder decoder;
    const auto firstFrame = [&](const QString& path, QSize, bool) -> std::optional<TJpegPreview> {
        if (path != shown)
            return std::nullopt;
        TJpegPreview frame;
        frame.decoded.image = Filled(QSize(20, 15), Qt::blue);
        frame.fullSize = QSize(64, 48);
        return frame;
    };
    std::vector<std::pair<std::shared_ptr<TPictureDocument>, TDocumentChange>> notices;
    const auto deliverUntil = [&](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return done();
    };
    {
        TPictureLoader loader(std::size_t(64) << 20, {}, decoder.Decoder(), firstFrame);
        loader.SetDocumentUpdated(
            [&](const std::shared_ptr<TPictureDocument>& document, TDocumentChange change) {
                notices.emplace_back(document, change);
            });
        TLoadRequest request;
        request.path = raw;
        request.deviceSize = QSize(40, 30);
        request.urgency = TUrgency::Soon;
        loader.Prefetch({request}, {});
        loader.Cache().WaitIdle();
        EXPECT_EQ(decoder.Asked(), std::vector<QSize>{QSize(40, 30)});

        request.urgency = TUrgency::Now;
        request.allowPreview = true;
        const std::shared_ptr<TPictureDocument> document = loader.Open(request);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->state, TDocumentState::Preview);
        EXPECT_EQ(document->pixels.size(), QSize(16, 12));
        EXPECT_EQ(document->fullSize, QSize(64, 48));
        loader.RequireFull(*document);
        EXPECT_EQ(document->state, TDocumentState::Full);
        EXPECT_EQ(document->pixels.size(), QSize(64, 48));
        EXPECT_EQ(decoder.Asked(), (std::vector<QSize>{QSize(40, 30), QSize()}));

        // Nothing shown yet and no first frame of its own: the stand-in is
        // its first frame.
        request.path = cold;
        const std::shared_ptr<TPictureDocument> fresh = loader.Open(request);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(deliverUntil([&] { return !notices.empty(); }));
        EXPECT_EQ(notices.back().first, fresh);
        EXPECT_EQ(notices.back().second, TDocumentChange::FirstFrame);
        EXPECT_EQ(fresh->state, TDocumentState::Preview);
        EXPECT_EQ(fresh->pixels.size(), QSize(16, 12));

        // Shown from its first frame (or the stand-in, whichever came first)
        // while the worker makes the stand-in: told once, and the whole
        // picture waits for what needs it.
        notices.clear();
        request.path = shown;
        const std::shared_ptr<TPictureDocument> other = loader.Open(request);
        ASSERT_TRUE(other);
        ASSERT_TRUE(deliverUntil([&] { return !notices.empty(); }));
        loader.Cache().WaitIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(decoder.Asked().size(), 4u);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front().second, TDocumentChange::FirstFrame);
        EXPECT_EQ(other->state, TDocumentState::Preview);
        EXPECT_EQ(other->fullSize, QSize(64, 48));
        loader.RequireFull(*other);
        EXPECT_EQ(other->pixels.size(), QSize(64, 48));
    }
}
