// A preview standing in for a picture in the view: laid out as the full
// picture, turned upright with it, and every use of the full picture (Actual
// Size, a zoom past the preview's resolution, rotation, Save As, reading the
// picture) ends with exactly what a view that decoded the file fully shows
// and holds.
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
        view.SetFullPicture(
            [&loader](TPictureDocument& document) { loader.RequireFull(document); });
        TLoadRequest request;
        request.path = fPath;
        request.deviceSize = view.DeviceClientSize();
        request.allowPreview = true;
        fHeld = true;
        std::shared_ptr<TPictureDocument> document = loader.Open(request);
        ASSERT_TRUE(document);
        // The first frame comes through the event loop.
        const QDeadlineTimer limit(30000);
        while (document->state == TDocumentState::Loading && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        fHeld = false;
        ASSERT_EQ(document->state, TDocumentState::Preview);
        ASSERT_EQ(document->pixels.width(), 1600 / 8);
        view.IO().LoadDocument(std::move(document));
        if (const int angle = UprightAngle(view.IO().ExifOrientation()))
            view.Proc().RotatePicture(angle);
        view.SetAutoFit(false);
        ASSERT_TRUE(view.HasStandIn());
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

    preview.ResolveStandIn();
    EXPECT_FALSE(preview.HasStandIn());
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
        EXPECT_EQ(preview.HasStandIn(), !c.takesFullAtOnce);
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
    int takes = 0;
    const auto take = [&] {
        ++takes;
        return picture;
    };
    TPictureView view;
    view.resize(kView);
    view.AssignStandIn(picture.scaled(10, 8), picture.size(), take);
    view.Proc().RotatePicture(90);
    view.Proc().RotatePicture(180);
    EXPECT_EQ(takes, 0);  // quarter turns wait for the full picture
    EXPECT_EQ(view.Picture(), RotatePicture(RotatePicture(picture, 90, Qt::black), 180, Qt::black));
    EXPECT_EQ(takes, 1);
    (void)view.Picture();
    EXPECT_EQ(takes, 1);

    // A stand-in replaced before anything needed its full picture never
    // takes it: the next picture is what the view holds.
    view.AssignStandIn(picture.scaled(10, 8), picture.size(), take);
    const QImage next = Detailed(20, 10);
    view.AssignPicture(next);
    EXPECT_FALSE(view.HasStandIn());
    EXPECT_EQ(view.Picture(), next);
    EXPECT_EQ(takes, 1);
}

TEST_F(StandInTest, AFullPictureThatCannotBeHadLeavesThePreview)
{
    TPictureView view;
    view.resize(kView);
    view.SetAutoFit(true);
    int tries = 0;
    view.AssignStandIn(Detailed(300, 200), QSize(600, 400), [&]() -> QImage {
        ++tries;
        throw EInvalidGraphic("photo.jpg: the JPEG data does not decode");
    });
    EXPECT_THROW((void)view.Picture(), EInvalidGraphic);
    EXPECT_TRUE(view.HasStandIn());
    // A zoom that wants more pixels shows the preview enlarged instead.
    view.SetZoomPercent(100);
    EXPECT_EQ(view.ZoomPercent(), 100.0);
    EXPECT_TRUE(view.HasStandIn());
    EXPECT_EQ(tries, 2);
    EXPECT_NE(Shown(view).pixel(150, 100), qRgb(255, 0, 255) | 0xff000000);
}

TEST_F(StandInTest, TheLoadersNoticeTakesTheFullPictureOnlyForTheDocumentShown)
{
    const auto previewOf = [](const QImage& full) {
        auto document = std::make_shared<TPictureDocument>();
        document->state = TDocumentState::Preview;
        document->pixels = full.scaled(full.size() / 4);
        document->fullSize = full.size();
        return document;
    };
    const QImage leftFull = Detailed(80, 60);
    const QImage shownFull = Detailed(120, 80);
    const std::shared_ptr<TPictureDocument> left = previewOf(leftFull);
    const std::shared_ptr<TPictureDocument> shown = previewOf(shownFull);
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
    EXPECT_TRUE(view.HasStandIn());
    // A failure leaves the first frame.
    view.DocumentUpdated(shown, TDocumentChange::Failed);
    EXPECT_TRUE(view.HasStandIn());
    // Its own full picture takes the first frame's place, unseen as a change
    // of picture.
    shown->state = TDocumentState::Full;
    shown->pixels = shownFull;
    view.DocumentUpdated(shown, TDocumentChange::Pixels);
    EXPECT_FALSE(view.HasStandIn());
    EXPECT_EQ(view.Picture(), shownFull);
    EXPECT_EQ(changes.count(), 0);
}

}  // namespace
