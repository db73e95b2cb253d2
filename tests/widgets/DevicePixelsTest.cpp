// The picture view on a scaled screen: pictures, renditions and transition
// frames in device pixels, one picture (or frame) pixel per screen pixel.
// CTest runs this program once per QT_SCALE_FACTOR (see CMakeLists.txt); run
// by hand without it, it checks the same at a ratio of 1.
#include "core/Rendition.h"
#include "transitions/Frame.h"
#include "transitions/TransitionEngine.h"
#include "widgets/PictureView.h"

#include <QApplication>
#include <QBackingStore>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace moravel;

namespace {

constexpr QRgb kBackground = 0xFF0000FF;  // blue: no picture pixel has it

// The scale the test was registered with.
double RegisteredRatio()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

// A grey ramp crossed by a white line one pixel wide in each direction, with
// a one-pixel checkerboard in its top left corner: any scaling up, smear or
// shift shows in the lines and the checks.
QImage LinePicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int ramp = 40 + (x + y) % 96;
            row[x] = qRgb(ramp, ramp / 2, 90);
            if (x < 24 && y < 24)
                row[x] = (x + y) & 1 ? qRgb(250, 240, 0) : qRgb(0, 20, 0);
            if (x == size.width() / 3 || y == size.height() / 2)
                row[x] = qRgb(255, 255, 255);
        }
    }
    return picture;
}

// What the view shows, one image pixel per device pixel.
QImage Grabbed(QWidget& widget)
{
    QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1);
    return shot;
}

// The pixels of the window's backing store (the view is the window): what
// reaches the screen, painted regions only where the view painted them.
QImage WindowPixels(QWidget& widget)
{
    QBackingStore* store = widget.backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image)
        return QImage();
    QImage pixels = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
    pixels.setDevicePixelRatio(1);
    return pixels;
}

QRgb FramePixel(const TFrame& frame, int x, int y)
{
    const std::uint8_t* p = frame.Row(y) + 3 * x;
    return qRgb(p[0], p[1], p[2]);
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Compares `shown` with `picture` drawn at `where` on the background over
// the part of the client area that `shown` holds; "" when every pixel
// matches within `tolerance`, else the first difference and how many.
std::string CompareWithPicture(const QImage& shown, const QImage& picture, QPoint where,
                               int tolerance)
{
    int differences = 0;
    std::string first;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QPoint p(x - where.x(), y - where.y());
            const QRgb expected = picture.rect().contains(p) ? picture.pixel(p) : kBackground;
            const QRgb actual = shown.pixel(x, y);
            if (!Near(actual, expected, tolerance) && differences++ == 0)
                first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") shown " +
                        QColor(actual).name().toStdString() + ", expected " +
                        QColor(expected).name().toStdString();
        }
    }
    return differences == 0 ? std::string()
                            : first + "; " + std::to_string(differences) + " pixels differ";
}

class DevicePixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An odd logical size: at 1.25 and 1.5 its device size is fractional
        // and rounds up.
        view.resize(161, 101);
        view.SetBackground(QColor::fromRgb(kBackground));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ratio = view.devicePixelRatioF();
        ASSERT_DOUBLE_EQ(ratio, RegisteredRatio());
        client = view.DeviceClientSize();
        ASSERT_EQ(client, QSize(int(std::ceil(161 * ratio)), int(std::ceil(101 * ratio))));
    }

    QApplication& app = *qApp;  // made by the test entry, before any widget
    TPictureView view;
    double ratio = 1;
    QSize client;
};

// Best Fit and AutoFit fit the picture to the device size, and the screen
// then shows the rendition made at that size pixel for pixel: a picture of
// exactly the device size keeps its one-pixel lines one device pixel wide.
TEST_F(DevicePixelsTest, FittedPictureIsTheDeviceRenditionPixelForPixel)
{
    struct TCase {
        const char* name;
        QSize picture;
        bool autoFit;
    };
    const TCase cases[] = {
        {"device size, Best Fit", client, false},
        {"device size, AutoFit", client, true},
        {"larger and wider, Best Fit", QSize(client.width() * 3 + 7, client.height() * 2), false},
        {"larger and taller, AutoFit", QSize(client.width() * 2, client.height() * 3 + 5), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = LinePicture(c.picture);
        view.SetAutoFit(c.autoFit);
        view.AssignPicture(picture);
        if (!c.autoFit)
            view.FitPicture();
        const double zoom = view.ZoomPercent();
        EXPECT_DOUBLE_EQ(zoom, FittedZoom(picture.size(), client));
        const QSize fitted = DisplaySizeAt(picture.size(), zoom);
        // Every device pixel across one direction.
        EXPECT_TRUE(fitted.width() == client.width() || fitted.height() == client.height())
            << fitted.width() << " x " << fitted.height();
        const QRectF rect = view.PictureRect();
        EXPECT_EQ(rect.size().toSize(), fitted);
        const QImage expected =
            zoom < 100.0 ? MakeRendition(picture, zoom / 100.0, fitted) : picture;
        EXPECT_EQ(CompareWithPicture(Grabbed(view), expected, rect.topLeft().toPoint(), 1), "");
        view.SetAutoFit(false);
    }
}

// A rendition prepared ahead (as the prefetch worker does) for the fitted
// size in device pixels is the one the view shows: the sizes agree.
TEST_F(DevicePixelsTest, RenditionPreparedForTheDeviceSizeIsShown)
{
    const QImage picture = LinePicture(QSize(client.width() * 2 + 3, client.height() * 2));
    const double zoom = FittedZoom(picture.size(), view.DeviceClientSize());
    auto document = std::make_shared<TPictureDocument>();
    document->pixels = picture;
    document->fullSize = picture.size();
    document->fitted = QImage(DisplaySizeAt(picture.size(), zoom), QImage::Format_RGB32);
    document->fitted.fill(qRgb(0, 200, 0));  // unlike any rendition the view would make
    const QImage fitted = document->fitted;
    view.SetAutoFit(true);
    view.SetDocument(document);
    EXPECT_EQ(CompareWithPicture(Grabbed(view), fitted, view.PictureRect().topLeft().toPoint(), 0),
              "");
}

// 100 %: each picture pixel on one device pixel, a 40 x 30 picture on 40 x 30
// device pixels (20 x 15 logical ones at a ratio of 2).
TEST_F(DevicePixelsTest, ActualSizeCoversWidthByHeightDevicePixels)
{
    const QImage picture = LinePicture(QSize(40, 30));
    view.AssignPicture(picture);
    view.SetZoomPercent(100);
    const QRectF rect = view.PictureRect();
    EXPECT_EQ(rect.size(), QSizeF(40, 30));
    const QImage shown = Grabbed(view);
    EXPECT_EQ(CompareWithPicture(shown, picture, rect.topLeft().toPoint(), 0), "");
    // Counted on the screen too: nothing else than the picture leaves the
    // background.
    int covered = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            covered += shown.pixel(x, y) != kBackground;
    EXPECT_EQ(covered, 40 * 30);
}

// Dragging moves the picture with the mouse: a logical pixel of mouse
// movement scrolls `ratio` device pixels.
TEST_F(DevicePixelsTest, DragScrollsAsFarAsTheMouseMovesOnScreen)
{
    view.AssignPicture(LinePicture(QSize(1000, 800)));
    view.SetZoomPercent(100);
    view.SetScrollPosition(QPoint(300, 300));
    const QRectF before = view.PictureRect();
    const auto send = [this](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type,
                          at,
                          view.mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, QPointF(100, 80), Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(60, 50), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(60, 50), Qt::NoButton);
    const QRectF after = view.PictureRect();
    EXPECT_NEAR(before.x() - after.x(), 40 * ratio, 0.5);
    EXPECT_NEAR(before.y() - after.y(), 30 * ratio, 0.5);
}

// The transition's frames have the device size and hold the display at
// device resolution; a presented frame lands on the window's pixels one to
// one and covers the whole client area, its last logical column and row too.
TEST_F(DevicePixelsTest, TransitionFramesAreDeviceSizedAndLandOneToOne)
{
    const QImage first = LinePicture(client);
    view.AssignPicture(first);
    view.FitPicture();
    view.SnapshotForTransition();
    view.AssignPicture(first.mirrored(true, false));
    view.FitPicture();
    view.PlayTransition(1, 60000);
    ASSERT_TRUE(view.Engine().Running);
    const TTransitionEngine& engine = view.Engine();
    ASSERT_EQ(QSize(engine.FrameWidth, engine.FrameHeight), client);
    ASSERT_EQ(QSize(engine.TargetFrame.Width(), engine.TargetFrame.Height()), client);
    // Both frames are the pictures themselves: nothing was scaled.
    const QImage second = first.mirrored(true, false);
    int startDiffers = 0;
    int targetDiffers = 0;
    for (int y = 0; y < client.height(); ++y)
        for (int x = 0; x < client.width(); ++x) {
            startDiffers += FramePixel(engine.StartFrame, x, y) != first.pixel(x, y);
            targetDiffers += FramePixel(engine.TargetFrame, x, y) != second.pixel(x, y);
        }
    EXPECT_EQ(startDiffers, 0);
    EXPECT_EQ(targetDiffers, 0);

    // A frame unlike anything shown so far (the target turned to its
    // negative), so a pixel the presenting misses keeps another colour.
    TFrame presented(client.width(), client.height());
    presented.CopyFrom(engine.TargetFrame);
    for (int y = 0; y < client.height(); ++y)
        for (int x = 0; x < 3 * client.width(); ++x)
            presented.Row(y)[x] = std::uint8_t(255 - presented.Row(y)[x]);
    view.SnapshotForTransition();  // ends the transition
    view.SuspendPainting();
    view.PresentFrame(presented);
    QCoreApplication::processEvents();
    const QImage screen = WindowPixels(view);
    ASSERT_FALSE(screen.isNull());
    // The frame reaches every device pixel of the window, the ones under its
    // last logical column and row included.
    ASSERT_GE(client.width(), screen.width());
    ASSERT_GE(client.height(), screen.height());
    int differs = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            differs += screen.pixel(x, y) != FramePixel(presented, x, y);
    EXPECT_EQ(differs, 0);
    view.ResumePainting();
}

}  // namespace
