// The picture view on the offscreen platform: fitting, zoom around the
// centre, the wheel, rendering, and the transition engine running inside it.
#include "widgets/PictureView.h"
#include "core/PictureCache.h"
#include "sys/Errors.h"
#include "transitions/Frame.h"
#include "transitions/TransitionEngine.h"
#include "widgets/PictureIO.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <vector>

using namespace moravel;

namespace {

QApplication& App()
{
    return *qApp;  // made by the test entry
}

QImage Filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class PictureViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        view.resize(1000, 800);
        view.show();
    }

    // Waits for the running transition to end, at most `ms` milliseconds.
    bool WaitForStop(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (view.Engine().Running && clock.elapsed() < ms)
            QTest::qWait(5);
        return !view.Engine().Running;
    }

    QApplication& app = App();  // before any widget
    TPictureView view;
};

TEST_F(PictureViewTest, AutoFitAndFitPicture)
{
    view.SetAutoFit(true);
    view.AssignPicture(Filled(100, 80, Qt::red));
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 1000.0);  // small pictures are enlarged
    view.AssignPicture(Filled(1, 1, Qt::red));
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 100.0);  // a single pixel stays at 100
    view.AssignPicture(Filled(200000, 1, Qt::red));
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 1.0);  // never below 1 %
    view.SetAutoFit(false);
    view.FitPicture();
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 0.5);  // FitPicture has no floor
    view.SetZoomPercent(250);
    view.SetZoomPercent(0);
    view.SetZoomPercent(-10);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 250.0);  // 0 and below are ignored
}

TEST_F(PictureViewTest, ZoomKeepsTheVisibleCentre)
{
    // A picture with a distinct pixel column at x = 700.
    view.AssignPicture(Filled(2000, 1600, Qt::black));
    view.SetZoomPercent(100);
    view.SetScrollPosition(QPoint(200, 400));  // picture point (700, 800) at the centre
    view.SetZoomPercent(200);
    const QRectF rect = view.PictureRect();
    EXPECT_NEAR((500 - rect.x()) / 2.0, 700, 1);
    EXPECT_NEAR((400 - rect.y()) / 2.0, 800, 1);
    // Near an edge the scroll range limits it.
    view.SetScrollPosition(QPoint(0, 0));
    view.SetZoomPercent(50);
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));
}

TEST_F(PictureViewTest, WheelZoomsByEightPercentOnlyWithoutAutoFit)
{
    view.AssignPicture(Filled(100, 100, Qt::red));
    view.SetZoomPercent(100);
    // Positive deltas: the wheel rolled away from the user.
    auto wheel = [this](int delta, bool inverted = false) {
        QWheelEvent event(QPointF(500, 400),
                          view.mapToGlobal(QPointF(500, 400)),
                          QPoint(),
                          QPoint(0, delta),
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          inverted);
        QApplication::sendEvent(&view, &event);
    };
    wheel(120);  // away from the user: out
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 92.0);
    wheel(-120);  // towards the user: in
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 92.0 + 92.0 * 0.08);
    view.SetZoomPercent(100);
    wheel(-240);  // two notches at once
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 108.0 * 1.08);
    view.SetZoomPercent(100);
    wheel(120, true);  // inverted by the system: rolled towards the user
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 108.0);

    // A high-resolution wheel or touchpad: small deltas add up to a step.
    view.SetZoomPercent(100);
    for (int i = 0; i < 3; ++i)
        wheel(-30);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 100.0);
    wheel(-30);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 108.0);
    wheel(-100);  // 100 left over
    wheel(40);    // turning back forgets it, and 40 is not a step
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 108.0);
    wheel(80);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 108.0 - 108.0 * 0.08);

    view.SetZoomPercent(5);
    wheel(-120);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 6.0);  // at least one point
    view.SetZoomPercent(3);
    wheel(120 * 5);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), 1.0);  // stops at the last positive zoom
    view.SetAutoFit(true);
    const double fitted = view.ZoomPercent();
    wheel(-120);
    EXPECT_DOUBLE_EQ(view.ZoomPercent(), fitted);
}

TEST_F(PictureViewTest, RenderDisplayDrawsBackgroundAndCentredPicture)
{
    view.SetBackground(QColor(0, 0, 255));
    view.AssignPicture(Filled(100, 80, Qt::red));
    view.SetZoomPercent(100);
    TFrame frame(1000, 800);
    view.RenderDisplayTo(frame);
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = frame.Row(y) + 3 * x;
        return QColor(p[0], p[1], p[2]);
    };
    EXPECT_EQ(pixel(500, 400), QColor(255, 0, 0));
    EXPECT_EQ(pixel(450, 360), QColor(255, 0, 0));
    EXPECT_EQ(pixel(449, 360), QColor(0, 0, 255));
    EXPECT_EQ(pixel(10, 10), QColor(0, 0, 255));
}

TEST_F(PictureViewTest, LargePictureIsDownscaledSmoothly)
{
    // Alternating black and white columns average to grey when shrunk well;
    // a point sampler would show black or white stripes.
    QImage stripes(4000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(stripes.scanLine(y));
        for (int x = 0; x < stripes.width(); ++x)
            row[x] = (x & 1) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    view.AssignPicture(stripes);
    view.FitPicture();
    QImage screen(1000, 800, QImage::Format_RGB32);
    view.RenderDisplayTo(screen);
    for (int x = 100; x < 900; x += 37) {
        const int grey = qGray(screen.pixel(x, 400));
        EXPECT_NEAR(grey, 128, 24) << "x " << x;
    }
}

TEST_F(PictureViewTest, TransitionRunsAndStopsOnce)
{
    view.AssignPicture(Filled(1000, 800, Qt::black));
    view.SnapshotForTransition();
    view.AssignPicture(Filled(1000, 800, Qt::white));
    QSignalSpy stops(&view, &TPictureView::TransitionStop);
    QSignalSpy steps(&view, &TPictureView::TransitionStep);
    view.PlayTransition(1, 120);
    EXPECT_TRUE(view.Engine().Running);
    EXPECT_EQ(view.PaintSuspendCount(), 1);
    ASSERT_TRUE(WaitForStop(10000));
    EXPECT_EQ(stops.count(), 1);
    ASSERT_GE(steps.count(), 1);
    EXPECT_EQ(steps.first().at(0).toInt(), 0);
    for (const auto& step : steps)
        EXPECT_LT(step.at(0).toInt(), 1024);
    EXPECT_EQ(view.PaintSuspendCount(), 0);
    // The frames are released after the stop.
    EXPECT_EQ(view.Engine().StartFrame.Width(), 1);
}

TEST_F(PictureViewTest, SecondPlayKeepsOneHoldAndSnapshotStopsWithoutFinalFrame)
{
    view.AssignPicture(Filled(1000, 800, Qt::black));
    view.SnapshotForTransition();
    view.AssignPicture(Filled(1000, 800, Qt::white));
    view.PlayTransition(154, 5000);
    view.PlayTransition(154, 5000);
    EXPECT_EQ(view.PaintSuspendCount(), 1);
    QSignalSpy stops(&view, &TPictureView::TransitionStop);
    view.SnapshotForTransition();
    EXPECT_FALSE(view.Engine().Running);
    EXPECT_EQ(view.PaintSuspendCount(), 0);
    EXPECT_EQ(stops.count(), 1);
    // The new snapshot is the complete previous picture.
    const std::uint8_t* p = view.Engine().StartFrame.Row(400) + 3 * 500;
    EXPECT_EQ(p[0], 255);
}

TEST_F(PictureViewTest, ResizeEndsARunningTransition)
{
    view.AssignPicture(Filled(1000, 800, Qt::black));
    view.SnapshotForTransition();
    view.AssignPicture(Filled(1000, 800, Qt::white));
    view.PlayTransition(137, 5000);
    ASSERT_TRUE(view.Engine().Running);
    view.resize(600, 500);
    EXPECT_FALSE(view.Engine().Running);
    EXPECT_EQ(view.PaintSuspendCount(), 0);
}

TEST_F(PictureViewTest, CodeZeroAndEmptyClientShowAtOnce)
{
    view.AssignPicture(Filled(100, 100, Qt::black));
    view.SnapshotForTransition();
    view.PlayTransition(0, 300);
    EXPECT_FALSE(view.Engine().Running);
    EXPECT_EQ(view.PaintSuspendCount(), 0);

    view.resize(0, 0);
    view.SnapshotForTransition();
    view.PlayTransition(1, 300);
    EXPECT_FALSE(view.Engine().Running);
}

}  // namespace

namespace {

// Each channel of each halved pixel is the rounded mean of its 2 x 2 block,
// for both kept formats, odd sizes, and every byte value in every channel.
TEST(HalvePicture, MatchesTheMeanOfEachBlock)
{
    std::uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const QSize size : {QSize(2, 2), QSize(7, 5), QSize(64, 33), QSize(257, 256)}) {
            QImage picture(size, format);
            for (int y = 0; y < size.height(); ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
                for (int x = 0; x < size.width(); ++x) {
                    // Runs of all-0 and all-255 pixels among random ones.
                    const std::uint32_t r = next();
                    row[x] = (r >> 28) == 0 ? 0xFFFFFFFFu : (r >> 28) == 1 ? 0u : next();
                }
            }
            const QImage half = HalvePicture(picture);
            ASSERT_EQ(half.size(), QSize(size.width() / 2, size.height() / 2));
            ASSERT_EQ(half.format(), format);
            for (int y = 0; y < half.height(); ++y)
                for (int x = 0; x < half.width(); ++x)
                    for (int shift = 0; shift < 32; shift += 8) {
                        unsigned sum = 2;
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx)
                                sum += (reinterpret_cast<const std::uint32_t*>(
                                            picture.constScanLine(2 * y + dy))[2 * x + dx] >>
                                        shift) &
                                       0xFFu;
                        const unsigned got =
                            (reinterpret_cast<const std::uint32_t*>(half.constScanLine(y))[x] >>
                             shift) &
                            0xFFu;
                        ASSERT_EQ(got, sum / 4) << x << "," << y << " shift " << shift;
                    }
        }
    }
    // Other formats and pictures too small are left to the caller.
    EXPECT_TRUE(HalvePicture(QImage(8, 8, QImage::Format_RGB888)).isNull());
    EXPECT_TRUE(HalvePicture(QImage(1, 8, QImage::Format_RGB32)).isNull());
}

// A load the window waits for, on the worker's picture or on its own decode,
// shows the busy indicator once it takes longer than the delay, and always
// takes it away again.
TEST(PictureIOBusy, ALongWaitShowsTheIndicatorUntilTheLoadEndsHoweverItEnds)
{
    App();
    QTemporaryDir dir;
    const QString good = dir.filePath("good.png");
    const QString bad = dir.filePath("bad.png");
    ASSERT_TRUE(Filled(16, 8, Qt::red).save(good));
    ASSERT_TRUE(Filled(16, 8, Qt::red).save(bad));
    // Each decode waits until the indicator is up, so the wait surely
    // outlasts the delay; the indicator lets it go.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto rearm = [&] {
        started = std::promise<void>();
        release = std::promise<void>();
        released = release.get_future().share();
    };
    TPictureView view;
    view.IO().SetDecoder([&](const QString& path) {
        started.set_value();
        released.wait();
        if (path == bad)
            throw EInvalidGraphic("bad.png does not decode");
        return DecodePictureFile(path);
    });
    std::vector<bool> indicated;
    view.IO().SetBusyIndicator([&](bool busy) {
        indicated.push_back(busy);
        if (busy)
            release.set_value();
    });

    // The decode outlasts the delay: the view shows that it waits.
    view.IO().LoadPictureFile(good);
    EXPECT_EQ(view.Picture().size(), QSize(16, 8));
    EXPECT_EQ(indicated, (std::vector<bool>{true, false}));

    // The view's own decode, which fails.
    rearm();
    indicated.clear();
    EXPECT_THROW(view.IO().LoadPictureFile(bad), EInvalidGraphic);
    EXPECT_EQ(indicated, (std::vector<bool>{true, false}));

    // A load done within the delay shows nothing.
    rearm();
    indicated.clear();
    release.set_value();
    view.IO().SetBusyIndicator([&](bool busy) { indicated.push_back(busy); },
                               std::chrono::hours(1));
    view.IO().LoadPictureFile(good);
    EXPECT_TRUE(indicated.empty());
}

}  // namespace
