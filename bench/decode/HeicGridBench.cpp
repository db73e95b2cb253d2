// A phone's HEIC, a grid of 512 x 512 HEVC tiles, through moravel-decode:
// 48 megapixels (8000 x 6000, 192 tiles) and 12 (4032 x 3024, 48 tiles, an
// iPhone's size), made at run time in /tmp from a photograph-like picture by
// tests/fixtures/pictures/make_grid_heic.py (heif-enc per tile, 4:2:0), each
// loaded
//   threads     DecodePictureFile as the viewer loads it: the helper decodes
//               the tiles on a thread per CPU it may use, at most eight
//   one thread  the same with this thread, and so the helper it starts, held
//               to one of those CPUs, where the helper uses one thread
//   heif-convert  libheif's own program (its default of four tile threads),
//               writing the picture's planes as they are (.y4m)
// on the CPUs the benchmark was started on (taskset -c 0-3 for four). The
// three take turns within each round so machine load hits them alike; the
// median of the rounds is given with the CPU time of all the process's
// threads, and the ratios to the threads' time.
// Usage: bench_heic_grid [rounds [quality [48|12]]] (quality 50 by default:
// about the bytes a phone spends per pixel)
#include "TestJpeg.h"
#include "imaging/PictureCodecs.h"

#include <QImage>
#include <QString>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void Run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

struct TTestFile {
    std::string name;
    int width = 0;
    int height = 0;
    std::string path;
};

TTestFile WriteGridHeic(const std::string& name, int width, int height, int quality)
{
    const std::string base = "/tmp/moravel-bench-grid-" + std::to_string(::getpid()) + "-" + name;
    const std::string ppm = base + ".ppm";
    const std::string heic = base + ".heic";
    std::printf("writing %s (%d x %d, quality %d)...\n", heic.c_str(), width, height, quality);
    const std::vector<unsigned char> rgb = moravel::bench::PhotoLikeRgb(width, height);
    FILE* f = std::fopen(ppm.c_str(), "wb");
    const bool written = f && std::fprintf(f, "P6 %d %d 255\n", width, height) > 0 &&
                         std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    if (!f || std::fclose(f) != 0 || !written)
        throw std::runtime_error("cannot write " + ppm);
    // Debian's Python, where python3-pil is.
    Run("/usr/bin/python3 " + std::string(MORAVEL_SOURCE_DIR) +
        "/tests/fixtures/pictures/make_grid_heic.py --quality " + std::to_string(quality) + " " +
        ppm + " " + heic);
    std::remove(ppm.c_str());
    return {name, width, height, heic};
}

// CPU time, user and system, of the children reaped so far.
double ChildrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

struct TTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
};

void Measure(const std::function<void()>& load, TTimes& times)
{
    const double cpu = ChildrenCpuMs();
    const auto start = Clock::now();
    load();
    times.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    times.cpu.push_back(ChildrenCpuMs() - cpu);
}

QImage LoadWithHelper(const TTestFile& file)
{
    auto decoded = moravel::DecodePictureFile(QString::fromStdString(file.path));
    if (!decoded || decoded->image.size() != QSize(file.width, file.height))
        throw std::runtime_error("the helper does not decode " + file.path);
    return std::move(decoded->image);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int quality = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 50;
    const std::string only = argc > 3 ? argv[3] : "";

    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        throw std::runtime_error("sched_getaffinity");
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    std::printf("%d of the machine's %ld CPUs\n", CPU_COUNT(&all), ::sysconf(_SC_NPROCESSORS_ONLN));

    std::vector<TTestFile> files;
    if (only.empty() || only == "48")
        files.push_back(WriteGridHeic("48mp", 8000, 6000, quality));
    if (only.empty() || only == "12")
        files.push_back(WriteGridHeic("12mp", 4032, 3024, quality));

    int status = 0;
    const std::string y4m = "/tmp/moravel-bench-grid-" + std::to_string(::getpid()) + ".y4m";
    for (const TTestFile& file : files) {
        struct stat info {};
        ::stat(file.path.c_str(), &info);
        TTimes threads;
        TTimes single;
        TTimes reference;
        for (int r = 0; r < rounds; ++r) {
            QImage a;
            QImage b;
            const std::function<void()> loads[3] = {
                [&] { a = LoadWithHelper(file); },
                [&] {
                    if (::sched_setaffinity(0, sizeof one, &one) != 0)
                        throw std::runtime_error("sched_setaffinity");
                    b = LoadWithHelper(file);
                    ::sched_setaffinity(0, sizeof all, &all);
                },
                [&] { Run("heif-convert " + file.path + " " + y4m); },
            };
            TTimes* times[3] = {&threads, &single, &reference};
            for (int k = 0; k < 3; ++k) {
                const int which = (r + k) % 3;
                Measure(loads[which], *times[which]);
            }
            if (a != b) {
                std::printf("%s: the threads' picture differs from one thread's\n",
                            file.name.c_str());
                status = 1;
            }
        }
        std::remove(y4m.c_str());
        const double base = Median(threads.wall);
        std::printf("%s  %d x %d, %.1f MB (%.2f bits a pixel), %d rounds\n",
                    file.name.c_str(),
                    file.width,
                    file.height,
                    double(info.st_size) / 1e6,
                    double(info.st_size) * 8 / (double(file.width) * file.height),
                    rounds);
        const struct {
            const char* what;
            const TTimes& times;
        } lines[] = {{"threads", threads}, {"one thread", single}, {"heif-convert", reference}};
        for (const auto& line : lines)
            std::printf("  %-13s %8.1f ms   CPU %8.1f ms   ratio %.2f\n",
                        line.what,
                        Median(line.times.wall),
                        Median(line.times.cpu),
                        Median(line.times.wall) / base);
    }
    for (const TTestFile& file : files)
        std::remove(file.path.c_str());
    return status;
}
