// Runs every file of the real-camera corpus (tests/fixtures/exif/corpus)
// through the reader and compares the values the overlay shows with
// exiftool's output for the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "exif/ExifReader.h"

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Holds the reader against recorded exiftool output and against files under the wrong extension.
// The first test parses each file's side text into a map keyed by group and tag, picks one
// standard value per field and passes it with the reader's value to a single lambda. That lambda
// counts, consults the list of deliberate differences and gathers mismatches in one stream, so a
// run reports them together after the loop. The second test needs no side texts: it copies each
// file under eight extensions and checks only how the summary starts and ends.
fs::path CorpusDir()
{
    return fs::path(MORAVEL_FIXTURES_DIR) / "exif" / "corpus";
}

// exiftool -a -G1 -s -n output: "[Group]   Tag   : value".
using TExiftool = std::map<std::pair<std::string, std::string>, std::string>;

// A file that cannot be opened gives an empty map, since the first getline fails.
TExiftool ReadExiftool(const fs::path& p)
{
    TExiftool out;
    std::ifstream in(p, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '[')
            continue;
        const auto close = line.find(']');
        // The search takes the first " : " after the bracket, so a value may contain " : " itself.
        const auto colon = line.find(" : ", close);
        if (close == std::string::npos || colon == std::string::npos)
            continue;
        const std::string group = line.substr(1, close - 1);
        std::string tag = line.substr(close + 1, colon - close - 1);
        // Strips the column padding: "   Make    " becomes "Make".
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        // emplace keeps the first of several lines with the same group and tag; later duplicates
        // are dropped.
        out.emplace(std::make_pair(group, tag), line.substr(colon + 3));
    }
    return out;
}

// The value of a standard tag where the reader's walk would meet it last:
// the EXIF directory, then a sub-image directory, then IFD0.
std::string Standard(const TExiftool& et, const std::string& tag)
{
    // Group names must match exactly, so a thumbnail directory's value never stands in for a
    // missing one.
    for (const char* group : {"ExifIFD", "SubIFD", "IFD0"}) {
        const auto it = et.find({group, tag});
        if (it != et.end())
            return it->second;
    }
    // Empty means absent; callers then skip the field or try another tag.
    return {};
}

// Callers trim both sides, so a real name ending in a dot, such as "Scanner Co.", still matches.
std::string TrimStored(std::string s)
{
    // Stored texts keep trailing blanks and show padding zeros as "."; exiftool drops both.
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

// Reads the leading number and ignores what follows: "50 mm" gives 50. Text without a number gives
// NAN, which fails every tolerance comparison.
double Number(const std::string& s)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() ? NAN : v;
}

// "1/250" gives 0.004. A text without a slash or with a zero denominator gives NAN, so the
// exposure check fails.
double RationalText(const std::string& s)
{
    long long a = 0, b = 0;
    if (std::sscanf(s.c_str(), "%lld/%lld", &a, &b) == 2 && b != 0)
        return static_cast<double>(a) / static_cast<double>(b);
    return NAN;
}

std::string FirstToken(const std::string& s)
{
    const auto end = s.find_first_of(" ,");
    return s.substr(0, end);
}

// Where the reader's rules give another value than the standard one, on
// purpose. Key: file name and field.
const std::map<std::string, std::string>& KnownDifferences()
{
    // Keys have the form the check lambda builds, such as "a.jpg:iso".
    static const std::map<std::string, std::string> known = {
#include "CorpusDifferences.inc"
    };
    return known;
}

}  // namespace

TEST(ExifCorpus, AgreesWithExiftoolOnTheOverlayValues)
{
    const fs::path dir = CorpusDir();
    ASSERT_TRUE(fs::is_directory(dir)) << "corpus not found at " << dir;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // This also drops the side texts themselves, as they have no side text of their own.
        if (!e.is_regular_file() || !fs::exists(dir / (name + ".exiftool.txt")))
            continue;
        files.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the report stable between runs.
    std::sort(files.begin(), files.end());
    // Keeps a nearly empty corpus from passing.
    ASSERT_GT(files.size(), 100u);

    std::set<std::string> seenKnown;
    int compared = 0;
    std::ostringstream unexpected;
    for (const std::string& name : files) {
        const TExiftool et = ReadExiftool(dir / (name + ".exiftool.txt"));
        TMetadataFile file(255);
        const bool read = file.ReadMetadata((dir / name).string());
        const TExifReader* r = read && file.ExifFound() ? file.ExifReader() : nullptr;

        const auto check = [&](const std::string& field,
                               bool agree,
                               const std::string& ours,
                               const std::string& theirs) {
            ++compared;
            const std::string key = name + ":" + field;
            // A listed key returns before agree is looked at, so its mismatch is not reported; it
            // still adds to compared.
            if (KnownDifferences().count(key)) {
                seenKnown.insert(key);
                return;
            }
            if (!agree)
                unexpected << key << ": ours \"" << ours << "\", exiftool \"" << theirs << "\"\n";
        };

        const std::string make = Standard(et, "Make"), model = Standard(et, "Model");
        std::string date = Standard(et, "DateTimeOriginal");
        if (date.empty())
            date = Standard(et, "ModifyDate");
        // Without EXIF there are no fields to compare. One "read" entry stands for the file, and
        // only if exiftool found a make or a date.
        if (!r) {
            if (!make.empty() || !date.empty())
                check("read", false, "No EXIF data", make + " " + date);
            continue;
        }
        if (!make.empty())
            check("make", TrimStored(r->MakeText) == TrimStored(make), r->MakeText, make);
        if (!model.empty())
            check("model", TrimStored(r->ModelText) == TrimStored(model), r->ModelText, model);
        // "2021:05:04 10:20:30" has 19 characters. For a longer text, such as one with "+02:00"
        // appended, the reader's value may also be the first 20.
        if (!date.empty())
            check("date",
                  r->PhotoDate == date || r->PhotoDate == date.substr(0, 20),
                  r->PhotoDate,
                  date);

        const std::string exposure = Standard(et, "ExposureTime");
        if (!exposure.empty()) {
            const std::string ours = r->ValueByName("ExposureTime");
            const double a = RationalText(ours), b = Number(exposure);
            // The tolerance is absolute up to one second and relative above it: 1e-6 for 1/250,
            // 3e-5 for 30 seconds.
            check(
                "exposure", std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)), ours, exposure);
        }
        const std::string fnumber = Standard(et, "FNumber");
        if (!fnumber.empty()) {
            const std::string ours = r->ValueByName("FNumber");
            // The size test guards substr(1), which throws on an empty string.
            const double a = ours.size() > 1 ? Number(ours.substr(1)) : NAN;
            // Half a unit of the first decimal, plus a little for binary rounding: "F2.8" agrees
            // with 2.84 but not with 2.86.
            check("fnumber",
                  ours.starts_with("F") && std::fabs(a - Number(fnumber)) <= 0.0500001,
                  ours,
                  fnumber);
        }
        const std::string iso = Standard(et, "ISO");
        if (!iso.empty()) {
            const std::string ours = r->ValueByName("ISOSpeedRatings");
            // Several values may be separated differently: "200, 200" and "200 200" both reduce to
            // "200".
            check("iso", FirstToken(ours) == FirstToken(iso), ours, iso);
        }
        const std::string focal = Standard(et, "FocalLength");
        if (!focal.empty()) {
            const std::string ours = r->ValueByName("FocalLength");
            // Half a unit of the second decimal, so 4.25 agrees with 4.246.
            check("focal", std::fabs(Number(ours) - Number(focal)) <= 0.0050001, ours, focal);
        }
        std::string width = Standard(et, "ExifImageWidth"),
                    height = Standard(et, "ExifImageHeight");
        // Width and height fall back separately, so they may come from different tags.
        if (width.empty())
            width = Standard(et, "ImageWidth");
        if (height.empty())
            height = Standard(et, "ImageHeight");
        if (!width.empty())
            check("width",
                  std::to_string(r->PictureWidth) == FirstToken(width),
                  std::to_string(r->PictureWidth),
                  width);
        if (!height.empty())
            check("height",
                  std::to_string(r->PictureHeight) == FirstToken(height),
                  std::to_string(r->PictureHeight),
                  height);
        const std::string flash = Standard(et, "Flash");
        if (!flash.empty()) {
            // Only bit 0 is compared: 25 and 1 both count as fired, 16 does not.
            const bool fired = (static_cast<long long>(Number(flash)) & 1) != 0;
            check("flash", ((r->FlashCode & 1) != 0) == fired, std::to_string(r->FlashCode), flash);
        }
    }
    EXPECT_EQ(unexpected.str(), "")
        << "values that differ from exiftool and are not listed as deliberate";
    // A listed key that no comparison reached fails here, for instance after its file left the
    // corpus.
    for (const auto& [key, why] : KnownDifferences())
        EXPECT_TRUE(seenKnown.count(key)) << "listed difference no longer met: " << key;
    // Guards against side texts that parse to almost nothing, which would leave no mismatch to
    // report.
    EXPECT_GT(compared, 800);
    std::printf("compared %d values of %zu files with exiftool; %zu listed differences\n",
                compared,
                files.size(),
                KnownDifferences().size());
}

// Every corpus file, read as a JPEG, as a TIFF-family file and as each
// container kind, must neither crash nor hang the reader and must give a
// summary when it reports EXIF.
TEST(ExifCorpus, EveryFileReadsSafelyUnderEitherExtension)
{
    const fs::path dir = CorpusDir();
    ASSERT_TRUE(fs::is_directory(dir)) << "corpus not found at " << dir;
    // The clock count keeps separate runs from sharing a folder.
    const fs::path tmp =
        fs::temp_directory_path() /
        ("moravel-exif-corpus-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(tmp);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Files without a side text take part here, unlike in the comparison above.
        if (!e.is_regular_file() || name.ends_with(".txt") || name.ends_with(".tsv") ||
            name.ends_with(".md"))
            continue;
        ++files;
        for (const char* ext : {".jpg", ".tif", ".heic", ".webp", ".png", ".jxl", ".raf", ".cr3"}) {
            const fs::path copy = tmp / ("file" + std::string(ext));
            // The same eight names serve every corpus file; without overwriting, the second file's
            // copy would throw.
            fs::copy_file(e.path(), copy, fs::copy_options::overwrite_existing);
            TMetadataFile file(255);
            const bool read = file.ReadMetadata(copy.string());
            // A refused file is a valid outcome; only a read that reports EXIF must give a
            // summary.
            if (read && file.ExifFound()) {
                const std::string summary = file.ExifReader()->OverlaySummary();
                EXPECT_TRUE(summary.starts_with("File Name: file")) << name << ext;
                // Flash is the last field, so this ending shows that the summary was built to its
                // end.
                EXPECT_TRUE(summary.ends_with("Flash: No") || summary.ends_with("Flash: Yes"))
                    << name << ext;
            }
        }
    }
    fs::remove_all(tmp);
    EXPECT_GT(files, 150);
}
