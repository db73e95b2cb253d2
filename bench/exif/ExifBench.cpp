// exif_bench [DIR]: per-file cost of what the overlay does for each picture
// (ReadMetadata, ExifFound, OverlaySummary) over every JPEG and TIFF-family
// file of DIR (default: tests/fixtures/exif/corpus), against three baselines timed in
// the same run, round by round in turn so that a busy machine hurts all alike:
//   floor    open the file and read its first 64 KiB
//   libexif  exif_data_new_from_file and the nine overlay values as text
//   exiv2    ImageFactory::open, readMetadata and the nine values as text
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <libexif/exif-data.h>

#include "exif/ExifReader.h"

namespace fs = std::filesystem;

namespace {

// Every method adds the bytes or characters it produced, in the warm-up, the rounds and the
// single-file runs alike, so the total varies with the number of rounds.
std::size_t gSink = 0;  // printed at the end, so no work is optimised away

// The lower bound for a reader that has to open the file; nothing is parsed. A file that can't be
// opened adds nothing.
void Floor(const std::string& path)
{
    // Static, so no call pays for allocating the buffer and the figure stays that of the file
    // access.
    static char buf[65536];
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        gSink += std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
    }
}

// Builds a new TMetadataFile per call, so its construction and destruction are part of the
// measured time. ExifFound is asked only once ReadMetadata has succeeded; a file that fails either
// test still counts in the average.
void Moravel(const std::string& path)
{
    moravel::TMetadataFile file(255);
    if (file.ReadMetadata(path) && file.ExifFound())
        gSink += file.ExifReader()->OverlaySummary().size();
}

void LibExif(const std::string& path)
{
    ExifData* d = exif_data_new_from_file(path.c_str());
    if (!d)
        return;
    // The first member of each pair is also the index into d->ifd below, so a tag must be listed
    // with the directory that holds it.
    static const std::pair<ExifIfd, ExifTag> tags[] = {
        {EXIF_IFD_0, EXIF_TAG_MAKE},
        {EXIF_IFD_0, EXIF_TAG_MODEL},
        {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
        {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME},
        {EXIF_IFD_EXIF, EXIF_TAG_FNUMBER},
        {EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS},
        {EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH},
        {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION},
        {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION},
        {EXIF_IFD_EXIF, EXIF_TAG_FLASH},
    };
    // exif_entry_get_value writes into this buffer, cutting longer text to 255 characters and the
    // terminator, and returns it.
    char buf[256];
    // A tag the file lacks yields a null entry and is skipped.
    for (const auto& [ifd, tag] : tags)
        if (ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag))
            gSink += std::strlen(exif_entry_get_value(e, buf, sizeof buf));
    // The entries belong to d, so it is released only after the last value has been turned into
    // text.
    exif_data_unref(d);
}

void LibExiv2(const std::string& path)
{
    static const char* keys[] = {"Exif.Image.Make",
                                 "Exif.Image.Model",
                                 "Exif.Photo.DateTimeOriginal",
                                 "Exif.Photo.ExposureTime",
                                 "Exif.Photo.FNumber",
                                 "Exif.Photo.ISOSpeedRatings",
                                 "Exif.Photo.FocalLength",
                                 "Exif.Photo.PixelXDimension",
                                 "Exif.Photo.PixelYDimension",
                                 "Exif.Photo.Flash"};
    // Exiv2 reports unreadable or unknown files by throwing. Catching here lets the run go on,
    // with the time up to the throw counted.
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        // A reference into image, which must stay alive while the keys are looked up.
        const Exiv2::ExifData& data = image->exifData();
        for (const char* key : keys) {
            const auto it = data.findKey(Exiv2::ExifKey(key));
            if (it != data.end())
                gSink += it->toString().size();
        }
    } catch (const std::exception&) {
    }
}

struct TMethod {
    const char* Name;
    std::function<void(const std::string&)> Run;
};

}  // namespace

int main(int argc, char** argv)
{
    // An empty first argument selects the default corpus, which allows a round count to be given
    // without a directory.
    const fs::path dir = argc > 1 && *argv[1] ? fs::path(argv[1])
                                              : fs::path(MORAVEL_SOURCE_DIR) / "tests" /
                                                    "fixtures" / "exif" / "corpus";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Lower-cased before comparing, so that .JPG is accepted like .jpg.
        std::string ext = e.path().extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.is_regular_file() &&
            (ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff" || ext == ".nef"))
            files.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting makes each run visit the files in the same order.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "exif_bench: no JPEG or TIFF files in %s\n", dir.string().c_str());
        return 2;
    }
    // Otherwise Exiv2's warnings about odd files would be printed within the timed calls.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);

    // The order matters: the ratios at the end take floor, moravel, libexif and libexiv2 from
    // positions 0 to 3.
    std::vector<TMethod> methods = {{"floor (open + read 64 KiB)", Floor},
                                    {"moravel ReadMetadata+OverlaySummary", Moravel},
                                    {"libexif (open, parse, 9 values)", LibExif},
                                    {"libexiv2 (open, readMetadata, 9 values)", LibExiv2}};
    // Warm the page cache and every library once.
    for (auto& m : methods)
        for (const auto& f : files)
            m.Run(f);

    using clock = std::chrono::steady_clock;
    // Rounds over every file, over the JPEG files only and over the TIFF-family
    // files only; in each round the four methods run one after the other.
    std::vector<std::string> jpegs, tiffs;
    for (const auto& f : files) {
        std::string ext = fs::path(f).extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        (ext.starts_with(".jp") ? jpegs : tiffs).push_back(f);
    }
    // Files points at vectors local to main, which outlive the groups and are not changed once the
    // groups exist.
    struct TGroup {
        const char* Name;
        const std::vector<std::string>* Files;
        std::vector<std::vector<double>> Micros;  // [method][round]
    };
    std::vector<TGroup> groups = {
        {"all files", &files, {}}, {"JPEG files", &jpegs, {}}, {"TIFF-family files", &tiffs, {}}};
    for (auto& g : groups) {
        g.Micros.resize(methods.size());
        for (int r = 0; r < rounds; ++r)
            for (std::size_t m = 0; m < methods.size(); ++m) {
                // One sample spans a pass over the whole group, so clock overhead is spread over
                // its files.
                const auto start = clock::now();
                for (const auto& f : *g.Files)
                    methods[m].Run(f);
                const double us =
                    std::chrono::duration<double, std::micro>(clock::now() - start).count();
                // A pass of 6000 us over 40 files is stored as 150. The minimum of 1 keeps an
                // empty group from dividing by zero.
                g.Micros[m].push_back(
                    us / static_cast<double>(std::max<std::size_t>(1, g.Files->size())));
            }
    }

    // Each file alone for the reader (best of three), to name the slowest.
    std::vector<std::pair<double, std::string>> single;
    for (const auto& f : files) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            const auto start = clock::now();
            Moravel(f);
            best = std::min(
                best, std::chrono::duration<double, std::micro>(clock::now() - start).count());
        }
        // The time comes first because pairs compare by their first member.
        single.emplace_back(best, fs::path(f).filename().string());
    }
    // Sorting through reverse iterators puts the slowest file first.
    std::sort(single.rbegin(), single.rend());

    for (auto& g : groups) {
        std::printf(
            "%s: %zu, %d rounds, median microseconds per file\n", g.Name, g.Files->size(), rounds);
        std::vector<double> medians;
        for (auto& v : g.Micros) {
            // Sorted in place, since the table below also reads the minimum from the front and the
            // maximum from the back.
            std::sort(v.begin(), v.end());
            // With 15 rounds this is element 7, the middle one; with an even count, the upper of
            // the two middle ones.
            medians.push_back(v[v.size() / 2]);
        }
        const double ours = medians[1];
        for (std::size_t i = 0; i < methods.size(); ++i)
            std::printf("  %-42s %9.2f us/file   (min %.2f, max %.2f)\n",
                        methods[i].Name,
                        medians[i],
                        g.Micros[i].front(),
                        g.Micros[i].back());
        // Medians of 20, 50, 150 and 400 print 2.50, 3.00 and 8.00: the first ratio is moravel's
        // cost over the floor, the others how many times longer the libraries take.
        std::printf(
            "  moravel / floor = %.2f   libexif / moravel = %.2f   libexiv2 / moravel = %.2f\n\n",
            ours / medians[0],
            medians[2] / ours,
            medians[3] / ours);
    }
    std::printf("slowest files for moravel, each alone:\n");
    for (std::size_t i = 0; i < single.size() && i < 5; ++i)
        std::printf("  %9.1f us  %s\n", single[i].first, single[i].second.c_str());
    std::printf("(checksum %zu)\n", gSink);
    return 0;
}
