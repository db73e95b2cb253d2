#include "transitions/PixelEffects.h"

#include "common/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moravel {

void DrawCrossFade(const TPixelFrames& f, int p)
{
    p = std::clamp(p, 0, 1024);
    const TCrossFadeRun run = CrossFadeKernel();
    const std::size_t bytes = 3 * static_cast<std::size_t>(std::max(f.Width, 0));
    for (int y = 0; y < f.Height; ++y)
        run(f.Current[y], f.Start[y], f.Target[y], bytes, p);
}

void DrawPushLeftToRight(const TPixelFrames& f, int p)
{
    if (f.Width <= 0)
        return;
    p = std::clamp(p, 0, 1024);
    const std::size_t w = static_cast<std::size_t>(f.Width);
    const std::size_t c = (static_cast<std::uint32_t>(p) * static_cast<std::uint32_t>(w)) >> 10;
    for (int y = 0; y < f.Height; ++y) {
        std::memcpy(f.Current[y], f.Target[y] + 3 * (w - c), 3 * c);
        std::memcpy(f.Current[y] + 3 * c, f.Start[y], 3 * (w - c));
    }
}

void DrawPushRightToLeft(const TPixelFrames& f, int p)
{
    if (f.Width <= 0)
        return;
    p = std::clamp(p, 0, 1024);
    const std::size_t w = static_cast<std::size_t>(f.Width);
    const std::size_t c = (static_cast<std::uint32_t>(1024 - p) * static_cast<std::uint32_t>(w)) >> 10;
    for (int y = 0; y < f.Height; ++y) {
        std::memcpy(f.Current[y], f.Start[y] + 3 * (w - c), 3 * c);
        std::memcpy(f.Current[y] + 3 * c, f.Target[y], 3 * (w - c));
    }
}

std::int32_t RandomPointsTotal(int width, int p)
{
    // Floating point in this order, rounded to nearest with halves to even.
    const double total = static_cast<double>(width) * p * (p / 180.0) / 1024.0;
    return static_cast<std::int32_t>(std::nearbyint(total));
}

void DrawRandomPoints(const TPixelFrames& f, int p, std::int32_t& pointsDrawn)
{
    if (p == 0) {
        const std::size_t bytes = 3 * static_cast<std::size_t>(std::max(f.Width, 0));
        for (int y = 0; y < f.Height; ++y)
            std::memcpy(f.Current[y], f.Start[y], bytes);
        return;
    }
    const std::int32_t total = RandomPointsTotal(f.Width, p);
    const std::int32_t n = total - pointsDrawn;
    pointsDrawn = total;
    if (n <= 0 || f.Width <= 0)
        return;
    const std::uint32_t w = static_cast<std::uint32_t>(f.Width);
    for (int y = 0; y < f.Height; ++y) {
        std::uint8_t* cur = f.Current[y];
        const std::uint8_t* tgt = f.Target[y];
        for (std::int32_t k = 0; k < n; ++k) {
            const std::uint32_t x = 3 * Random(w);
            cur[x] = tgt[x];
            cur[x + 1] = tgt[x + 1];
            cur[x + 2] = tgt[x + 2];
        }
    }
}

} // namespace moravel
