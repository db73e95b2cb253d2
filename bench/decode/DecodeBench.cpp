// Decode timing of a 24-megapixel JPEG made at run time in /tmp:
//   baseline  read the file, TurboJPEG into a new 32-bit buffer (BGRA)
//   ours      DecodePictureFile (the viewer's load)
//   qt        QImageReader::read on the same file
// and a quarter turn of the decoded picture against a memcpy of it; then a
// small JPEG padded to 1.9 GB, whose load must not cost a read of the file.
// The methods take turns within each round so machine load hits them alike;
// the median of the rounds is reported. Usage: bench_decode [rounds]
#include "TestJpeg.h"
#include "imaging/PictureCodecs.h"
#include "imaging/PictureRotate.h"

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

using moravel::bench::kHeight;
using moravel::bench::kWidth;
using moravel::bench::Median;
using moravel::bench::Milliseconds;
using moravel::bench::Min;
using moravel::bench::NewBuffer;
using moravel::bench::TurboJpegBaseline;
using moravel::bench::WriteTestJpeg;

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
