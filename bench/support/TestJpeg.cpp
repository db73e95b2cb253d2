/*
 * Makes photograph-like JPEGs, decodes them with TurboJPEG as a reference, and times work.
 * Generated pixels are compressed in memory and written to a file, whose path the decoding
 * baseline then reads back. The timing wrapper takes a callable, and its results can be collected
 * for the median or minimum. A failed compression, write, open, read or decode is thrown as
 * std::runtime_error.
 */
#include "TestJpeg.h"

#include <turbojpeg.h>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace moravel::bench {

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

std::vector<unsigned char> PhotoLikeRgb(int width, int height, unsigned variant)
{
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3);
    // The seed depends on the variant alone, so equal sizes and variants repeat the same noise.
    unsigned seed = 2024 + variant;
    const double phase = variant * 1.3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so noise runs from -8 to 7; the low bits of such a
            // generator repeat quickly.
            const int noise = int(seed >> 28) - 8;
            const double sky = 0.5 + 0.5 * std::sin(x * 0.0021 + y * 0.0013 + phase);
            const int edge = ((x / 97 + y / 61) % 5 == 0) ? 60 : 0;
            unsigned char* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            // Clamp before narrowing: 200 + 60 + 7 = 267 would otherwise wrap to 11, a dark speck
            // in a bright area.
            p[0] = static_cast<unsigned char>(std::clamp(int(200 * sky) + edge + noise, 0, 255));
            p[1] = static_cast<unsigned char>(
                std::clamp(int(120 + 90 * std::cos(y * 0.003 + phase)) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(
                std::clamp(int(255 * (1 - sky)) - edge / 2 + noise, 0, 255));
        }
    }
    return rgb;
}

std::string WriteTestJpeg(const std::string& path, unsigned variant)
{
    const std::vector<unsigned char> rgb = PhotoLikeRgb(kWidth, kHeight, variant);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, TurboJPEG allocates the output itself, hence tjFree below.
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
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(jpeg, 1, size, f) == size;
    // fclose flushes buffered bytes, so a full disk may show up only here.
    if (f && std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
    tjFree(jpeg);
    tjDestroy(handle);
    if (!written)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string WriteTestJpeg()
{
    // The process id keeps concurrent runs apart; repeated calls in one process rewrite the same
    // file.
    return WriteTestJpeg("/tmp/moravel-bench-24mp-" + std::to_string(::getpid()) + ".jpg");
}

unsigned char* NewBuffer(std::size_t bytes, bool hugePages)
{
    if (!hugePages)
        return static_cast<unsigned char*>(std::malloc(bytes));
    const std::size_t page = std::size_t(2) << 20;
    // Rounds up to whole 2 MB pages, so the advice covers full pages: 3 MB becomes 4 MB.
    const std::size_t rounded = (bytes + page - 1) / page * page;
    void* p = std::aligned_alloc(page, rounded);
    if (p)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(p);
}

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
    // Widening the width first keeps the product out of int arithmetic.
    auto* pixels = NewBuffer(std::size_t(w) * h * 4, hugePages);
    if (tjDecompress2(
            handle, data.get(), length, pixels, w, w * 4, h, TJPF_BGRA, TJFLAG_LIMITSCANS) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    // The volatile read, halfway into the buffer, makes the decoded pixels count as used.
    volatile unsigned char sink = pixels[std::size_t(w) * h * 2];
    (void)sink;
    std::free(pixels);
    tjDestroy(handle);
}

double Milliseconds(const std::function<void()>& work, double* cpuMs)
{
    // CPU time covers the calling thread only; work done on other threads shows in wall time
    // alone.
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    work();
    if (cpuMs)
        *cpuMs = ThreadCpuMs() - cpuStart;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's order alone. An even count averages the middle two: 4,
// 1, 3, 2 gives 2.5. Needs at least one value.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Min(const std::vector<double>& v)
{
    // Dereferences the result directly, so the vector must not be empty.
    return *std::min_element(v.begin(), v.end());
}

}  // namespace moravel::bench
