// Reads a generated folder of many files into the picture list and compares
// it with a bare opendir/readdir pass over the same folder in the same run
// (and, for reference, with QDir::entryList doing the same filtering).
//
//   bench_folder [--files N] [--runs R] [--dir PATH] [--keep]
//
// The folder is created under /tmp (or PATH) and removed afterwards unless
// --keep is given. 10 % of the names match the default patterns; names mix
// upper and lower case and one in eight carries non-ASCII letters.
#include "core/PictureList.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this process (user + system), steadier than wall time when
// other jobs share the machine.
double CpuMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Fixed generator so that every run builds the same folder.
struct TGen {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next(std::uint32_t n)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>((state >> 33) % n);
    }
};

struct TFolder {
    std::string path;
    std::vector<std::string> names;
    int matching = 0;
};

TFolder Generate(const std::string& path, int count)
{
    static const char* const kPictures[] = {
        ".jpg", ".JPG", ".Jpg", ".tif", ".TIF", ".bmp", ".gif", ".GIF"};
    static const char* const kOthers[] = {
        ".png", ".txt", ".nef", ".jpeg", ".JPG.xmp", ".raw", ".mp4", ".tiff", ".PNG", ".thm"};
    static const char* const kWords[] = {
        "holiday", "IMG", "Dsc", "beach", "Family", "sunset", "Winter", "party"};
    static const char* const kForeign[] = {
        "Été", "Übersicht", "Жизнь", "日本", "Øresund", "ça", "Ärger", "Ñandú"};
    TFolder f;
    f.path = path;
    ::mkdir(path.c_str(), 0755);
    TGen gen;
    f.names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string name = gen.Next(8) == 0 ? kForeign[gen.Next(8)] : kWords[gen.Next(8)];
        for (char& c : name) {
            if (c >= 'a' && c <= 'z' && gen.Next(4) == 0)
                c = static_cast<char>(c - 32);
        }
        name += '_' + std::to_string(i);
        const bool picture = i % 10 == 0;
        name += picture ? kPictures[gen.Next(8)] : kOthers[gen.Next(10)];
        const std::string full = path + '/' + name;
        const int fd = ::open(full.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(full.c_str());
            std::exit(1);
        }
        ::close(fd);
        f.names.push_back(name);
        f.matching += picture;
    }
    return f;
}

void Remove(const TFolder& f)
{
    for (const std::string& n : f.names)
        ::unlink((f.path + '/' + n).c_str());
    ::rmdir(f.path.c_str());
}

// The baseline: every entry of the folder read once, nothing else done.
int BareReaddir(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return -1;
    int n = 0;
    while (::readdir(dir))
        ++n;
    ::closedir(dir);
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 100000;
    int runs = 21;
    bool keep = false;
    std::string path = "/tmp/moravel-folder-bench-" + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max(10, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(
                stderr, "usage: %s [--files N] [--runs R] [--dir PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }

    auto t0 = Clock::now();
    const TFolder folder = Generate(path, files);
    std::printf("folder %s: %d files, %d matching, created in %.0f ms\n",
                path.c_str(),
                files,
                folder.matching,
                Ms(Clock::now() - t0));
    const std::string empty = path + "-empty";
    ::mkdir(empty.c_str(), 0755);

    const QString big = QFile::decodeName(path.c_str());
    const QString other = QFile::decodeName(empty.c_str());
    moravel::TPictureList list;
    int failures = 0;

    // Warm the caches once before timing.
    BareReaddir(path);
    list.PointListAt(big);
    list.PointListAt(other);

    std::vector<double> bare, read, qdir, bareCpu, readCpu;
    for (int r = 0; r < runs; ++r) {
        // Alternate the order so neither side always runs on a warmer cache.
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                const double c0 = CpuMs();
                t0 = Clock::now();
                const int n = BareReaddir(path);
                bare.push_back(Ms(Clock::now() - t0));
                bareCpu.push_back(CpuMs() - c0);
                failures += n != files + 2;
            } else {
                const double c0 = CpuMs();
                t0 = Clock::now();
                list.PointListAt(big);
                const int count = list.PictureCount();
                read.push_back(Ms(Clock::now() - t0));
                readCpu.push_back(CpuMs() - c0);
                failures += count != folder.matching;
                list.PointListAt(other);  // so the next PointListAt reads again
            }
        }
        if (r % 4 == 0) {
            t0 = Clock::now();
            const QStringList l = QDir(big,
                                       "*.jpg;*.tif;*.bmp;*.gif",
                                       QDir::Name | QDir::IgnoreCase | QDir::LocaleAware,
                                       QDir::Files)
                                      .entryList();
            qdir.push_back(Ms(Clock::now() - t0));
            failures += l.size() != folder.matching;
        }
    }

    // Pointing at one file of the big folder, and at a file outside the
    // patterns (which reads the folder again with that one name).
    t0 = Clock::now();
    list.PointListAt(
        big + "/" +
        QString::fromStdString(folder.names[static_cast<std::size_t>(files / 2 / 10 * 10)]));
    const double pointFile = Ms(Clock::now() - t0);
    failures += list.SelectedIndex() < 0;
    t0 = Clock::now();
    list.PointListAt(big + "/" + QString::fromStdString(folder.names[1]));
    const double collapse = Ms(Clock::now() - t0);
    failures += list.PictureCount() != 1;

    const double b = Median(bare), l = Median(read), q = Median(qdir);
    const double bc = Median(bareCpu), lc = Median(readCpu);
    std::printf("wall time:\n");
    std::printf("bare readdir            %8.2f ms (median of %zu)\n", b, bare.size());
    std::printf(
        "TPictureList read       %8.2f ms (median of %zu)  ratio %.2fx\n", l, read.size(), l / b);
    std::printf(
        "QDir::entryList         %8.2f ms (median of %zu)  ratio %.2fx\n", q, qdir.size(), q / b);
    std::printf("cpu time:\n");
    std::printf("bare readdir            %8.2f ms\n", bc);
    std::printf("TPictureList read       %8.2f ms                 ratio %.2fx\n", lc, lc / bc);
    std::printf("PointListAt(file), new folder       %8.2f ms\n", pointFile);
    std::printf("PointListAt(file outside patterns)  %8.2f ms\n", collapse);

    ::rmdir(empty.c_str());
    if (!keep)
        Remove(folder);
    if (failures) {
        std::printf("FAILED: %d wrong counts\n", failures);
        return 1;
    }
    return 0;
}
