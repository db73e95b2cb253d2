// Cost of decoding today's photo formats in moravel-decode: a 12-megapixel
// HEIC, AVIF and JPEG XL file and a 24-megapixel camera raw file (a DNG
// developed in full, and the same with a full-size JPEG preview, which is
// shown instead), made at run time in /tmp, loaded
//   in process  the file mapped, the same decoder (libheif, libjxl, LibRaw)
//               into a picture allocated as the viewer allocates them
//   isolated    DecodePictureFile, which starts moravel-decode per picture
// The two take turns within each round so machine load hits them alike; the
// median of the rounds is reported with the ratio.
// The files come from the formats' own encoders (heif-enc, avifenc, cjxl;
// scripts/install-deps installs them) and from
// tests/fixtures/pictures/make_dng.py.
// Usage: bench_photo_formats [rounds [heic|avif|jxl|dng|dng-preview]]
#include "decode/Decoders.h"
#include "imaging/PictureCodecs.h"
#include "sys/MappedFile.h"

#include <QImage>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Smooth shading, edges and fine noise, about as hard to compress as a
// photograph.
QImage PhotoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    unsigned seed = 2024;
    for (int y = 0; y < height; ++y) {
        unsigned char* p = image.scanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const double sky = 0.5 + 0.5 * std::sin(x * 0.0021 + y * 0.0013);
            const int edge = ((x / 97 + y / 61) % 5 == 0) ? 60 : 0;
            p[0] = static_cast<unsigned char>(std::clamp(int(200 * sky) + edge + noise, 0, 255));
            p[1] = static_cast<unsigned char>(
                std::clamp(int(120 + 90 * std::cos(y * 0.003)) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(
                std::clamp(int(255 * (1 - sky)) - edge / 2 + noise, 0, 255));
        }
    }
    return image;
}

void Run(const std::string& command)
{
    std::printf("  %s\n", command.c_str());
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

struct TTestFile {
    std::string kind;  // what the line says
    std::string type;  // the decoder's type
    std::string path;
};

std::vector<TTestFile> WriteTestFiles(const std::vector<std::string>& kinds)
{
    std::printf("writing the test files...\n");
    const std::string base = "/tmp/moravel-bench-photo-" + std::to_string(::getpid());
    const std::string png = base + "-12mp.png";
    const std::string jpeg = base + "-24mp.jpg";
    const std::string dng =
        std::string(MORAVEL_SOURCE_DIR) + "/tests/fixtures/pictures/make_dng.py";
    const auto wanted = [&](const char* kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    if (wanted("heic") || wanted("avif") || wanted("jxl")) {
        if (!PhotoLike(4000, 3000).save(QString::fromStdString(png)))
            throw std::runtime_error("cannot write " + png);
    }
    std::vector<TTestFile> files;
    for (const std::string& kind : kinds) {
        const std::string path = base + "-" + kind + "." + kind.substr(0, kind.find('-'));
        if (kind == "heic")
            Run("heif-enc -q 80 " + png + " -o " + path);
        else if (kind == "avif")
            Run("avifenc -s 8 --min 20 --max 30 " + png + " " + path);
        else if (kind == "jxl")
            Run("cjxl -d 1 " + png + " " + path);
        else if (kind == "dng")
            Run("python3 " + dng + " --size 6000x4000 --noise " + path);
        else if (kind == "dng-preview") {
            if (!PhotoLike(6000, 4000).save(QString::fromStdString(jpeg), "JPEG", 90))
                throw std::runtime_error("cannot write " + jpeg);
            Run("python3 " + dng + " --size 6000x4000 --noise --preview " + jpeg + " " + path);
        } else
            throw std::runtime_error("unknown kind " + kind);
        files.push_back({kind, kind.substr(0, kind.find('-')), path});
    }
    std::remove(png.c_str());
    std::remove(jpeg.c_str());
    return files;
}

// The sink the viewer would use in process: the picture allocated as the
// viewer allocates pictures, filled in place.
class TPictureSink final : public moravel::decode::IPixelSink {
public:
    bool Begin(std::uint32_t width, std::uint32_t height,
               moravel::decode::EPixelFormat format) override
    {
        fImage = moravel::AllocatePicture(int(width),
                                          int(height),
                                          format == moravel::decode::EPixelFormat::kPremultiplied
                                              ? QImage::Format_ARGB32_Premultiplied
                                              : QImage::Format_RGB32);
        return !fImage.isNull();
    }
    std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t) override
    {
        return reinterpret_cast<std::uint32_t*>(fImage.scanLine(int(firstRow)));
    }
    bool EndBand() override { return true; }
    QImage fImage;
};

QImage DecodeInProcess(const TTestFile& file)
{
    moravel::TMappedFile mapped(QString::fromStdString(file.path));
    mapped.Map();
    TPictureSink sink;
    const auto outcome =
        moravel::decode::DecodePicture(file.type, mapped.Data(), mapped.Size(), sink);
    if (!outcome.ok)
        throw std::runtime_error(outcome.error);
    return std::move(sink.fImage);
}

QImage DecodeIsolated(const TTestFile& file)
{
    return moravel::DecodePictureFile(QString::fromStdString(file.path)).value().image;
}

double Milliseconds(const std::function<QImage()>& load, QImage& keep)
{
    const auto start = Clock::now();
    keep = load();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    moravel::decode::InitializeDecoders(argv[0]);
    std::vector<std::string> kinds = {"heic", "avif", "jxl", "dng", "dng-preview"};
    if (argc > 2)
        kinds = {argv[2]};
    const std::vector<TTestFile> files = WriteTestFiles(kinds);
    int status = 0;
    for (const TTestFile& file : files) {
        std::vector<double> inProcess;
        std::vector<double> isolated;
        QSize size;
        for (int r = 0; r < rounds; ++r) {
            QImage a;
            QImage b;
            const auto direct = [&] { return DecodeInProcess(file); };
            const auto helper = [&] { return DecodeIsolated(file); };
            if (r % 2 == 0) {
                inProcess.push_back(Milliseconds(direct, a));
                isolated.push_back(Milliseconds(helper, b));
            } else {
                isolated.push_back(Milliseconds(helper, b));
                inProcess.push_back(Milliseconds(direct, a));
            }
            size = a.size();
            if (a != b) {
                std::printf("%s: the two loads differ\n", file.kind.c_str());
                status = 1;
            }
        }
        const double base = Median(inProcess);
        const double ours = Median(isolated);
        std::printf("%-12s %5d x %-5d  in process %8.1f ms   isolated %8.1f ms   ratio %.3f   "
                    "(%d rounds)\n",
                    file.kind.c_str(),
                    size.width(),
                    size.height(),
                    base,
                    ours,
                    ours / base,
                    rounds);
    }
    for (const TTestFile& file : files)
        std::remove(file.path.c_str());
    return status;
}
