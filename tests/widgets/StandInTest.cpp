// A document's first frame (a preview) standing in for its full picture in
// the view: laid out as the full picture, turned upright with it, and every
// use of the full picture (Actual Size, a zoom past the preview's
// resolution, rotation, Save As, reading the picture) ends with exactly what
// a view that decoded the file fully shows and holds.
#include "widgets/PictureView.h"

#include "core/PictureLoader.h"
#include "imaging/JpegPreview.h"
#include "imaging/PictureRotate.h"
#include "sys/Errors.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace moravel;

namespace {

constexpr QSize kView(300, 200);

// Fine stripes over a gradient, so a preview and the full picture differ
// wherever they are compared at the same size.
QImage Detailed(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, (x + y) % 3 == 0 ? 240 : 20, y * 255 / h));
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 4, h / 4, Qt::red);  // marks the top left corner
    return image;
}

// JPEG bytes of `image` with an EXIF block saying `orientation`.
QByteArray JpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](int v) { tiff.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    for (const int v : {1, 274, 3, 1, 0, orientation, 0, 0, 0})
        u16(v);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// What the view shows, pixel for pixel, over a colour no picture has.
QImage Shown(TPictureView& view)
{
    QImage shown(view.DeviceClientSize(), QImage::Format_RGB32);
    shown.fill(Qt::magenta);
    view.RenderDisplayTo(shown);
    return shown;
}

// A document showing `frame` for a full picture of `fullSize`.
std::shared_ptr<TPictureDocument> FirstFrame(const QImage& frame, QSize fullSize)
{
    auto document = std::make_shared<TPictureDocument>();
    document->state = TDocumentState::Preview;
    document->pixels = frame;
    document->fullSize = fullSize;
    return document;
}

// The same with a first frame a quarter the size of `full`.
std::shared_ptr<TPictureDocument> FirstFrameOf(const QImage& full)
{
    return FirstFrame(full.scaled(full.size() / 4), full.size());
}

// The loader's side: fills a document in with `full`, or with the picture
// and the worker's work of another document, or fails as a broken file does.
class TFakeSource final : public IFullPictureSource {
public:
    explicit TFakeSource(QImage full) : fFull(std::move(full)) {}
    TFakeSource(QImage full, const TPictureDocument& made) : fFull(std::move(full)), fMade(&made) {}
    int requests = 0;
    bool fails = false;

    void RequireFull(TPictureDocument& document) override
    {
        ++requests;
        if (fails)
            throw EInvalidGraphic("photo.jpg: the JPEG data does not decode");
        if (fMade) {
            const int turns = document.quarterTurns;
            document = *fMade;
            document.quarterTurns = turns;
        } else {
            document.pixels = fFull;
            document.fullSize = fFull.size();
        }
        document.state = TDocumentState::Full;
    }

private:
    QImage fFull;
    const TPictureDocument* fMade = nullptr;
};

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // 1600 x 1200 taken turned clockwise: upright 1200 x 1600, which a
        // 300 x 200 view shows at 12.5 %, just what 1/8 gives.
        fPath = fDir.filePath("photo.jpg");
        QFile file(fPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(JpegWithOrientation(Detailed(1600, 1200), 6));
    }

    // The start-up as the window runs it, from a full decode.
    void StartFull(TPictureView& view)
    {
        view.resize(kView);
        view.SetAutoFit(true);
        view.IO().LoadPictureFile(fPath);
        if (const int angle = UprightAngle(view.IO().ExifOrientation()))
            view.Proc().RotatePicture(angle);
        view.SetAutoFit(false);
    }
    // The same from a preview, the full picture decoded when needed.
    void StartPreview(TPictureView& view)
    {
        view.resize(kView);
        view.SetAutoFit(true);
        // A loader of its own: another's worker would have the full picture
        // ready, and the first frame would be the full one.
        // Its full decode waits for the first frame, which then comes first
        // whatever the machine's speed.
        TPictureLoader& loader = *fLoaders.emplace_back(std::make_unique<TPictureLoader>(
            std::size_t(64) << 20, nullptr, [this](const QString& path) {
                const QDeadlineTimer limit(30000);
                while (fHeld && !limit.hasExpired())
                    QThread::msleep(1);
                return DecodePictureFile(path);
            }));
        view.SetFullPictureSource(&loader);
        TLoadRequest request;
        request.path = fPath;
        request.deviceSize = view.DeviceClientSize();
        request.allowPreview = true;
        fHeld = true;
        std::shared_ptr<TPictureDocument> document = loader.Open(request);
        ASSERT_TRUE(document);
        // The first frame comes through the event loop: the scale that
        // covers the fit, the picture as the fit shows it, the full one
        // decoded only when something needs it.
        const QDeadlineTimer limit(30000);
        while (document->state == TDocumentState::Loading && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        fHeld = false;
        ASSERT_EQ(document->state, TDocumentState::Fitted);
        ASSERT_EQ(document->pixels.width(), 1600 / 8);
        view.IO().LoadDocument(std::move(document));
        if (const int angle = UprightAngle(view.IO().ExifOrientation()))
            view.Proc().RotatePicture(angle);
        view.SetAutoFit(false);
        ASSERT_TRUE(view.ShowsFirstFrame());
    }

    QApplication& fApp = *qApp;  // made by the test entry, before any widget
    QTemporaryDir fDir;
    QString fPath;
    std::atomic<bool> fHeld{false};
    std::vector<std::unique_ptr<TPictureLoader>> fLoaders;
};

TEST_F(StandInTest, APreviewStartIsLaidOutAsAFullStartAndEndsIdentical)
{
    TPictureView full, preview;
    QSignalSpy fullChanges(&full, &TPictureView::ImageChange);
    QSignalSpy previewChanges(&preview, &TPictureView::ImageChange);
    StartFull(full);
    StartPreview(preview);
    // The same load and turn as far as the window can tell.
    EXPECT_EQ(previewChanges.count(), fullChanges.count());
    EXPECT_EQ(preview.IO().LoadCount(), full.IO().LoadCount());
    EXPECT_EQ(preview.IO().ExifOrientation(), 6);
    ASSERT_TRUE(preview.Document());
    EXPECT_EQ(preview.Document()->path, fPath);
    EXPECT_EQ(preview.ZoomPercent(), full.ZoomPercent());
    EXPECT_EQ(preview.PictureRect(), full.PictureRect());
    // What shows is the preview: turned upright, where the full one goes.
    const QRgb corner = Shown(preview).pixel(int(preview.PictureRect().right()) - 3,
                                             int(preview.PictureRect().top()) + 3);
    EXPECT_TRUE(qRed(corner) > 200 && qGreen(corner) < 60 && qBlue(corner) < 60)
        << "the red corner, turned to the top right: " << std::hex << corner;

    preview.TakeFullPicture();
    EXPECT_FALSE(preview.ShowsFirstFrame());
    EXPECT_EQ(previewChanges.count(), fullChanges.count());  // no change of picture
    EXPECT_EQ(Shown(preview), Shown(full));
    EXPECT_EQ(preview.Picture(), full.Picture());
}

TEST_F(StandInTest, EveryUseOfTheFullPictureGetsIt)
{
    struct TCase {
        const char* name;
        std::function<void(TPictureView&)> use;
        bool takesFullAtOnce;  // or leaves the preview, which is still enough
    };
    const TCase cases[] = {
        {"actual size", [](TPictureView& v) { v.SetZoomPercent(100); }, true},
        {"zoom past the preview", [](TPictureView& v) { v.SetZoomPercent(20); }, true},
        {"zoom out", [](TPictureView& v) { v.SetZoomPercent(10); }, false},
        {"read the picture", [](TPictureView& v) { (void)v.Picture(); }, true},
        // Back to landscape the fit is past the preview's resolution.
        {"rotate clockwise",
         [](TPictureView& v) {
             v.Proc().RotatePicture(270);
             v.FitPicture();
         },
         true},
        {"turn half round",
         [](TPictureView& v) {
             v.Proc().RotatePicture(180);
             v.FitPicture();
         },
         false},
        {"rotate by 30 degrees", [](TPictureView& v) { v.Proc().RotatePicture(30); }, true},
        {"fit a larger view",
         [](TPictureView& v) {
             v.resize(kView * 2);
             v.FitPicture();
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPictureView full, preview;
        StartFull(full);
        StartPreview(preview);
        c.use(full);
        c.use(preview);
        EXPECT_EQ(preview.ShowsFirstFrame(), !c.takesFullAtOnce);
        EXPECT_EQ(preview.ZoomPercent(), full.ZoomPercent());
        EXPECT_EQ(preview.ScrollPosition(), full.ScrollPosition());
        if (c.takesFullAtOnce) {
            EXPECT_EQ(Shown(preview), Shown(full));
        }
        // However it went, the picture held and shown is the full one.
        EXPECT_EQ(preview.Picture(), full.Picture());
        EXPECT_EQ(Shown(preview), Shown(full));
    }
}

TEST_F(StandInTest, SaveAsWritesTheFullPicture)
{
    TPictureView full, preview;
    StartFull(full);
    StartPreview(preview);
    const QString fromFull = fDir.filePath("full.bmp");
    const QString fromPreview = fDir.filePath("preview.bmp");
    ASSERT_TRUE(full.IO().SavePictureFile(fromFull));
    ASSERT_TRUE(preview.IO().SavePictureFile(fromPreview));
    QFile a(fromFull), b(fromPreview);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray written = b.readAll();
    EXPECT_EQ(QImage::fromData(written).size(), QSize(1200, 1600));
    EXPECT_EQ(written, a.readAll());
}

TEST_F(StandInTest, TurnsFollowTheFullPictureAndANewPictureEndsTheStandIn)
{
    const QImage picture = Detailed(40, 30);
    TFakeSource source(picture);
    TPictureView view;
    view.resize(kView);
    view.SetFullPictureSource(&source);
    view.SetDocument(FirstFrameOf(picture));
    view.Proc().RotatePicture(90);
    view.Proc().RotatePicture(180);
    EXPECT_EQ(source.requests, 0);  // quarter turns wait for the full picture
    EXPECT_EQ(view.PictureRect().size(), QSizeF(30, 40) * view.ZoomPercent() / 100);
    EXPECT_EQ(view.Picture(), RotatePicture(RotatePicture(picture, 90, Qt::black), 180, Qt::black));
    EXPECT_EQ(source.requests, 1);
    (void)view.Picture();
    EXPECT_EQ(source.requests, 1);
    // Turned on from there, the full picture turns in place.
    view.Proc().RotatePicture(90);
    EXPECT_EQ(view.Picture(), picture);

    // A first frame replaced before anything needed its full picture never
    // asks for it: the next picture is what the view holds.
    view.SetDocument(FirstFrameOf(picture));
    const QImage next = Detailed(20, 10);
    view.AssignPicture(next);
    EXPECT_FALSE(view.ShowsFirstFrame());
    EXPECT_EQ(view.Document(), nullptr);
    EXPECT_EQ(view.Picture(), next);
    EXPECT_EQ(source.requests, 1);
}

// The worker's turn upright of the full picture serves for a first turn of
// the full picture by its angle, and for a first frame's turns that come to
// it together; never for another angle.
TEST_F(StandInTest, TheWorkersTurnServesOnlyForItsOwnAngle)
{
    const QImage picture = Detailed(40, 30);
    // Unlike any turn of the picture, so its use shows.
    QImage workers(30, 40, QImage::Format_RGB32);
    workers.fill(Qt::green);
    const auto full = [&] {
        auto document = std::make_shared<TPictureDocument>();
        document->pixels = picture;
        document->fullSize = picture.size();
        document->turnAngle = 270;
        document->turned = workers;
        return document;
    };
    struct TCase {
        const char* name;
        bool firstFrame;
        std::vector<double> turns;
        bool workersTurn;
    };
    const TCase cases[] = {
        {"its angle", false, {270}, true},
        {"its angle counted the other way", false, {-90}, true},
        {"another angle", false, {90}, false},
        {"its angle reached in two turns", false, {180, 90}, false},
        {"the first frame turned by its angle", true, {270}, true},
        {"the first frame turned to its angle in two", true, {90, 180}, true},
        {"the first frame turned round", true, {270, 90}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<TPictureDocument> document = full();
        TFakeSource source(picture, *document);
        TPictureView view;
        view.resize(kView);
        view.SetFullPictureSource(&source);
        view.SetDocument(c.firstFrame ? FirstFrameOf(picture) : document);
        QImage expected = picture;
        for (const double angle : c.turns) {
            view.Proc().RotatePicture(angle);
            expected = RotatePicture(expected, angle, Qt::black);
        }
        // Made by turning the full picture, the green one only when it is
        // the worker's angle.
        if (c.workersTurn)
            expected = workers;
        EXPECT_EQ(view.Picture(), expected);
    }
}

TEST_F(StandInTest, AFullPictureThatCannotBeHadLeavesThePreview)
{
    TPictureView view;
    view.resize(kView);
    view.SetAutoFit(true);
    TFakeSource source{QImage()};
    source.fails = true;
    view.SetFullPictureSource(&source);
    view.SetDocument(FirstFrame(Detailed(300, 200), QSize(600, 400)));
    EXPECT_THROW((void)view.Picture(), EInvalidGraphic);
    EXPECT_TRUE(view.ShowsFirstFrame());
    // A zoom that wants more pixels shows the preview enlarged instead.
    view.SetZoomPercent(100);
    EXPECT_EQ(view.ZoomPercent(), 100.0);
    EXPECT_TRUE(view.ShowsFirstFrame());
    EXPECT_EQ(source.requests, 2);
    EXPECT_NE(Shown(view).pixel(150, 100), qRgb(255, 0, 255) | 0xff000000);
    // Without a source the first frame stays too.
    view.SetFullPictureSource(nullptr);
    EXPECT_THROW((void)view.Picture(), EInvalidGraphic);
    EXPECT_TRUE(view.ShowsFirstFrame());
}

TEST_F(StandInTest, TheLoadersNoticeTakesTheFullPictureOnlyForTheDocumentShown)
{
    const QImage leftFull = Detailed(80, 60);
    const QImage shownFull = Detailed(120, 80);
    const std::shared_ptr<TPictureDocument> left = FirstFrameOf(leftFull);
    const std::shared_ptr<TPictureDocument> shown = FirstFrameOf(shownFull);
    TPictureView view;
    view.resize(kView);
    view.SetAutoFit(true);
    view.SetDocument(left);
    view.SetDocument(shown);
    QSignalSpy changes(&view, &TPictureView::ImageChange);
    // The picture left behind comes full: not the view's any more.
    left->state = TDocumentState::Full;
    left->pixels = leftFull;
    view.DocumentUpdated(left, TDocumentChange::Pixels);
    EXPECT_TRUE(view.ShowsFirstFrame());
    // A failure leaves the first frame.
    view.DocumentUpdated(shown, TDocumentChange::Failed);
    EXPECT_TRUE(view.ShowsFirstFrame());
    // Its own full picture takes the first frame's place, unseen as a change
    // of picture.
    shown->state = TDocumentState::Full;
    shown->pixels = shownFull;
    view.DocumentUpdated(shown, TDocumentChange::Pixels);
    EXPECT_FALSE(view.ShowsFirstFrame());
    EXPECT_EQ(view.Picture(), shownFull);
    EXPECT_EQ(changes.count(), 0);
}

}  // namespace
