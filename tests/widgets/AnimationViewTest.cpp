// An animated document in the picture view: its frames take the picture's
// place at any zoom and Save As writes the one shown; a transition into it
// ends on its first frame and the animation starts after; a turn of the
// picture turns the frames to come. The GIF is Pillow's (make_animations.py).
#include "core/Animation.h"
#include "core/PictureDocument.h"
#include "imaging/PictureCodecs.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"
#include "widgets/PictureView.h"

#include "transitions/TransitionEngine.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace moravel {
namespace {

class AnimationViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fDir = new QTemporaryDir(QStringLiteral("/tmp/animations-view-XXXXXX"));
        const std::string command = "/usr/bin/python3 '" MORAVEL_MAKE_ANIMATIONS "' '" +
                                    fDir->path().toStdString() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete fDir;
        fDir = nullptr;
    }

    AnimationViewTest()
    {
        view.resize(200, 150);
        view.show();
    }

    // The animated document as the loader and the window make it.
    std::shared_ptr<TPictureDocument> Document(const char* name)
    {
        auto document = std::make_shared<TPictureDocument>();
        document->path = fDir->filePath(QString::fromLatin1(name));
        document->pixels = DecodePictureFile(document->path)->image;
        document->fullSize = document->pixels.size();
        document->animation = OpenAnimation(document->path);
        return document;
    }
    QRgb Centre() { return view.Picture().pixel(view.Picture().width() / 2, 1) | 0xFF000000u; }
    bool Shows(QRgb colour) { return Centre() == colour; }

    static QTemporaryDir* fDir;
    TPictureView view;
};

QTemporaryDir* AnimationViewTest::fDir = nullptr;

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);

TEST_F(AnimationViewTest, FramesShowAtAnyZoomAndSaveAsWritesTheOneShown)
{
    view.SetDocument(Document("three.gif"));
    ASSERT_NE(view.Animation(), nullptr);
    EXPECT_TRUE(Shows(kRed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(kGreen); }, 30'000));
    // Held at three times its size: the frame shown is what is drawn.
    view.SetAutoFit(false);
    view.SetZoomPercent(300);
    view.Animation()->Player().SetHeld(true);
    QImage display(view.DeviceClientSize(), QImage::Format_RGB32);
    view.RenderDisplayTo(display);
    EXPECT_EQ(display.pixel(display.width() / 2, display.height() / 2) | 0xFF000000u, kGreen);
    QTemporaryDir out;
    const QString saved = out.filePath(QStringLiteral("frame.png"));
    ASSERT_TRUE(view.IO().SavePictureFile(saved));
    EXPECT_EQ(QImage(saved).pixel(20, 15) | 0xFF000000u, kGreen);
}

TEST_F(AnimationViewTest, ATransitionEndsOnTheFirstFrameAndTheAnimationStartsThen)
{
    view.SnapshotForTransition();
    view.SetDocument(Document("three.gif"));
    QRgb atEnd = 0;
    QObject::connect(&view, &TPictureView::TransitionStop, [&] { atEnd = Centre(); });
    // Longer than the first frame's 100 ms and the second's 200.
    view.PlayTransition(1, 600);
    ASSERT_TRUE(view.Engine().Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.Engine().Running; }, 30'000));
    EXPECT_EQ(atEnd, kRed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(kGreen); }, 30'000));
}

TEST_F(AnimationViewTest, ATurnedPictureHasItsFramesTurnedAndAnotherPictureStopsThem)
{
    view.SetDocument(Document("three.gif"));
    view.Proc().RotatePicture(270);
    EXPECT_EQ(view.Picture().size(), QSize(30, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(kGreen); }, 30'000));
    EXPECT_EQ(view.Picture().size(), QSize(30, 40));
    // Stepped away: the next picture stays, whatever the timer had planned.
    view.SetDocument(Document("still.png"));
    EXPECT_EQ(view.Animation(), nullptr);
    QTest::qWait(700);
    EXPECT_EQ(view.Picture().size(), QSize(40, 30));
    EXPECT_TRUE(Shows(kRed));
}

}  // namespace
}  // namespace moravel
