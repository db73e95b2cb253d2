// Decode timing of a 24-megapixel JPEG made at run time in /tmp:
//   baseline  read the file, TurboJPEG into a new 32-bit buffer (BGRA)
//   ours      DecodePictureFile (the viewer's load)
//   qt        QImageReader::read on the same file
// and a quarter turn of the decoded picture against a memcpy of it; then a
// small JPEG padded to 1.9 GB, whose load must not cost a read of the file.
// The methods take turns within each round so machine load hits them alike;
// the median of the rounds is reported. Usage: bench_decode [rounds]
#include "platform/PictureCodecs.h"
#include "platform/PictureRotate.h"

#include <QImageReader>
#include <QString>

#include <turbojpeg.h>

#include <sys/mman.h>
#include <time.h>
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
            p[0] = static_cast<unsigned char>(std::clamp(int(200 * sky) + edge + noise, 0, 255));
            p[1] = static_cast<unsigned char>(
                std::clamp(int(120 + 90 * std::cos(y * 0.003)) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(
                std::clamp(int(255 * (1 - sky)) - edge / 2 + noise, 0, 255));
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
    if (tjCompress2(handle,
                    rgb.data(),
                    kWidth,
                    kWidth * 3,
                    kHeight,
                    TJPF_RGB,
                    &jpeg,
                    &size,
                    TJSAMP_420,
                    90,
                    0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    const std::string path = "/tmp/moravel-bench-24mp-" + std::to_string(::getpid()) + ".jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(jpeg, 1, size, f) != size || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
    tjFree(jpeg);
    tjDestroy(handle);
    return path;
}

// A new buffer of `bytes`: plain malloc, or 2 MB aligned and marked for
// transparent huge pages as the viewer's decoder does.
unsigned char* NewBuffer(std::size_t bytes, bool hugePages)
{
    if (!hugePages)
        return static_cast<unsigned char*>(std::malloc(bytes));
    const std::size_t page = std::size_t(2) << 20;
    const std::size_t rounded = (bytes + page - 1) / page * page;
    void* p = std::aligned_alloc(page, rounded);
    if (p)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(p);
}

// The baseline: what any program does to decode the file with TurboJPEG.
void TurboJpegBaseline(const std::string& path, bool hugePages)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const std::size_t length = static_cast<std::size_t>(size);
    std::unique_ptr<unsigned char, decltype(&std::free)> data(NewBuffer(length, hugePages),
                                                              &std::free);
    if (std::fread(data.get(), 1, length, f) != length)
        throw std::runtime_error("short read");
    std::fclose(f);
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle, data.get(), length, &w, &h, &subsampling, &colourSpace) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    auto* pixels = NewBuffer(std::size_t(w) * h * 4, hugePages);
    if (tjDecompress2(
            handle, data.get(), length, pixels, w, w * 4, h, TJPF_BGRA, TJFLAG_LIMITSCANS) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    volatile unsigned char sink = pixels[std::size_t(w) * h * 2];
    (void)sink;
    std::free(pixels);
    tjDestroy(handle);
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Milliseconds(const std::function<void()>& work, double* cpuMs = nullptr)
{
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    work();
    if (cpuMs)
        *cpuMs = ThreadCpuMs() - cpuStart;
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

// A 96 x 64 JPEG padded with a hole to 1.9 GB (a sparse file): the load
// against one plain read pass over the whole file, which is what a decoder
// that reads the file whole costs at least.
void PaddedFileLoad(int rounds)
{
    std::vector<unsigned char> rgb(96 * 64 * 3, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(
            handle, rgb.data(), 96, 96 * 3, 64, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    const std::string path = "/tmp/moravel-bench-padded-" + std::to_string(::getpid()) + ".jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(jpeg, 1, size, f) == size && std::fclose(f) == 0;
    tjFree(jpeg);
    tjDestroy(handle);
    constexpr off_t kPadded = 1'900'000'000;
    if (!written || ::truncate(path.c_str(), kPadded) != 0)
        throw std::runtime_error("cannot write " + path);

    const QString qpath = QString::fromStdString(path);
    std::vector<double> loadMs;
    for (int r = 0; r < rounds; ++r)
        loadMs.push_back(Milliseconds([&] {
            auto decoded = moravel::DecodePictureFile(qpath);
            if (!decoded || decoded->image.width() != 96)
                throw std::runtime_error("DecodePictureFile failed on the padded file");
        }));
    // One pass is enough: it takes seconds.
    const double readMs = Milliseconds([&] {
        FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            throw std::runtime_error("cannot open " + path);
        std::vector<char> chunk(std::size_t(1) << 20);
        while (std::fread(chunk.data(), 1, chunk.size(), in) == chunk.size()) {}
        std::fclose(in);
    });
    std::remove(path.c_str());
    std::printf("96 x 64 JPEG padded to 1.9 GB (sparse)\n"
                "  %-22s wall median %7.3f ms; one read pass over the file %.0f ms (ratio %.2g)\n",
                "DecodePictureFile",
                Median(loadMs),
                readMs,
                Median(loadMs) / readMs);
}

}  // namespace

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
            std::vector<double> cpu;
        };
        std::vector<Method> methods;
        methods.push_back({"turbojpeg baseline", [&] { TurboJpegBaseline(path, false); }, {}, {}});
        methods.push_back({"DecodePictureFile",
                           [&] {
                               auto decoded = moravel::DecodePictureFile(qpath);
                               if (!decoded || decoded->image.width() != kWidth)
                                   throw std::runtime_error("DecodePictureFile failed");
                           },
                           {},
                           {}});
        methods.push_back({"QImageReader",
                           [&] {
                               QImageReader reader(qpath);
                               QImage image;
                               if (!reader.read(&image))
                                   throw std::runtime_error("QImageReader failed");
                           },
                           {},
                           {}});
        methods.push_back({"turbojpeg huge pages", [&] { TurboJpegBaseline(path, true); }, {}, {}});
        for (Method& m : methods)
            m.run();  // warm the file cache and the libraries
        for (int r = 0; r < rounds; ++r)
            for (std::size_t i = 0; i < methods.size(); ++i) {
                Method& m = methods[(i + std::size_t(r)) % methods.size()];
                double cpu = 0;
                m.ms.push_back(Milliseconds(m.run, &cpu));
                m.cpu.push_back(cpu);
            }

        std::printf(
            "24-megapixel JPEG (%d x %d, quality 90, 4:2:0), %d rounds\n", kWidth, kHeight, rounds);
        // Ratios to the plain baseline: of the medians of wall time, and of
        // thread CPU time (less disturbed by other work on a shared machine).
        const double base = Median(methods[0].ms);
        const double baseCpu = Median(methods[0].cpu);
        for (const Method& m : methods)
            std::printf("  %-22s wall median %7.1f ms (min %7.1f) ratio %.3f | cpu median %7.1f ms "
                        "ratio %.3f\n",
                        m.name,
                        Median(m.ms),
                        Min(m.ms),
                        Median(m.ms) / base,
                        Median(m.cpu),
                        Median(m.cpu) / baseCpu);

        // Quarter turn of the decoded picture against copying its bytes.
        const QImage picture = moravel::DecodePictureFile(qpath)->image;
        std::vector<double> copyMs, hugeCopyMs, turnMs;
        const std::size_t bytes = std::size_t(picture.sizeInBytes());
        for (int r = 0; r < rounds; ++r) {
            for (bool huge : {false, true}) {
                (huge ? hugeCopyMs : copyMs).push_back(Milliseconds([&] {
                    unsigned char* fresh = NewBuffer(bytes, huge);
                    std::memcpy(fresh, picture.constBits(), bytes);
                    volatile unsigned char sink = fresh[bytes / 2];
                    (void)sink;
                    std::free(fresh);
                }));
            }
            turnMs.push_back(Milliseconds([&] {
                const QImage turned = moravel::RotatePicture(picture, 90, Qt::black);
                if (turned.width() != kHeight)
                    throw std::runtime_error("RotatePicture failed");
            }));
        }
        std::printf("  %-22s wall median %7.1f ms; memcpy into a new buffer %.1f ms (ratio %.2f),"
                    " into a new huge-page buffer %.1f ms (ratio %.2f)\n",
                    "RotatePicture 90",
                    Median(turnMs),
                    Median(copyMs),
                    Median(turnMs) / Median(copyMs),
                    Median(hugeCopyMs),
                    Median(turnMs) / Median(hugeCopyMs));
        PaddedFileLoad(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_decode: %s\n", e.what());
        if (!path.empty())
            std::remove(path.c_str());
        return 1;
    }
    std::remove(path.c_str());
    return 0;
}
