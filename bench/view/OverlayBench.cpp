// What the EXIF overlay adds to every picture change, on camera JPEGs: the
// text from the file (a fresh reader, ReadMetadata, OverlaySummary) and its
// layout in the overlay label. Baselines in the same run: opening the file
// and reading its first 64 KiB, and the change's own load of the picture.
// The files alternate so the label lays out a new text every time.
#include "app/SlideMain.h"
#include "widgets/OverlayLabel.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureView.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace moravel;

namespace {

const std::vector<QString>& CameraFiles()
{
    static const std::vector<QString> files = {
        QStringLiteral(MORAVEL_SOURCE_DIR
                       "/tests/fixtures/exif/digicam-Canon_PowerShotG2-IMG_0308.JPG"),
        QStringLiteral(MORAVEL_SOURCE_DIR
                       "/tests/fixtures/exif/digicam-Epson_PhotoPC3100Z-EPSN0011.JPG"),
        QStringLiteral(MORAVEL_SOURCE_DIR
                       "/tests/fixtures/exif/digicam-Olympus_C-3000-PA250004.JPG"),
    };
    return files;
}

void BM_BaselineRead64KiB(benchmark::State& state)
{
    static char buffer[65536];
    std::size_t i = 0;
    std::vector<QByteArray> paths;
    for (const QString& file : CameraFiles())
        paths.push_back(file.toLocal8Bit());
    for (auto _ : state) {
        if (std::FILE* f = std::fopen(paths[i++ % paths.size()].constData(), "rb")) {
            benchmark::DoNotOptimize(std::fread(buffer, 1, sizeof buffer, f));
            std::fclose(f);
        }
    }
}
BENCHMARK(BM_BaselineRead64KiB)->Unit(benchmark::kMicrosecond);

void BM_OverlayText(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        const QString text = ExifOverlayText(CameraFiles()[i++ % CameraFiles().size()]);
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_OverlayText)->Unit(benchmark::kMicrosecond);

void BM_OverlayLayout(benchmark::State& state)
{
    TOverlayLabel label;
    std::vector<QString> texts;
    for (const QString& file : CameraFiles())
        texts.push_back(ExifOverlayText(file));
    std::size_t i = 0;
    for (auto _ : state) {
        label.SetCaption(texts[i++ % texts.size()]);
        benchmark::DoNotOptimize(label.width());
    }
}
BENCHMARK(BM_OverlayLayout)->Unit(benchmark::kMicrosecond);

// All the overlay does at a picture change.
void BM_OverlayRefresh(benchmark::State& state)
{
    TOverlayLabel label;
    std::size_t i = 0;
    for (auto _ : state) {
        label.SetCaption(ExifOverlayText(CameraFiles()[i++ % CameraFiles().size()]));
        benchmark::DoNotOptimize(label.width());
    }
}
BENCHMARK(BM_OverlayRefresh)->Unit(benchmark::kMicrosecond);

// The picture change's own load of the same pictures (640 x 480).
void BM_BaselineLoadPicture(benchmark::State& state)
{
    TPictureView view;
    view.resize(1114, 944);
    std::size_t i = 0;
    for (auto _ : state) {
        view.IO().LoadPictureFile(CameraFiles()[i++ % CameraFiles().size()]);
        benchmark::DoNotOptimize(view.Picture().width());
    }
}
BENCHMARK(BM_BaselineLoadPicture)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
