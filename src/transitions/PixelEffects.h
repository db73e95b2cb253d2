#pragma once
// The four effects the engine composes itself, byte by byte through the row
// tables of its three frames: cross fade (code 1), push from the left (17),
// push from the right (19) and random points (25). p is the engine's
// progress, 0 .. 1024; W and H the frame size.
#include <cstddef>
#include <cstdint>

namespace moravel {

struct TPixelFrames {
    std::uint8_t* const* Current = nullptr;
    const std::uint8_t* const* Start = nullptr;
    const std::uint8_t* const* Target = nullptr;
    int Width = 0;
    int Height = 0;
};

// current := (s * (1024 - p) + t * p) >> 10 for every byte.
void DrawCrossFade(const TPixelFrames& f, int p);
// c := (p * W) >> 10; current[0 .. c) := target[W-c .. W), current[c .. W) := start[0 .. W-c).
void DrawPushLeftToRight(const TPixelFrames& f, int p);
// c := ((1024 - p) * W) >> 10; current[0 .. c) := start[W-c .. W), current[c .. W) := target[0 ..
// W-c).
void DrawPushRightToLeft(const TPixelFrames& f, int p);
// At p = 0 current := start. Otherwise total := round(W * p * (p / 180) / 1024)
// points per row should be drawn by now; the n := total - pointsDrawn new ones
// are drawn row by row, each column a draw from the program-wide generator.
void DrawRandomPoints(const TPixelFrames& f, int p, std::int32_t& pointsDrawn);
// The per-row total above (halves to even).
std::int32_t RandomPointsTotal(int width, int p);

// Cross fade of one run of bytes. The kernels give identical results; the
// fastest one the processor supports is chosen once at start-up. dst must
// not overlap s or t.
using TCrossFadeRun = void (*)(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                               std::size_t n, int p);
void CrossFadeRunScalar(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                        std::size_t n, int p);
#if defined(__x86_64__) || defined(__i386__)
void CrossFadeRunSse2(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                      std::size_t n, int p);
void CrossFadeRunAvx2(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                      std::size_t n, int p);
#endif
#if defined(__x86_64__) || defined(__i386__)
void CrossFadeRunAvx512(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                        std::size_t n, int p);
// Write with non-temporal stores (for frames larger than the caches).
void CrossFadeRunAvx2Stream(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                            std::size_t n, int p);
void CrossFadeRunAvx512Stream(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                              std::size_t n, int p);
#endif
TCrossFadeRun CrossFadeKernel();
// The streaming kernel (the plain one where there is none), and the fence
// that must follow its last call.
TCrossFadeRun CrossFadeStreamKernel();
void CrossFadeStreamFence();
// Frames from this size on are faded with the streaming kernel: the stores
// then need not read the old frame in first, which pays from a frame of a
// few megabytes on (measured: 1920 x 1080 on a 32 MB L3, 0.27 to 0.20 ms).
inline constexpr std::size_t CrossFadeStreamBytes = std::size_t{2} << 20;
const char* CrossFadeKernelName();

}  // namespace moravel
