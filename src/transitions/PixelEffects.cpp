#include "transitions/PixelEffects.h"

#include "transitions/RandomRun.h"
#include "transitions/RowCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moravel {

namespace {

inline void CopyPixel(std::uint8_t* d, const std::uint8_t* s)
{
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// Each row of a push reads a piece of one picture and a piece of the other,
// with a gap in each; the hardware prefetcher loses the stream at every gap,
// so the next row's pieces are requested while this one is copied.
inline void PrefetchRun(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i += 64)
        __builtin_prefetch(p + i);
}

// The pieces of a push row: streamed past the caches for all but small
// frames (short pieces by memcpy), and the streaming stores fenced at the end.
class TPushCopy {
public:
    explicit TPushCopy(const TPixelFrames& f)
        : fStream(3 * static_cast<std::size_t>(f.Width) *
                      static_cast<std::size_t>(std::max(f.Height, 0)) >=
                  StreamFrameBytes),
          fCopy(StreamingRowCopy())
    {
    }
    ~TPushCopy()
    {
        if (fStream)
            StreamFence();
    }
    TPushCopy(const TPushCopy&) = delete;
    TPushCopy& operator=(const TPushCopy&) = delete;
    void operator()(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) const
    {
        // A piece has at most two partial lines, so pieces far shorter than
        // the region copies' minimum still gain.
        if (fStream && n >= 256)
            fCopy(dst, src, n);
        else
            std::memcpy(dst, src, n);
    }

private:
    bool fStream;
    TRowCopy fCopy;
};

}  // namespace

void DrawCrossFade(const TPixelFrames& f, int p)
{
    p = std::clamp(p, 0, 1024);
    const std::size_t bytes = 3 * static_cast<std::size_t>(std::max(f.Width, 0));
    // All but small frames are written past the caches: the stores then need
    // not read the old frame in first.
    const bool large =
        bytes * static_cast<std::size_t>(std::max(f.Height, 0)) >= CrossFadeStreamBytes;
    const TCrossFadeRun run = large ? CrossFadeStreamKernel() : CrossFadeKernel();
    for (int y = 0; y < f.Height; ++y)
        run(f.Current[y], f.Start[y], f.Target[y], bytes, p);
    if (large)
        CrossFadeStreamFence();
}

void DrawPushLeftToRight(const TPixelFrames& f, int p)
{
    if (f.Width <= 0)
        return;
    p = std::clamp(p, 0, 1024);
    const std::size_t w = static_cast<std::size_t>(f.Width);
    const std::size_t c = (static_cast<std::uint32_t>(p) * static_cast<std::uint32_t>(w)) >> 10;
    const TPushCopy copy(f);
    for (int y = 0; y < f.Height; ++y) {
        if (y + 1 < f.Height) {
            PrefetchRun(f.Target[y + 1] + 3 * (w - c), 3 * c);
            PrefetchRun(f.Start[y + 1], 3 * (w - c));
        }
        copy(f.Current[y], f.Target[y] + 3 * (w - c), 3 * c);
        copy(f.Current[y] + 3 * c, f.Start[y], 3 * (w - c));
    }
}

void DrawPushRightToLeft(const TPixelFrames& f, int p)
{
    if (f.Width <= 0)
        return;
    p = std::clamp(p, 0, 1024);
    const std::size_t w = static_cast<std::size_t>(f.Width);
    const std::size_t c =
        (static_cast<std::uint32_t>(1024 - p) * static_cast<std::uint32_t>(w)) >> 10;
    const TPushCopy copy(f);
    for (int y = 0; y < f.Height; ++y) {
        if (y + 1 < f.Height) {
            PrefetchRun(f.Start[y + 1] + 3 * (w - c), 3 * c);
            PrefetchRun(f.Target[y + 1], 3 * (w - c));
        }
        copy(f.Current[y], f.Start[y] + 3 * (w - c), 3 * c);
        copy(f.Current[y] + 3 * c, f.Target[y], 3 * (w - c));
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
    // The copies go through a short queue: the point's pixel in both frames is
    // prefetched when it is drawn and copied Lookahead draws later, so the
    // cache misses of scattered points overlap instead of following one
    // another. The order of the copies does not matter (each copies the
    // target's own pixel), only the order of the draws.
    constexpr unsigned Lookahead = 32;
    std::uint8_t* dst[Lookahead];
    const std::uint8_t* src[Lookahead];
    std::size_t queued = 0;
    const std::uint32_t w = static_cast<std::uint32_t>(f.Width);
    {
        TRandomRun random;
        for (int y = 0; y < f.Height; ++y) {
            std::uint8_t* cur = f.Current[y];
            const std::uint8_t* tgt = f.Target[y];
            auto queue = [&](std::uint32_t x) {
                std::uint8_t* d = cur + 3 * x;
                const std::uint8_t* s = tgt + 3 * x;
                __builtin_prefetch(s);
                __builtin_prefetch(d, 1);
                const std::size_t slot = queued % Lookahead;
                if (queued >= Lookahead)
                    CopyPixel(dst[slot], src[slot]);
                dst[slot] = d;
                src[slot] = s;
                ++queued;
            };
            std::int32_t k = 0;
            for (; k + 2 <= n; k += 2) {
                std::uint32_t x1, x2;
                random.Next2(w, w, x1, x2);
                queue(x1);
                queue(x2);
            }
            if (k < n)
                queue(random.Next(w));
        }
    }
    for (std::size_t i = queued > Lookahead ? queued - Lookahead : 0; i < queued; ++i)
        CopyPixel(dst[i % Lookahead], src[i % Lookahead]);
}

}  // namespace moravel
