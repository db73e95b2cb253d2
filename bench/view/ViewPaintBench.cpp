// Repainting a fitted 50-megapixel picture: the view draws from a rendition
// sized for the screen; the baseline scales the full picture at every paint
// (the obvious QPainter::drawImage with smooth transformation).
#include "widgets/PictureView.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace moravel;

namespace {

constexpr int kPictureW = 8660, kPictureH = 5774;  // 50 megapixels
constexpr int kViewW = 1920, kViewH = 1080;

const QImage& BigPicture()
{
    // Built on the first call and kept for the whole process. Each benchmark calls this before its
    // timed loop, so filling about 200 MB (50,002,840 pixels of 4 bytes) is never measured.
    static QImage image = [] {
        QImage img(kPictureW, kPictureH, QImage::Format_RGB32);
        for (int y = 0; y < kPictureH; ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < kPictureW; ++x)
                row[x] = qRgb((x * 7) & 255, (y * 3) & 255, ((x ^ y) >> 2) & 255);
        }
        return img;
    }();
    return image;
}

void BM_ViewRepaintFitted(benchmark::State& state)
{
    // The view is never shown: it paints straight into `screen`, so no event loop or window takes
    // part in the timing.
    TPictureView view;
    view.resize(kViewW, kViewH);
    view.AssignPicture(BigPicture());
    view.FitPicture();
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    view.RenderDisplayTo(screen);  // the first paint builds the rendition
    for (auto _ : state) {
        view.RenderDisplayTo(screen);
        benchmark::DoNotOptimize(screen.bits());
    }
}
BENCHMARK(BM_ViewRepaintFitted)->Unit(benchmark::kMillisecond);

void BM_ViewFirstPaintAfterZoom(benchmark::State& state)
{
    TPictureView view;
    view.resize(kViewW, kViewH);
    view.AssignPicture(BigPicture());
    view.FitPicture();
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    // An untimed paint, so that one-time work on the new picture stays out of the loop.
    view.RenderDisplayTo(screen);
    double zoom = view.ZoomPercent();
    // The zoom differs from the one before on every pass. Once at 20 it cycles through 20, 18.4,
    // 16.9, 15.6 and 14.3; the last is not above 15, so 20 follows again.
    for (auto _ : state) {
        // Each zoom change needs a new rendition; the halved levels stay.
        zoom = zoom > 15 ? zoom * 0.92 : 20;
        view.SetZoomPercent(zoom);
        view.RenderDisplayTo(screen);
        benchmark::DoNotOptimize(screen.bits());
    }
}
BENCHMARK(BM_ViewFirstPaintAfterZoom)->Unit(benchmark::kMillisecond);

void BM_BaselineDrawFullPictureScaled(benchmark::State& state)
{
    const QImage& picture = BigPicture();
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    // The smaller ratio keeps the whole picture visible: min(0.222, 0.187) gives about 1620 x
    // 1080, centred with 150 pixels free on either side.
    const double scale = std::min(double(kViewW) / kPictureW, double(kViewH) / kPictureH);
    const QRectF target((kViewW - kPictureW * scale) / 2,
                        (kViewH - kPictureH * scale) / 2,
                        kPictureW * scale,
                        kPictureH * scale);
    for (auto _ : state) {
        QPainter p(&screen);
        // The picture leaves side bars uncovered, so the background is painted too.
        p.fillRect(screen.rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, picture);
        benchmark::DoNotOptimize(screen.bits());
    }
}
BENCHMARK(BM_BaselineDrawFullPictureScaled)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
