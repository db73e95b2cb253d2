// Cost of decoding in moravel-decode: a 24-megapixel Photoshop file and a
// 24-megapixel JPEG 2000 file, made at run time in /tmp, loaded
//   in process  read the file, the same decoder (ImageMagick) into a picture
//               allocated as the viewer allocates them
//   isolated    DecodePictureFile, which starts moravel-decode per picture
// The two take turns within each round so machine load hits them alike; the
// median of the rounds is reported with the ratio.
// The PSD files hold the flattened picture and one layer, 8 bits a channel;
// "psd" is run-length compressed as Photoshop saves, "psd-raw" not.
// Usage: bench_isolated [rounds [psd|psd-raw|jp2 [FILE]]] (psd and jp2 by
// default; FILE, when given, is loaded instead of a made one and kept)
#include "decode/Decoders.h"
#include "imaging/PictureCodecs.h"
#include "sys/MappedFile.h"

#include <Magick++.h>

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

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth shading, edges and fine noise, about as hard to compress as a
// photograph.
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
            unsigned char* p = &rgb[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(int(200 * sky) + edge + noise, 0, 255));
            p[1] = static_cast<unsigned char>(
                std::clamp(int(120 + 90 * std::cos(y * 0.003)) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(
                std::clamp(int(255 * (1 - sky)) - edge / 2 + noise, 0, 255));
        }
    }
    return rgb;
}

std::vector<std::string> WriteTestFiles(const std::vector<std::string>& types)
{
    std::printf("writing the 24-megapixel test files...\n");
    const std::vector<unsigned char> rgb = PhotoLikeRgb();
    Magick::Image image(kWidth, kHeight, "RGB", Magick::CharPixel, rgb.data());
    image.depth(8);
    const std::string base = "/tmp/moravel-bench-24mp-" + std::to_string(::getpid());
    std::vector<std::string> paths;
    for (const std::string& type : types) {
        paths.push_back(base + "-" + type + "." + type.substr(0, 3));
        Magick::Image copy = image;
        if (type == "psd")  // run-length compressed, as Photoshop saves
            copy.compressType(Magick::RLECompression);
        if (type == "jp2")
            copy.quality(40);  // lossy, about 10:1 on this picture
        copy.write(paths.back());
    }
    return paths;
}

// The sink the viewer would use in process: the picture allocated as the
// viewer allocates pictures, filled in place.
class TPictureSink final : public moravel::decode::IPixelSink {
public:
    bool Begin(std::uint32_t width, std::uint32_t height, moravel::decode::EPixelFormat) override
    {
        fImage = moravel::AllocatePicture(int(width), int(height), QImage::Format_RGB32);
        return !fImage.isNull();
    }
    std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t) override
    {
        return reinterpret_cast<std::uint32_t*>(fImage.scanLine(int(firstRow)));
    }
    bool EndBand() override { return true; }
    QImage fImage;
};

// The file mapped, as the viewer reads picture files.
QImage DecodeInProcess(const std::string& path, const char* type)
{
    moravel::TMappedFile file(QString::fromStdString(path));
    file.Map();
    TPictureSink sink;
    const auto outcome = moravel::decode::DecodePicture(type, file.Data(), file.Size(), sink);
    if (!outcome.ok)
        throw std::runtime_error(outcome.error);
    return std::move(sink.fImage);
}

QImage DecodeIsolated(const std::string& path)
{
    return moravel::DecodePictureFile(QString::fromStdString(path)).value().image;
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
    std::vector<std::string> types = {"psd", "jp2"};
    if (argc > 2)
        types = {argv[2]};
    const bool given = argc > 3;
    const std::vector<std::string> paths =
        given ? std::vector<std::string>{argv[3]} : WriteTestFiles(types);
    int status = 0;
    for (std::size_t f = 0; f < paths.size(); ++f) {
        std::vector<double> inProcess;
        std::vector<double> isolated;
        for (int r = 0; r < rounds; ++r) {
            QImage a;
            QImage b;
            const auto direct = [&] {
                return DecodeInProcess(paths[f], types[f].substr(0, 3).c_str());
            };
            const auto helper = [&] { return DecodeIsolated(paths[f]); };
            if (r % 2 == 0) {
                inProcess.push_back(Milliseconds(direct, a));
                isolated.push_back(Milliseconds(helper, b));
            } else {
                isolated.push_back(Milliseconds(helper, b));
                inProcess.push_back(Milliseconds(direct, a));
            }
            if ((!given && a.size() != QSize(kWidth, kHeight)) || a != b) {
                std::printf("%s: the two loads differ\n", types[f].c_str());
                status = 1;
            }
        }
        const double base = Median(inProcess);
        const double ours = Median(isolated);
        std::printf("%s  in process %8.1f ms   isolated %8.1f ms   ratio %.3f   (%d rounds)\n",
                    types[f].c_str(),
                    base,
                    ours,
                    ours / base,
                    rounds);
    }
    for (const std::string& path : paths)
        if (!given)
            std::remove(path.c_str());
    return status;
}
