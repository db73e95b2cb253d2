// ReadMetadata on arbitrary bytes held in memory, read as the kind this
// harness was built for (the kind the extension would choose).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exif/ExifContainers.h"
#include "exif/ExifReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const moravel::TMetadataKind kind =
        moravel::TMetadataFile::KindOf(std::string("input") + MORAVEL_FUZZ_EXTENSION);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto start = std::chrono::steady_clock::now();
    // The decoder's orientation of a PNG, from the same walk.
    if (kind == moravel::TMetadataKind::Png) {
        const int orientation = moravel::PngExifOrientation(moravel::TByteView(data, size));
        if (orientation < 1 || orientation > 8)
            __builtin_trap();
    }
    moravel::TMetadataFile file(255);
    if (file.ReadMetadata(bytes, kind) && file.ExifFound()) {
        const std::string summary = file.ExifReader()->OverlaySummary();
        if (summary.empty())
            __builtin_trap();  // a found EXIF block always has a summary
    }
    // The slowest input so far, for the log (scripts/fuzz reports the last one).
    static double slowest = 0;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > slowest) {
        slowest = ms;
        if (ms >= 5)
            std::fprintf(stderr, "exif-fuzz: slowest input so far %.1f ms (%zu bytes)\n", ms, size);
        // Keep inputs over 50 ms for a closer look (EXIF_FUZZ_SLOW_DIR).
        const char* keep = std::getenv("EXIF_FUZZ_SLOW_DIR");
        if (ms >= 50 && keep && *keep) {
            const std::string out = std::string(keep) + "/slow-" +
                                    std::to_string(static_cast<long>(ms)) + "ms-" +
                                    std::to_string(size) + MORAVEL_FUZZ_EXTENSION;
            if (std::FILE* k = std::fopen(out.c_str(), "wb")) {
                std::fwrite(data, 1, size, k);
                std::fclose(k);
            }
        }
    }
    if (const moravel::TExifReader* r = file.ExifReader()) {
        std::size_t total = 0;
        for (const auto& e : r->Tags())
            total += e.Text.size() + e.TagName.size();
        (void)total;
    }
    return 0;
}
