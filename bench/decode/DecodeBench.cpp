// Decode timing of a 24-megapixel JPEG made at run time in /tmp:
//   baseline  read the file, TurboJPEG into a new 32-bit buffer (BGRA)
//   ours      DecodePictureFile (the viewer's load)
//   qt        QImageReader::read on the same file
// and a quarter turn of the decoded picture against a memcpy of it.
// The methods take turns within each round so machine load hits them alike;
// the median of the rounds is reported. Usage: bench_decode [rounds]
#include "platform/PictureCodecs.h"
#include "platform/PictureRotate.h"

#include <QImageReader>
#include <QString>

#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth shading, edges and fine noise, so the entropy-coded data is about
// as dense as a camera photograph's at quality 90.
std::vector<unsigned char> PhotoLikeRgb()
{
    std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
    unsigned seed = 2024;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const double sky = 0.5 + 0.5 * std::sin(x * 0.0021 + y * 0.0013);
            const int edge = ((x / 97 + y / 61) % 5 == 0) ? 60 : 0;
            unsigned char* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
            p[0] = (unsigned char)std::clamp(int(200 * sky) + edge + noise, 0, 255);
            p[1] = (unsigned char)std::clamp(int(120 + 90 * std::cos(y * 0.003)) + noise, 0, 255);
            p[2] = (unsigned char)std::clamp(int(255 * (1 - sky)) - edge / 2 + noise, 0, 255);
        }
    }
    return rgb;
}

std::string WriteTestJpeg()
{
    const std::vector<unsigned char> rgb = PhotoLikeRgb();
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgb.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, &jpeg, &size,
                    TJSAMP_420, 90, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    const std::string path = "/tmp/moravel-bench-24mp-" + std::to_string(::getpid()) + ".jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(jpeg, 1, size, f) != size || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
    tjFree(jpeg);
    tjDestroy(handle);
    return path;
}

// The baseline: what any program does to decode the file with TurboJPEG.
void TurboJpegBaseline(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const std::size_t length = static_cast<std::size_t>(size);
    std::unique_ptr<unsigned char[]> data(new unsigned char[length]);
    if (std::fread(data.get(), 1, length, f) != length)
        throw std::runtime_error("short read");
    std::fclose(f);
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle, data.get(), length, &w, &h, &subsampling, &colourSpace) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    auto* pixels = static_cast<unsigned char*>(std::malloc(std::size_t(w) * h * 4));
    if (tjDecompress2(handle, data.get(), length, pixels, w, w * 4, h, TJPF_BGRA,
                      TJFLAG_LIMITSCANS) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    volatile unsigned char sink = pixels[std::size_t(w) * h * 2];
    (void)sink;
    std::free(pixels);
    tjDestroy(handle);
}

double Milliseconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string path;
    try {
        path = WriteTestJpeg();
        const QString qpath = QString::fromStdString(path);
        QImageReader::setAllocationLimit(1024);

        struct Method {
            const char* name;
            std::function<void()> run;
            std::vector<double> ms;
        };
        std::vector<Method> methods;
        methods.push_back({"turbojpeg baseline", [&] { TurboJpegBaseline(path); }, {}});
        methods.push_back({"DecodePictureFile", [&] {
                               auto decoded = moravel::DecodePictureFile(qpath);
                               if (!decoded || decoded->image.width() != kWidth)
                                   throw std::runtime_error("DecodePictureFile failed");
                           }, {}});
        methods.push_back({"QImageReader", [&] {
                               QImageReader reader(qpath);
                               QImage image;
                               if (!reader.read(&image))
                                   throw std::runtime_error("QImageReader failed");
                           }, {}});
        for (Method& m : methods)
            m.run(); // warm the file cache and the libraries
        for (int r = 0; r < rounds; ++r)
            for (std::size_t i = 0; i < methods.size(); ++i) {
                Method& m = methods[(i + std::size_t(r)) % methods.size()];
                m.ms.push_back(Milliseconds(m.run));
            }

        std::printf("24-megapixel JPEG (%d x %d, quality 90, 4:2:0), %d rounds\n", kWidth, kHeight,
                    rounds);
        const double base = Median(methods[0].ms);
        for (const Method& m : methods)
            std::printf("  %-20s median %8.1f ms  min %8.1f ms  ratio %.3f\n", m.name, Median(m.ms),
                        Min(m.ms), Median(m.ms) / base);

        // Quarter turn of the decoded picture against copying its bytes.
        const QImage picture = moravel::DecodePictureFile(qpath)->image;
        std::vector<double> copyMs, turnMs;
        std::vector<unsigned char> copy(std::size_t(picture.sizeInBytes()));
        for (int r = 0; r < rounds; ++r) {
            copyMs.push_back(Milliseconds([&] {
                std::vector<unsigned char> fresh(copy.size());
                std::memcpy(fresh.data(), picture.constBits(), fresh.size());
            }));
            turnMs.push_back(Milliseconds([&] {
                const QImage turned = moravel::RotatePicture(picture, 90, Qt::black);
                if (turned.width() != kHeight)
                    throw std::runtime_error("RotatePicture failed");
            }));
        }
        std::printf("  %-20s median %8.1f ms  (memcpy into a new buffer %.1f ms, ratio %.2f)\n",
                    "RotatePicture 90", Median(turnMs), Median(copyMs),
                    Median(turnMs) / Median(copyMs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_decode: %s\n", e.what());
        if (!path.empty())
            std::remove(path.c_str());
        return 1;
    }
    std::remove(path.c_str());
    return 0;
}
