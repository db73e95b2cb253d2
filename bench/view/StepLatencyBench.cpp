// Step latency in the viewer itself: from the "next" key to the first
// transition frame composed and presented, over a folder of 24-megapixel
// JPEGs in a 1920 x 1080 view on the offscreen platform:
//   warm      the prefetch worker has prepared the picture
//   cold      nothing prepared (the cache emptied before the key)
//   baseline  TurboJPEG decoding the same file into a new buffer
// The three take turns within each round; medians of the rounds.
// Usage: bench_step [rounds]
#include "TestJpeg.h"
#include "app/SlideMain.h"
#include "core/PictureCache.h"
#include "widgets/PictureView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::bench;

namespace {

constexpr int kPictures = 4;

// Runs the event loop until `done` or 10 s. It waits for events as the
// viewer's own loop does, leaving the CPU to the threads that decode: a
// loop that spun here would take a core from them.
template <class F>
void RunUntil(const F& done)
{
    QElapsedTimer limit;
    limit.start();
    QTimer wake;  // a look at `done` at least every 5 ms
    wake.start(5);
    while (!done()) {
        if (limit.elapsed() > 10'000)
            throw std::runtime_error("the viewer did not get there in 10 s");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// One Page Down: milliseconds from the key to the end of the event-loop turn
// that composed and presented the transition's first frame.
double StepMs(TfrmMoraSlideShow& w)
{
    bool firstFrame = false;
    bool stopped = false;
    QElapsedTimer clock;
    const auto step = QObject::connect(w.Image1, &TPictureView::TransitionStep, w.Image1, [&] {
        if (!firstFrame && clock.isValid())
            QTimer::singleShot(0, w.Image1, [&] { firstFrame = true; });
    });
    const auto stop = QObject::connect(
        w.Image1, &TPictureView::TransitionStop, w.Image1, [&] { stopped = true; });
    double ms = 0;
    clock.start();
    w.FormKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    RunUntil([&] { return firstFrame; });
    ms = double(clock.nsecsElapsed()) / 1e6;
    RunUntil([&] { return stopped; });
    QObject::disconnect(step);
    QObject::disconnect(stop);
    return ms;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QDir(home.path()).mkpath(QStringLiteral("Tarnwick"));
    {
        // Cross Fade at its default speed, looping, nothing random.
        QFile settings(home.filePath(QStringLiteral("Tarnwick/Moravel.conf")));
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        settings.write("[General]\nTransitionType=1\nAutoLoop=1\n");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Moravel"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    QTemporaryDir folder;
    std::vector<std::string> paths;
    for (int i = 0; i < kPictures; ++i)
        paths.push_back(WriteTestJpeg(
            folder.filePath(QStringLiteral("p%1.jpg").arg(i)).toStdString(), unsigned(i)));

    TfrmMoraSlideShow w({QString::fromStdString(paths[0])});
    w.resize(1920, 1080);
    w.show();
    RunUntil([&] { return w.FirstShown == 1; });

    std::vector<double> warm, cold, baseline;
    for (int r = 0; r < rounds; ++r) {
        // Warm: the worker has had its time.
        w.PictureCache().WaitIdle();
        warm.push_back(StepMs(w));
        // Cold: nothing prepared when the key comes.
        w.PictureCache().WaitIdle();
        w.PictureCache().Prefetch({});
        const int next = (w.FileListBox1.SelectedIndex() + 1) % kPictures;
        cold.push_back(StepMs(w));
        w.PictureCache().WaitIdle();
        baseline.push_back(Milliseconds([&] { TurboJpegBaseline(paths[size_t(next)], false); }));
    }

    std::printf("Page Down to the first transition frame, 24-megapixel JPEGs (%d x %d), "
                "1920 x 1080 view, %d rounds\n",
                kWidth,
                kHeight,
                rounds);
    const double base = Median(baseline);
    std::printf("  turbojpeg decode (baseline) median %7.1f ms (min %7.1f)\n", base, Min(baseline));
    std::printf("  step, prepared (warm)       median %7.1f ms (min %7.1f) ratio %.3f\n",
                Median(warm),
                Min(warm),
                Median(warm) / base);
    std::printf("  step, nothing prepared      median %7.1f ms (min %7.1f) ratio %.3f\n",
                Median(cold),
                Min(cold),
                Median(cold) / base);
    return 0;
}
