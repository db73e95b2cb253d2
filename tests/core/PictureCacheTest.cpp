// The prefetch cache on its own: it serves a picture only for the file as it
// was prepared, keeps the error of a file that fails, stays within its budget
// and reads the overlay text on its worker.
#include "core/PictureCache.h"

#include "sys/Errors.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace moravel;

namespace {

QImage Filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class PictureCacheTest : public ::testing::Test {
protected:
    QString Save(const QString& name, const QImage& image)
    {
        const QString path = fDir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QTemporaryDir fDir;
};

TEST_F(PictureCacheTest, ServesThePictureOnlyWhileTheFileIsAsPrepared)
{
    const QString a = Save("a.png", Filled(64, 48, Qt::red));
    std::atomic<bool> readOnWorker{false};
    const auto caller = std::this_thread::get_id();
    TPictureCache cache(std::size_t(64) << 20, [&](const QString& path) {
        readOnWorker = std::this_thread::get_id() != caller;
        return QStringLiteral("text of ") + path;
    });
    cache.Prefetch({a});
    cache.WaitIdle();

    const std::optional<TPreparedPicture> hit = cache.CopyPrepared(a);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->decoded.image, Filled(64, 48, Qt::red));
    EXPECT_EQ(hit->overlayText, QStringLiteral("text of ") + a);
    EXPECT_TRUE(readOnWorker);
    EXPECT_EQ(cache.OverlayText(a), QStringLiteral("text of ") + a);

    // Written again (another size): neither the picture nor its text is
    // served any more.
    Save("a.png", Filled(32, 48, Qt::blue));
    EXPECT_FALSE(cache.OverlayText(a).has_value());
    EXPECT_FALSE(cache.CopyPrepared(a).has_value());
    // Gone: nothing served, the caller meets the error itself.
    QFile::remove(a);
    EXPECT_FALSE(cache.CopyPrepared(a).has_value());
}

TEST_F(PictureCacheTest, KeepsAFailureForTheFileAsItWasAndStaysWithinItsBudget)
{
    const QString broken = fDir.filePath("broken.jpg");
    const QString locked = fDir.filePath("locked.png");
    const QString odd = fDir.filePath("odd.png");
    for (const QString& path : {broken, locked, odd}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    const QString a = Save("a.png", Filled(100, 100, Qt::red));
    const QString b = Save("b.png", Filled(100, 100, Qt::green));
    std::mutex mutex;
    std::map<QString, int> decodes;
    // Room for one 100 x 100 picture of 32 bits, not two.
    TPictureCache cache(60'000, {}, [&](const QString& path) {
        {
            const std::lock_guard lock(mutex);
            ++decodes[path];
        }
        if (path == locked)
            throw EOSError("locked.png: Permission denied", EACCES);
        if (path == odd)
            throw std::bad_alloc();
        return DecodePictureFile(path);
    });
    cache.Prefetch({broken, locked, odd, a, b, fDir.filePath("missing.png")});
    cache.WaitIdle();
    EXPECT_LE(cache.HeldBytes(), cache.BudgetBytes());
    // The error of the decode, as often as asked, without another decode;
    // one the window's own decode might not meet (no memory) is not kept.
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(cache.CopyPrepared(broken), EInvalidGraphic);
        EXPECT_THROW(cache.CopyPrepared(locked), EOSError);
    }
    EXPECT_EQ(cache.Progress(broken).state, TPrefetchProgress::TState::Failed);
    EXPECT_FALSE(cache.CopyPrepared(odd).has_value());
    EXPECT_TRUE(cache.CopyPrepared(a).has_value());
    EXPECT_FALSE(cache.CopyPrepared(b).has_value());  // no room
    EXPECT_EQ(decodes,
              (std::map<QString, int>{{broken, 1}, {locked, 1}, {odd, 1}, {a, 1}, {b, 1}}));

    // Written again, the file is the caller's to decode.
    Save("broken.jpg", Filled(4, 4, Qt::blue));
    EXPECT_EQ(cache.Progress(broken).state, TPrefetchProgress::TState::None);
    EXPECT_FALSE(cache.CopyPrepared(broken).has_value());

    // A new request drops what it no longer names, unless it is kept.
    cache.Prefetch({b}, {a});
    cache.WaitIdle();
    EXPECT_TRUE(cache.CopyPrepared(a).has_value());
    EXPECT_FALSE(cache.CopyPrepared(locked).has_value());
    cache.Prefetch({});
    EXPECT_EQ(cache.HeldBytes(), 0u);
}

TEST_F(PictureCacheTest, TakeWaitsForThePictureTheWorkerIsOn)
{
    const QString path = Save("held.png", Filled(8, 8, Qt::yellow));
    // The worker's decode is held until the test lets it go, so CopyPrepared surely
    // comes while the worker is on that very file.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> decodes{0};
    TPictureCache cache(std::size_t(64) << 20, {}, [&](const QString&) {
        if (decodes++ == 0)
            started.set_value();
        released.wait();
        TDecodedPicture decoded;
        decoded.image = Filled(8, 8, Qt::yellow);
        return std::optional<TDecodedPicture>(std::move(decoded));
    });
    cache.Prefetch({path});
    started.get_future().wait();

    std::future<std::optional<TPreparedPicture>> taken =
        std::async(std::launch::async, [&] { return cache.CopyPrepared(path); });
    // A CopyPrepared that did not wait would come back at once, empty-handed.
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    const std::optional<TPreparedPicture> hit = taken.get();
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->decoded.image, Filled(8, 8, Qt::yellow));
    cache.WaitIdle();
    EXPECT_EQ(decodes.load(), 1);
}

TEST_F(PictureCacheTest, TellsOfEachPictureDoneOnTheWorkerWithoutItsLock)
{
    const QString a = Save("a.png", Filled(16, 16, Qt::red));
    const QString broken = fDir.filePath("broken.png");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    TPictureCache cache(std::size_t(64) << 20);
    const auto caller = std::this_thread::get_id();
    std::vector<std::pair<QString, bool>> told;
    bool onWorker = true;
    bool servedInside = false;
    bool failedInside = false;
    cache.SetPreparedNotify([&](const QString& path, bool stored) {
        onWorker = onWorker && std::this_thread::get_id() != caller;
        told.emplace_back(path, stored);
        // The lock is free: the cache can be asked from inside the note.
        try {
            servedInside = cache.CopyPrepared(path).has_value() || servedInside;
        } catch (const EInvalidGraphic&) {
            failedInside = true;
        }
    });
    cache.Prefetch({broken, a});
    cache.WaitIdle();
    // A failure is told as well, so nobody has to ask again and again.
    EXPECT_EQ(told, (std::vector<std::pair<QString, bool>>{{broken, false}, {a, true}}));
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(servedInside);
    EXPECT_TRUE(failedInside);
}

// A decoder that logs the files it is given on the worker (with the worker's
// nice value as the kernel has it) and holds the decode of `held` until
// released.
class TLoggingDecoder {
public:
    explicit TLoggingDecoder(QString held = {}) : fHeld(std::move(held)) {}

    TPictureCache::TDecoder Decoder()
    {
        return [this](const QString& path) {
            {
                const std::lock_guard lock(fMutex);
                fDecoded.push_back(path);
                errno = 0;
                fNice.push_back(::getpriority(PRIO_PROCESS, 0));  // this thread's
            }
            if (path == fHeld) {
                fStarted.set_value();
                fReleased.wait();
            }
            TDecodedPicture decoded;
            decoded.image = Filled(8, 8, Qt::yellow);
            return std::optional<TDecodedPicture>(std::move(decoded));
        };
    }
    void WaitStarted() { fStarted.get_future().wait(); }
    void Release() { fRelease.set_value(); }
    std::vector<QString> Decoded()
    {
        const std::lock_guard lock(fMutex);
        return fDecoded;
    }
    std::vector<int> Nice()
    {
        const std::lock_guard lock(fMutex);
        return fNice;
    }

private:
    QString fHeld;
    std::promise<void> fStarted;
    std::promise<void> fRelease;
    std::shared_future<void> fReleased = fRelease.get_future().share();
    std::mutex fMutex;
    std::vector<QString> fDecoded;
    std::vector<int> fNice;
};

TEST_F(PictureCacheTest, StartsNothingNewWhileFramesAreDueButWhatTheWindowWaitsFor)
{
    QStringList paths;
    for (const char* name : {"a.png", "b.png", "shown.png", "start.png"})
        paths << Save(name, Filled(8, 8, Qt::yellow));
    const QString &a = paths[0], &b = paths[1], &shown = paths[2], &start = paths[3];
    TLoggingDecoder log(a);
    TPictureCache cache(std::size_t(64) << 20, {}, log.Decoder());
    cache.Prefetch({a, b});
    log.WaitStarted();
    // A transition begins while a is decoding: a goes on, b waits.
    cache.SetForegroundBusy(true, std::chrono::hours(1));
    log.Release();
    cache.WaitIdle();
    EXPECT_EQ(log.Decoded(), std::vector<QString>{a});
    EXPECT_TRUE(cache.CopyPrepared(a).has_value());

    // The picture on screen asked for again (the full one behind a preview)
    // and the awaited one go, the neighbours still wait.
    cache.Prefetch({shown, b}, {shown});
    cache.WaitIdle();
    cache.Prefetch({start, b}, {}, true);
    cache.WaitIdle();
    EXPECT_EQ(log.Decoded(), (std::vector<QString>{a, shown, start}));

    // The transition's end lets b go.
    cache.SetForegroundBusy(false);
    cache.WaitIdle();
    EXPECT_EQ(log.Decoded(), (std::vector<QString>{a, shown, start, b}));
    EXPECT_TRUE(cache.CopyPrepared(b).has_value());
}

TEST_F(PictureCacheTest, AHoldNotSaidAgainLapses)
{
    const QString a = Save("a.png", Filled(8, 8, Qt::yellow));
    std::promise<void> decoded;
    TPictureCache cache(std::size_t(64) << 20, {}, [&](const QString&) {
        decoded.set_value();
        TDecodedPicture picture;
        picture.image = Filled(8, 8, Qt::yellow);
        return std::optional<TDecodedPicture>(std::move(picture));
    });
    // A transition whose end never came: the worker goes on by itself.
    cache.SetForegroundBusy(true, std::chrono::milliseconds(20));
    cache.Prefetch({a});
    EXPECT_EQ(decoded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TLoadRequest Request(const QString& path, TUrgency urgency)
{
    TLoadRequest request;
    request.path = path;
    request.urgency = urgency;
    request.allowPreview = true;
    return request;
}

TEST_F(PictureCacheTest, ThePictureShownNowDecodesBesideThoseAheadAtTheWindowsPriority)
{
    const QString soon = Save("soon.png", Filled(8, 8, Qt::yellow));
    const QString ahead = Save("ahead.png", Filled(8, 8, Qt::yellow));
    const QString now = Save("now.png", Filled(8, 8, Qt::yellow));
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, 0);  // the workers start with this thread's
    ASSERT_EQ(errno, 0);
    const int lowered = std::min(19, base + kPrefetchWorkerNice);
    TLoggingDecoder log(soon);
    TPictureCache cache(std::size_t(64) << 20, {}, log.Decoder());
    // Asked for in this order, the nearer step goes first.
    cache.Prefetch({Request(ahead, TUrgency::Ahead), Request(soon, TUrgency::Soon)}, {});
    log.WaitStarted();
    // While the worker ahead is held up, the picture the window shows comes.
    cache.Prefetch({Request(ahead, TUrgency::Ahead),
                    Request(soon, TUrgency::Soon),
                    Request(now, TUrgency::Now)},
                   {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cache.Progress(now).state != TPrefetchProgress::TState::Prepared &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(cache.Progress(now).state, TPrefetchProgress::TState::Prepared);
    log.Release();
    cache.WaitIdle();
    EXPECT_EQ(log.Decoded(), (std::vector<QString>{soon, now, ahead}));
    EXPECT_EQ(log.Nice(), (std::vector<int>{lowered, base, lowered}));
    // The thread that made the cache keeps its own.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), base);
}

// Decodes every file as an 800 x 400 picture, red on its left half and blue
// on its right, taken turned clockwise when its name starts with "t";
// counts the decodes of each file.
class TCountingDecoder {
public:
    TPictureCache::TDecoder Decoder()
    {
        return [this](const QString& path) {
            {
                const std::lock_guard lock(fMutex);
                ++fDecodes[path.mid(path.lastIndexOf('/') + 1)];
            }
            TDecodedPicture decoded;
            decoded.image = Halves(QSize(800, 400));
            decoded.exifOrientation = path.mid(path.lastIndexOf('/') + 1).startsWith('t') ? 6 : 1;
            return std::optional<TDecodedPicture>(std::move(decoded));
        };
    }
    static QImage Halves(QSize size)
    {
        QImage image = Filled(size.width(), size.height(), Qt::blue);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width() / 2; ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        return image;
    }
    int Decodes(const QString& name)
    {
        const std::lock_guard lock(fMutex);
        return fDecodes[name];
    }

private:
    std::mutex fMutex;
    std::map<QString, int> fDecodes;
};

TLoadRequest ForView(const QString& path, TUrgency urgency, QSize view)
{
    TLoadRequest request;
    request.path = path;
    request.urgency = urgency;
    request.deviceSize = view;
    return request;
}

TEST_F(PictureCacheTest, KeepsThePicturesAheadAsRenditionsAndThePictureShownInFull)
{
    const QString a = Save("a.png", Filled(8, 8, Qt::yellow));
    const QString t = Save("t.png", Filled(8, 8, Qt::yellow));
    TCountingDecoder decoder;
    TPictureCache cache(std::size_t(64) << 20, {}, decoder.Decoder());
    const QSize view(200, 200);
    // The rendition's size and pixels: the picture as decoded (not turned),
    // at the zoom that fits it upright into the view (400 x 800 upright for
    // t: 25 %).
    const auto expectRendition = [&](const QString& path, QSize size) {
        const std::optional<TPreparedPicture> taken = cache.CopyPrepared(path);
        ASSERT_TRUE(taken.has_value());
        EXPECT_TRUE(taken->RenditionOnly());
        EXPECT_TRUE(taken->decoded.image.isNull());
        EXPECT_TRUE(taken->turned.isNull());
        EXPECT_EQ(taken->turnAngle, 0);
        EXPECT_EQ(taken->fullSize, QSize(800, 400));
        EXPECT_EQ(taken->fitted.size(), size);
        EXPECT_EQ(taken->fitted.pixel(2, 2), qRgb(255, 0, 0));  // left half still left
        EXPECT_EQ(taken->fitted.pixel(size.width() - 3, 2), qRgb(0, 0, 255));
    };
    cache.Prefetch({ForView(a, TUrgency::Soon, view), ForView(t, TUrgency::Ahead, view)}, {});
    cache.WaitIdle();
    expectRendition(a, QSize(200, 100));
    expectRendition(t, QSize(200, 100));
    EXPECT_EQ(cache.AheadBytes(), 2u * 200 * 100 * 4);

    // Shown now: decoded in full and turned upright, in place of the
    // rendition.
    cache.Prefetch({ForView(t, TUrgency::Now, view), ForView(a, TUrgency::Soon, view)}, {});
    cache.WaitIdle();
    std::optional<TPreparedPicture> full = cache.CopyPrepared(t, true);
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->RenditionOnly());
    EXPECT_EQ(full->decoded.image.size(), QSize(800, 400));
    EXPECT_EQ(full->turnAngle, 270);
    EXPECT_EQ(full->fitted.size(), QSize(100, 200));
    EXPECT_EQ(decoder.Decodes("t.png"), 2);
    full.reset();

    // A step on: the picture shown before is behind, and keeps only its
    // rendition, turned back as a first frame is.
    cache.Prefetch({ForView(a, TUrgency::Now, view), ForView(t, TUrgency::Soon, view)}, {});
    cache.WaitIdle();
    expectRendition(t, QSize(200, 100));
    EXPECT_EQ(decoder.Decodes("t.png"), 2);
    EXPECT_EQ(cache.AheadBytes(), 200u * 100 * 4);

    // Another view size: made again for it.
    cache.Prefetch({ForView(t, TUrgency::Soon, QSize(100, 100))}, {});
    cache.WaitIdle();
    expectRendition(t, QSize(100, 50));
    EXPECT_EQ(decoder.Decodes("t.png"), 3);
}

TEST_F(PictureCacheTest, AJpegAheadIsDecodedSmallWhenThatCoversItsFit)
{
    const QString small = Save("small.jpg", Filled(8, 8, Qt::yellow));
    const QString coarse = Save("coarse.jpg", Filled(8, 8, Qt::yellow));
    TCountingDecoder decoder;
    TPictureCache cache(std::size_t(64) << 20, {}, decoder.Decoder());
    std::atomic<int> scaled{0};
    cache.SetScaledDecoder([&](const QString& path, QSize, bool) {
        ++scaled;
        // small.jpg at 1/2 covers the 200 x 100 fit; coarse.jpg's 1/8 does not.
        const int denominator = path.endsWith("small.jpg") ? 2 : 8;
        TJpegPreview preview;
        preview.decoded.image = TCountingDecoder::Halves(QSize(800, 400) / denominator);
        preview.fullSize = QSize(800, 400);
        preview.denominator = denominator;
        return std::optional<TJpegPreview>(std::move(preview));
    });
    const QSize view(200, 200);
    cache.Prefetch({ForView(small, TUrgency::Soon, view), ForView(coarse, TUrgency::Soon, view)},
                   {});
    cache.WaitIdle();
    for (const QString& path : {small, coarse}) {
        const std::optional<TPreparedPicture> taken = cache.CopyPrepared(path);
        ASSERT_TRUE(taken.has_value());
        EXPECT_TRUE(taken->RenditionOnly());
        EXPECT_EQ(taken->fitted.size(), QSize(200, 100));
        EXPECT_EQ(taken->fitted.pixel(2, 2), qRgb(255, 0, 0));
    }
    EXPECT_EQ(scaled.load(), 2);
    EXPECT_EQ(decoder.Decodes("small.jpg"), 0);
    EXPECT_EQ(decoder.Decodes("coarse.jpg"), 1);
    // The picture shown gets its full pixels, never the small decode.
    cache.Prefetch({ForView(small, TUrgency::Now, view)}, {});
    cache.WaitIdle();
    const std::optional<TPreparedPicture> full = cache.CopyPrepared(small, true);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->decoded.image.size(), QSize(800, 400));
    EXPECT_EQ(scaled.load(), 2);
}

TEST_F(PictureCacheTest, ThePictureShownIsKeptBeyondTheBudgetAndDecodedOnce)
{
    const QString shown = Save("shown.png", Filled(8, 8, Qt::yellow));
    const QString next = Save("next.png", Filled(8, 8, Qt::yellow));
    const QString further = Save("further.png", Filled(8, 8, Qt::yellow));
    TCountingDecoder decoder;
    // Room for one 200 x 100 rendition, far from a full 800 x 400 picture.
    TPictureCache cache(100'000, {}, decoder.Decoder());
    const QSize view(200, 200);
    cache.Prefetch({ForView(shown, TUrgency::Now, view),
                    ForView(next, TUrgency::Soon, view),
                    ForView(further, TUrgency::Ahead, view)},
                   {});
    cache.WaitIdle();
    const std::optional<TPreparedPicture> taken = cache.CopyPrepared(shown, true);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->decoded.image.size(), QSize(800, 400));
    EXPECT_EQ(decoder.Decodes("shown.png"), 1);
    // The budget still holds the pictures ahead.
    EXPECT_TRUE(cache.CopyPrepared(next).has_value());
    EXPECT_FALSE(cache.CopyPrepared(further).has_value());
    EXPECT_LE(cache.AheadBytes(), cache.BudgetBytes());
}

}  // namespace
