// The picture loader with a fake decoder, a fake first-frame decoder and a
// fake clock: which first frame a document gets, the full picture coming
// after it through the worker's notice, a notice for a picture already left,
// a full decode that fails after a good first frame, and the order in which
// the worker takes what is asked for.
#include "core/PictureLoader.h"

#include "sys/Errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace moravel;
using namespace std::chrono_literals;

namespace {

QImage Filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The worker's decoder: full pictures of 80 x 64, red; files named in
// `broken` fail; each file named in `held` waits until released.
class TFakeDecoder {
public:
    std::set<QString> broken;

    void Hold(const QString& name)
    {
        const std::lock_guard lock(fMutex);
        fHeld.insert(name);
    }
    void Release()
    {
        {
            const std::lock_guard lock(fMutex);
            fHeld.clear();
        }
        fChanged.notify_all();
    }
    // Waits until the worker is held in the decode of `name`.
    bool WaitHeldIn(const QString& name)
    {
        std::unique_lock lock(fMutex);
        return fChanged.wait_for(lock, 20s, [&] { return fHolding.count(name) > 0; });
    }
    std::vector<QString> Decoded()
    {
        const std::lock_guard lock(fMutex);
        return fDecoded;
    }
    TPictureCache::TDecoder Decoder()
    {
        return [this](const QString& path) -> std::optional<TDecodedPicture> {
            const QString name = path.mid(path.lastIndexOf('/') + 1);
            if (!QFile::exists(path))
                throw EOSError(path.toStdString() + ": No such file or directory", 2);
            {
                std::unique_lock lock(fMutex);
                fDecoded.push_back(name);
                fHolding.insert(name);
                fChanged.notify_all();
                fChanged.wait(lock, [&] { return fHeld.count(name) == 0; });
                fHolding.erase(name);
            }
            if (broken.count(name))
                throw EInvalidGraphic(name.toStdString() + ": the data does not decode");
            TDecodedPicture decoded;
            decoded.image = Filled(QSize(80, 64), Qt::red);
            decoded.exifOrientation = 6;
            return decoded;
        };
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::set<QString> fHeld, fHolding;
    std::vector<QString> fDecoded;
};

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
    TPictureLoader fLoader{std::size_t(64) << 20,
                           [](const QString& path) { return QStringLiteral("text of ") + path; },
                           fDecoder.Decoder(),
                           FakePreview,
                           [this] {
                               return std::chrono::steady_clock::time_point(
                                   std::chrono::milliseconds(fNowMs));
                           }};
    std::vector<std::pair<std::shared_ptr<TPictureDocument>, TDocumentChange>> fNotices;
};

TEST_F(PictureLoaderTest, AFirstFrameAtOnceThenTheFullPictureWithoutAsking)
{
    const QString path = Add("p1.png");
    fDecoder.Hold("p1.png");
    const std::shared_ptr<TPictureDocument> document = fLoader.Open(Request(path));
    ASSERT_TRUE(document);
    // Given while the worker is still at the full picture.
    EXPECT_EQ(document->state, TDocumentState::Preview);
    EXPECT_EQ(document->pixels, Filled(QSize(10, 8), Qt::blue));
    EXPECT_EQ(document->fullSize, QSize(80, 64));
    EXPECT_EQ(document->exifOrientation, 6);
    EXPECT_EQ(document->path, path);
    ASSERT_TRUE(fDecoder.WaitHeldIn("p1.png"));
    fDecoder.Release();
    ASSERT_TRUE(DeliverUntil([&] { return !fNotices.empty(); }));
    ASSERT_EQ(fNotices.size(), 1u);
    EXPECT_EQ(fNotices[0].first, document);
    EXPECT_EQ(fNotices[0].second, TDocumentChange::Pixels);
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
    ASSERT_EQ(second->state, TDocumentState::Preview);
    fDecoder.Release();
    ASSERT_TRUE(DeliverUntil([&] { return fNotices.size() >= 2; }));
    // Each notice names its own document: the one left behind gets its full
    // picture, which a view showing the second can tell is not its own.
    ASSERT_EQ(fNotices.size(), 2u);
    std::set<TPictureDocument*> told;
    for (const auto& [document, change] : fNotices) {
        told.insert(document.get());
        EXPECT_EQ(change, TDocumentChange::Pixels);
        EXPECT_EQ(document->state, TDocumentState::Full);
    }
    EXPECT_EQ(told, (std::set<TPictureDocument*>{first.get(), second.get()}));
    EXPECT_EQ(first->path, a);
    EXPECT_EQ(second->path, b);

    // A document nobody holds any more gets nothing.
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

TEST_F(PictureLoaderTest, AFullDecodeThatFailsAfterAGoodFirstFrameGivesTheDecodesOwnError)
{
    const QString path = Add("p-broken.png");
    fDecoder.broken = {"p-broken.png"};
    const std::shared_ptr<TPictureDocument> document = fLoader.Open(Request(path));
    ASSERT_EQ(document->state, TDocumentState::Preview);
    ASSERT_TRUE(DeliverUntil([&] { return !fNotices.empty(); }));
    EXPECT_EQ(fNotices[0].second, TDocumentChange::Failed);
    EXPECT_EQ(document->state, TDocumentState::Failed);
    // The first frame stays; whatever needs the full picture meets the error
    // the direct decode meets, with its message.
    EXPECT_EQ(document->pixels, Filled(QSize(10, 8), Qt::blue));
    try {
        fLoader.RequireFull(*document);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& error) {
        EXPECT_STREQ(error.what(), "p-broken.png: the data does not decode");
    }
    // Opened again: the worker's failure comes at once, as a direct load's.
    EXPECT_THROW(fLoader.Open(Request(path)), EInvalidGraphic);
    EXPECT_EQ(fDecoder.Decoded(), std::vector<QString>{"p-broken.png"});
}

TEST_F(PictureLoaderTest, TheFirstFrameIsTheFullPictureWhenThatComesAsSoon)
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
    fLoader.SetBusyIndicator(
        [&](bool busy) {
            indicated.push_back(busy);
            if (busy)
                fDecoder.Release();  // the wait is shown: the decode may end
        },
        0ms);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        indicated.clear();
        const QString path = Add(c.name);
        fDecoder.Hold(QString::fromLatin1(c.name));
        fLoader.Prefetch({Request(path)}, {});
        ASSERT_TRUE(fDecoder.WaitHeldIn(QString::fromLatin1(c.name)));
        fNowMs += c.busyMs;
        const std::shared_ptr<TPictureDocument> document =
            fLoader.Open(Request(path, c.allowPreview));
        EXPECT_EQ(document->IsPreview(), c.previewed);
        if (!c.previewed) {
            // Waited for the worker, showing the wait; decoded once.
            EXPECT_EQ(document->pixels, Filled(QSize(80, 64), Qt::red));
            EXPECT_EQ(indicated, (std::vector<bool>{true, false}));
        } else {
            EXPECT_TRUE(indicated.empty());
        }
        fDecoder.Release();
        fLoader.Cache().WaitIdle();
    }
    std::vector<QString> names;
    for (const TCase& c : cases)
        names.push_back(QString::fromLatin1(c.name));
    EXPECT_EQ(fDecoder.Decoded(), names);

    // Prepared already: the full picture, nothing decoded again; no decoder
    // for the file: no document.
    const QString ready = Add("p-ready.png");
    fLoader.Prefetch({Request(ready)}, {});
    fLoader.Cache().WaitIdle();
    EXPECT_FALSE(fLoader.Open(Request(ready))->IsPreview());
    EXPECT_EQ(fDecoder.Decoded().size(), names.size() + 1);
    EXPECT_EQ(fLoader.Open(Request(Add("p.unknown"))), nullptr);
    EXPECT_EQ(fLoader.Open(Request(QString())), nullptr);
    EXPECT_THROW(fLoader.Open(Request(fDir.filePath("p-missing.png"))), EOSError);
}

TEST_F(PictureLoaderTest, AFirstFrameSendsItsFullPictureAheadOfTheNeighbours)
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
    // The step's full picture starts beside it, before the first frame is
    // back, and before the picture further ahead.
    fDecoder.Hold("p-shown.png");
    const std::shared_ptr<TPictureDocument> document = fLoader.Open(Request(shown));
    ASSERT_EQ(document->state, TDocumentState::Preview);
    ASSERT_TRUE(fDecoder.WaitHeldIn("p-shown.png"));
    fDecoder.Release();
    fLoader.Cache().WaitIdle();
    EXPECT_EQ(fDecoder.Decoded(),
              (std::vector<QString>{"p-next.png", "p-shown.png", "p-previous.png"}));
    // The neighbours asked for before are still held.
    EXPECT_EQ(fLoader.Cache().Progress(next).state, TPrefetchProgress::TState::Prepared);
    EXPECT_EQ(fLoader.Cache().Progress(previous).state, TPrefetchProgress::TState::Prepared);
}

// A picture whose first frame is its pixels at the fit (a JPEG decoded at the
// scale that covers it, or the rendition the worker made for this view) is
// shown from it, and its full picture decoded only when something needs it.
TEST_F(PictureLoaderTest, AFirstFrameForTheFitDecodesTheFullPictureOnlyWhenNeeded)
{
    // Opened cold: the scaled decode alone, nothing on the worker.
    const QString jpeg = Add("c.jpg");
    const std::shared_ptr<TPictureDocument> cold = fLoader.Open(Request(jpeg));
    ASSERT_TRUE(cold);
    EXPECT_EQ(cold->state, TDocumentState::Fitted);
    EXPECT_TRUE(cold->IsPreview());
    EXPECT_EQ(cold->pixels, Filled(QSize(40, 32), Qt::green));
    EXPECT_EQ(cold->fullSize, QSize(80, 64));
    fLoader.Cache().WaitIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fDecoder.Decoded().empty());
    EXPECT_EQ(cold->state, TDocumentState::Fitted);

    // Prepared ahead for this view: its rendition, not turned, laid out for
    // the picture upright (64 x 80 into 40 x 30: 30 x 24 as decoded).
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
    EXPECT_EQ(fLoader.Open(larger)->state, TDocumentState::Full);

    // Needed: decoded once, then full.
    for (TPictureDocument* document : {cold.get(), warm.get()}) {
        fLoader.RequireFull(*document);
        EXPECT_EQ(document->state, TDocumentState::Full);
        EXPECT_EQ(document->pixels, Filled(QSize(80, 64), Qt::red));
        fLoader.RequireFull(*document);
    }
    EXPECT_EQ(fDecoder.Decoded(), (std::vector<QString>{"n.png", "n.png", "c.jpg", "n.png"}));
    EXPECT_TRUE(fNotices.empty());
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
// needs the whole picture has it developed; the worker's stand-in for a
// document already shown from a first frame is no news to it.
TEST(PictureLoaderStandIn, ARawPreviewForTheViewStandsInUntilTheWholePictureIsNeeded)
{
    ASSERT_TRUE(QCoreApplication::instance());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString raw = dir.filePath("r.dng");
    const QString shown = dir.filePath("s.dng");
    for (const QString& path : {raw, shown}) {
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
    std::vector<TDocumentChange> notices;
    {
        TPictureLoader loader(std::size_t(64) << 20, {}, decoder.Decoder(), firstFrame);
        loader.SetDocumentUpdated([&](const std::shared_ptr<TPictureDocument>&,
                                      TDocumentChange change) { notices.push_back(change); });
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

        // Shown from its first frame while the worker makes the stand-in.
        request.path = shown;
        const std::shared_ptr<TPictureDocument> other = loader.Open(request);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->pixels.size(), QSize(20, 15));
        loader.Cache().WaitIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(decoder.Asked().size(), 3u);
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(other->state, TDocumentState::Preview);
        EXPECT_EQ(other->pixels.size(), QSize(20, 15));
        loader.RequireFull(*other);
        EXPECT_EQ(other->pixels.size(), QSize(64, 48));
    }
}
