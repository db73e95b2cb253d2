// What moravel-decode's sandbox costs at each start: a tiny picture of each
// decoder family decoded through the helper as shipped and through the same
// helper built without the sandbox (moravel-decode-unsandboxed, made for this
// benchmark only). The two take turns within each round so machine load hits
// them alike; the medians of the rounds and their difference are reported.
// Usage: bench_helper_start [rounds]   (101 by default)
#include "imaging/IsolatedDecoder.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TCase {
    const char* file;  // in tests/fixtures/pictures
    const char* type;
};
constexpr TCase kCases[] = {
    {"pattern.pcx", "pcx"},    // ImageMagick
    {"pattern.tga", "tga"},    // ImageMagick
    {"pattern.webp", "webp"},  // libwebp
    {"pattern.heic", "heic"},  // libheif with libde265
    {"pattern.jxl", "jxl"},    // libjxl
    {"raw.dng", "dng"},        // LibRaw
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Milliseconds(const std::function<void()>& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 101;
    moravel::TIsolatedDecoderSetup sandboxed;
    sandboxed.helperPath = QStringLiteral(MORAVEL_DECODE_HELPER);
    moravel::TIsolatedDecoderSetup unsandboxed;
    unsandboxed.helperPath = QStringLiteral(MORAVEL_DECODE_UNSANDBOXED_HELPER);
    int status = 0;
    std::printf("%-14s %12s %12s %10s   (median of %d rounds)\n",
                "picture",
                "sandboxed",
                "without",
                "cost",
                rounds);
    for (const TCase& c : kCases) {
        QFile file(QStringLiteral(MORAVEL_SOURCE_DIR "/tests/fixtures/pictures/") + c.file);
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("%s: missing\n", c.file);
            return 1;
        }
        const QByteArray bytes = file.readAll();
        std::vector<double> with;
        std::vector<double> without;
        QImage a;
        QImage b;
        const auto inSandbox = [&] { a = DecodeIsolatedWith(bytes, c.type, sandboxed).image; };
        const auto outside = [&] { b = DecodeIsolatedWith(bytes, c.type, unsandboxed).image; };
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                with.push_back(Milliseconds(inSandbox));
                without.push_back(Milliseconds(outside));
            } else {
                without.push_back(Milliseconds(outside));
                with.push_back(Milliseconds(inSandbox));
            }
            if (a.isNull() || a != b) {
                std::printf("%s: the two helpers' pictures differ\n", c.file);
                status = 1;
                break;
            }
        }
        const double ours = Median(with);
        const double base = Median(without);
        std::printf("%-14s %9.2f ms %9.2f ms %+7.2f ms\n", c.file, ours, base, ours - base);
    }
    return status;
}
