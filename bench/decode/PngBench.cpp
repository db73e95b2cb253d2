// Decode timing of PNG files (by default the 3840 x 2160 ones that
// bench/view/screen_final.sh --picture png8 / png16 makes):
//   baseline  read the file, libpng's simplified API into a new 32-bit
//             buffer (BGRA, 16 bits cut to 8), as a plain viewer does
//   ours      DecodePictureFile (the viewer's load, from the mapped file)
//   qt        QImageReader::read on the same file and the cut to 32 bits
// The three take turns within each round; medians (minimum) of the rounds.
// Usage: bench_png [rounds] [FILE.png...]
#include "TestJpeg.h"
#include "imaging/PictureCodecs.h"

#include <QImageReader>
#include <QString>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using moravel::bench::Median;
using moravel::bench::Milliseconds;
using moravel::bench::Min;

std::vector<unsigned char> ReadWhole(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

void LibpngBaseline(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadWhole(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw std::runtime_error("libpng cannot read " + path);
    image.format = PNG_FORMAT_BGRA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw std::runtime_error("libpng cannot decode " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i)
        files.emplace_back(argv[i]);
    if (files.empty())
        files = {"/tmp/moravel-screenbench-24mp-v2/png8/p0.png",
                 "/tmp/moravel-screenbench-24mp-v2/png16/p0.png"};
    for (const std::string& file : files) {
        const QString path = QString::fromStdString(file);
        std::vector<double> baseline, ours, qt;
        for (int r = 0; r < rounds; ++r) {
            baseline.push_back(Milliseconds([&] { LibpngBaseline(file); }));
            ours.push_back(Milliseconds([&] {
                if (!moravel::DecodePictureFile(path))
                    throw std::runtime_error("DecodePictureFile failed on " + file);
            }));
            qt.push_back(Milliseconds([&] {
                QImageReader reader(path);
                reader.setAllocationLimit(0);  // as large as the files given
                QImage image = reader.read();
                if (image.isNull())
                    throw std::runtime_error("Qt cannot read " + file);
                moravel::ToDisplayFormat(image);
            }));
        }
        const double base = Median(baseline);
        std::printf("%s, %d rounds, ms: median (min)\n", file.c_str(), rounds);
        std::printf("  libpng into a new buffer (baseline) %7.1f (%6.1f)\n", base, Min(baseline));
        std::printf("  DecodePictureFile                   %7.1f (%6.1f) ratio %.2f\n",
                    Median(ours),
                    Min(ours),
                    Median(ours) / base);
        std::printf("  Qt's reader and the cut to 32 bits  %7.1f (%6.1f) ratio %.2f\n",
                    Median(qt),
                    Min(qt),
                    Median(qt) / base);
    }
    return 0;
}
