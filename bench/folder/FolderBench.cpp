// Reads a generated folder of many files into the picture list and compares
// it with a bare opendir/readdir pass over the same folder in the same run
// (and, for reference, with QDir::entryList doing the same filtering).
//
//   bench_folder [--files N] [--runs R] [--dir PATH] [--keep]
//   bench_folder --tree [--files N] [--folders F] [--runs R] [--dir PATH] [--keep]
//
// The folder is created under /tmp (or PATH) and removed afterwards unless
// --keep is given. 10 % of the names match the default patterns; names mix
// upper and lower case and one in eight carries non-ASCII letters.
//
// --tree spreads the files over F folders (1,000 unless given, the root
// among them) nested three levels below the root, ten to a folder, and times the list with
// "Include Subfolders" on: PointListAt on a picture of the root, then
// MergeWalk(true), which waits for the worker that reads the folders below.
// The baseline is the same depth-first walk with openat and fdopendir that
// only reads every entry (no patterns, no sorting).
#include "core/PictureList.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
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

// CPU time of this process (user + system, every thread), steadier than
// wall time when other jobs share the machine.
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

// A word, one in eight non-ASCII, with about a quarter of its ASCII letters
// made upper case.
std::string Word(TGen& gen)
{
    static const char* const kWords[] = {
        "holiday", "IMG", "Dsc", "beach", "Family", "sunset", "Winter", "party"};
    static const char* const kForeign[] = {
        "Été", "Übersicht", "Жизнь", "日本", "Øresund", "ça", "Ärger", "Ñandú"};
    std::string name = gen.Next(8) == 0 ? kForeign[gen.Next(8)] : kWords[gen.Next(8)];
    for (char& c : name) {
        if (c >= 'a' && c <= 'z' && gen.Next(4) == 0)
            c = static_cast<char>(c - 32);
    }
    return name;
}

// The name of file `i`: every tenth one has a picture extension.
std::string FileName(TGen& gen, int i)
{
    static const char* const kPictures[] = {
        ".jpg", ".JPG", ".Jpg", ".tif", ".TIF", ".bmp", ".gif", ".GIF"};
    static const char* const kOthers[] = {
        ".png", ".txt", ".nef", ".jpeg", ".JPG.xmp", ".raw", ".mp4", ".tiff", ".PNG", ".thm"};
    std::string name = Word(gen) + '_' + std::to_string(i);
    name += i % 10 == 0 ? kPictures[gen.Next(8)] : kOthers[gen.Next(10)];
    return name;
}

void CreateEmptyFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

void MakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

struct TFolder {
    std::string path;
    std::vector<std::string> names;
    int matching = 0;
};

TFolder Generate(const std::string& path, int count)
{
    TFolder f;
    f.path = path;
    MakeFolder(path);
    TGen gen;
    f.names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = FileName(gen, i);
        CreateEmptyFile(path + '/' + name);
        f.names.push_back(name);
        f.matching += i % 10 == 0;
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

// ---------------------------------------------------------------------------
// A tree of folders

struct TTree {
    std::string root;
    std::vector<std::string> folders;  // relative to the root, parents first; [0] is the root
    std::vector<std::string> files;    // relative to the root
    std::string firstRootPicture;      // a matching name in the root itself
    int matching = 0;
};

// Folder k > 0 lies in folder (k - 1) / 10: the root holds folders 1 to 10,
// each of those ten more, and so on: three levels below the root for 1,000. The files
// are dealt out evenly, so every folder, the root too, holds a tenth of
// pictures.
TTree GenerateTree(const std::string& root, int fileCount, int folderCount)
{
    TTree t;
    t.root = root;
    MakeFolder(root);
    TGen gen;
    t.folders.reserve(static_cast<std::size_t>(folderCount));
    t.folders.emplace_back();
    for (int k = 1; k < folderCount; ++k) {
        const std::string& parent = t.folders[static_cast<std::size_t>((k - 1) / 10)];
        const std::string name = Word(gen) + "_dir" + std::to_string(k);
        t.folders.push_back(parent.empty() ? name : parent + '/' + name);
        MakeFolder(root + '/' + t.folders.back());
    }
    t.files.reserve(static_cast<std::size_t>(fileCount));
    for (int i = 0; i < fileCount; ++i) {
        const std::string& folder = t.folders[static_cast<std::size_t>(i % folderCount)];
        const std::string name = FileName(gen, i);
        const std::string rel = folder.empty() ? name : folder + '/' + name;
        CreateEmptyFile(root + '/' + rel);
        t.files.push_back(rel);
        if (i % 10 == 0) {
            ++t.matching;
            if (folder.empty() && t.firstRootPicture.empty())
                t.firstRootPicture = name;
        }
    }
    return t;
}

void RemoveTree(const TTree& t)
{
    for (const std::string& f : t.files)
        ::unlink((t.root + '/' + f).c_str());
    for (std::size_t k = t.folders.size(); k-- > 1;)
        ::rmdir((t.root + '/' + t.folders[k]).c_str());
    ::rmdir(t.root.c_str());
}

// The tree's baseline: the entries of `fd`'s folder and of every folder
// below it, depth first, each folder read to its end before the ones below
// it are opened (with openat from it, kept open meanwhile). Takes `fd`.
int BareWalk(int fd)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int n = 0;
    std::vector<std::string> below;
    while (const dirent* e = ::readdir(dir)) {
        ++n;
        if (e->d_name[0] == '.')
            continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            folder = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder)
            below.emplace_back(e->d_name);
    }
    for (const std::string& name : below) {
        const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0)
            n += BareWalk(sub);
    }
    ::closedir(dir);
    return n;
}

int BareWalk(const std::string& root)
{
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -1 : BareWalk(fd);
}

int RunTree(const std::string& path, int files, int folders, int runs, bool keep)
{
    auto t0 = Clock::now();
    const TTree tree = GenerateTree(path, files, folders);
    std::printf("tree %s: %d files in %d folders, %d matching, created in %.0f ms\n",
                path.c_str(),
                files,
                folders,
                tree.matching,
                Ms(Clock::now() - t0));
    if (tree.firstRootPicture.empty()) {
        std::printf("FAILED: no picture in the root (give more files)\n");
        RemoveTree(tree);
        return 1;
    }
    const std::string empty = path + "-empty";
    MakeFolder(empty);
    // Every entry the bare walk reads: the files, the folders below the
    // root, and "." and ".." of each folder.
    const int entries = files + (folders - 1) + 2 * folders;

    const QString opened = QFile::decodeName((path + '/' + tree.firstRootPicture).c_str());
    const QString other = QFile::decodeName(empty.c_str());
    moravel::TPictureList list;
    list.SetSubfolders(true);
    int failures = 0;

    // Warm the caches once before timing.
    BareWalk(path);
    list.PointListAt(opened);
    list.MergeWalk(true);
    list.PointListAt(other);
    list.MergeWalk(true);

    std::vector<double> bare, point, whole, bareCpu, wholeCpu;
    for (int r = 0; r < runs; ++r) {
        // Alternate the order so neither side always runs on a warmer cache.
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                const double c0 = CpuMs();
                t0 = Clock::now();
                const int n = BareWalk(path);
                bare.push_back(Ms(Clock::now() - t0));
                bareCpu.push_back(CpuMs() - c0);
                failures += n != entries;
            } else {
                const double c0 = CpuMs();
                t0 = Clock::now();
                list.PointListAt(opened);
                point.push_back(Ms(Clock::now() - t0));
                // The opened picture is there and selected before the walk.
                failures += list.SelectedIndex() < 0;
                list.MergeWalk(true);
                const int count = list.PictureCount();
                whole.push_back(Ms(Clock::now() - t0));
                wholeCpu.push_back(CpuMs() - c0);
                failures += count != tree.matching;
                failures += list.SelectedPath() != opened;
                // So the next PointListAt reads again; the empty folder's
                // own walk is waited for outside the timing.
                list.PointListAt(other);
                list.MergeWalk(true);
            }
        }
    }

    const double b = Median(bare), p = Median(point), w = Median(whole);
    const double bc = Median(bareCpu), wc = Median(wholeCpu);
    std::printf("wall time (median of %d):\n", runs);
    std::printf("bare recursive readdir              %8.2f ms\n", b);
    std::printf("picture list, subfolders (whole)    %8.2f ms  ratio %.2fx\n", w, w / b);
    std::printf("  of which until PointListAt returns %7.2f ms  (%.1f %% of the whole)\n",
                p,
                100.0 * p / w);
    std::printf("cpu time (every thread):\n");
    std::printf("bare recursive readdir              %8.2f ms\n", bc);
    std::printf("picture list, subfolders (whole)    %8.2f ms  ratio %.2fx\n", wc, wc / bc);

    ::rmdir(empty.c_str());
    if (!keep)
        RemoveTree(tree);
    if (failures) {
        std::printf("FAILED: %d wrong counts or selections\n", failures);
        return 1;
    }
    return 0;
}

int RunFlat(const std::string& path, int files, int runs, bool keep)
{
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

}  // namespace

int main(int argc, char** argv)
{
    int files = 100000;
    int folders = 1000;
    int runs = 21;
    bool keep = false;
    bool tree = false;
    std::string path = "/tmp/moravel-folder-bench-" + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max(10, std::atoi(argv[++i]));
        else if (a == "--folders" && i + 1 < argc)
            folders = std::max(1, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--keep")
            keep = true;
        else if (a == "--tree")
            tree = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--tree [--folders F]] [--files N] [--runs R] [--dir PATH] "
                         "[--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    return tree ? RunTree(path, files, folders, runs, keep) : RunFlat(path, files, runs, keep);
}
