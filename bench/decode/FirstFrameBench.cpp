// Time to the first frame against time to the full picture, for the
// formats whose first frame comes from moravel-decode, in the window's
// view (1114 x 944 device pixels, the window's size at start):
//   heic-48   8000 x 6000 grid HEIC with a 320-pixel thumbnail, as phones store
//   heic-12   4032 x 3024, the same (an iPhone's size)
//   dng-24    6000 x 4000 DNG with the camera's full-size JPEG preview
//   webp-12   4032 x 3024 lossy WebP (cwebp -q 80): the scaled decode
//   jxl-12    4032 x 3024 lossy JPEG XL (cjxl -d 1): the 1:8 pass
//   avif-12   4032 x 3024 AVIF from avifenc, which writes no thumbnail (nor
//             can Debian 12's heif-enc write AVIF): the time to learn it
//             has none
// each made at run time in /tmp by the format's own programs
// (tests/fixtures/pictures/make_grid_heic.py --thumb, make_dng.py, cwebp,
// cjxl, avifenc) from a photograph-like picture, and loaded
//   first frame   DecodeFirstFrame, as the loader asks for one
//   full          DecodePictureFile, the whole picture as the worker decodes it
// The two take turns within each round so machine load hits them alike; the
// medians of the rounds are given with their ratio.
// Usage: bench_first_frame [rounds [kind]]
#include "TestJpeg.h"
#include "imaging/FirstFrame.h"
#include "imaging/PictureCodecs.h"

#include <QImage>
#include <QString>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using moravel::bench::Median;

constexpr QSize kView(1114, 944);

void Run(const std::string& command)
{
    std::printf("  %s\n", command.c_str());
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void WritePpm(const std::string& path, int width, int height)
{
    const std::vector<unsigned char> rgb = moravel::bench::PhotoLikeRgb(width, height);
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fprintf(f, "P6 %d %d 255\n", width, height) > 0 &&
                         std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    if (!f || std::fclose(f) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

struct TTestFile {
    std::string kind;
    std::string path;
};

std::vector<TTestFile> WriteTestFiles(const std::vector<std::string>& kinds)
{
    const std::string base = "/tmp/moravel-bench-first-frame-" + std::to_string(::getpid());
    const std::string pictures = std::string(MORAVEL_SOURCE_DIR) + "/tests/fixtures/pictures/";
    const std::string ppm12 = base + "-12.ppm";
    const std::string png12 = base + "-12.png";
    WritePpm(ppm12, 4032, 3024);
    // avifenc reads no PPM.
    if (!QImage(QString::fromStdString(ppm12)).save(QString::fromStdString(png12)))
        throw std::runtime_error("cannot write " + png12);
    std::vector<TTestFile> files;
    for (const std::string& kind : kinds) {
        const std::string type = kind.substr(0, kind.find('-'));
        const std::string path = base + "-" + kind + "." + type;
        if (kind == "heic-48") {
            const std::string ppm48 = base + "-48.ppm";
            WritePpm(ppm48, 8000, 6000);
            Run("/usr/bin/python3 " + pictures + "make_grid_heic.py --quality 50 --thumb 320 " +
                ppm48 + " " + path);
            std::remove(ppm48.c_str());
        } else if (kind == "heic-12") {
            Run("/usr/bin/python3 " + pictures + "make_grid_heic.py --quality 50 --thumb 320 " +
                ppm12 + " " + path);
        } else if (kind == "dng-24") {
            const std::string jpeg = base + "-24.jpg";
            const std::string ppm24 = base + "-24.ppm";
            WritePpm(ppm24, 6000, 4000);
            if (!QImage(QString::fromStdString(ppm24))
                     .save(QString::fromStdString(jpeg), "JPEG", 90))
                throw std::runtime_error("cannot write " + jpeg);
            Run("/usr/bin/python3 " + pictures + "make_dng.py --size 6000x4000 --noise --preview " +
                jpeg + " " + path);
            std::remove(jpeg.c_str());
            std::remove(ppm24.c_str());
        } else if (kind == "webp-12") {
            Run("cwebp -q 80 " + png12 + " -o " + path);
        } else if (kind == "jxl-12") {
            Run("cjxl -d 1 " + png12 + " " + path);
        } else if (kind == "avif-12") {
            Run("avifenc -s 8 --min 20 --max 30 " + png12 + " " + path);
        } else {
            throw std::runtime_error("unknown kind " + kind);
        }
        files.push_back({kind, path});
    }
    std::remove(ppm12.c_str());
    std::remove(png12.c_str());
    return files;
}

double Milliseconds(const std::function<void()>& load)
{
    const auto start = Clock::now();
    load();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> kinds = {
        "heic-48", "heic-12", "dng-24", "webp-12", "jxl-12", "avif-12"};
    if (argc > 2)
        kinds = {argv[2]};
    std::printf("writing the test files...\n");
    const std::vector<TTestFile> files = WriteTestFiles(kinds);
    std::printf("view %d x %d, %d rounds, medians:\n", kView.width(), kView.height(), rounds);
    for (const TTestFile& file : files) {
        const QString path = QString::fromStdString(file.path);
        std::vector<double> first, full;
        QSize frameSize, fullSize;
        bool had = false;
        for (int r = 0; r < rounds; ++r) {
            const auto takeFirst = [&] {
                const auto frame = moravel::DecodeFirstFrame(path, kView, true);
                had = frame.has_value();
                frameSize = frame ? frame->decoded.image.size() : QSize();
            };
            const auto takeFull = [&] {
                fullSize = moravel::DecodePictureFile(path).value().image.size();
            };
            if (r % 2 == 0) {
                first.push_back(Milliseconds(takeFirst));
                full.push_back(Milliseconds(takeFull));
            } else {
                full.push_back(Milliseconds(takeFull));
                first.push_back(Milliseconds(takeFirst));
            }
        }
        const double a = Median(first);
        const double b = Median(full);
        std::printf(
            "%-8s full %5d x %-5d %8.1f ms   first frame %-11s %7.1f ms   ratio %.3f\n",
            file.kind.c_str(),
            fullSize.width(),
            fullSize.height(),
            b,
            had ? (std::to_string(frameSize.width()) + "x" + std::to_string(frameSize.height()))
                      .c_str()
                : "none",
            a,
            a / b);
        std::remove(file.path.c_str());
    }
    return 0;
}
