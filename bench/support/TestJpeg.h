#pragma once
// What the picture benchmarks share: a 24-megapixel JPEG made at run time,
// TurboJPEG decoding it as any program would (the baseline), and timing.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace moravel::bench {

inline constexpr int kWidth = 6000;
inline constexpr int kHeight = 4000;

// Smooth shading, edges and fine noise, so the entropy-coded data is about
// as dense as a camera photograph's at quality 90: 8-bit RGB, 3 bytes a
// pixel, rows top to bottom; each `variant` gives other pixels.
std::vector<unsigned char> PhotoLikeRgb(int width, int height, unsigned variant = 0);

// Writes a photograph-like 6000 x 4000 JPEG (quality 90, 4:2:0) to `path`;
// each `variant` gives other pixels. Returns `path`.
std::string WriteTestJpeg(const std::string& path, unsigned variant = 0);
// The same in /tmp under a name of this process.
std::string WriteTestJpeg();

// A new buffer of `bytes`: plain malloc, or 2 MB aligned and marked for
// transparent huge pages as the viewer's decoder does. Free with std::free.
unsigned char* NewBuffer(std::size_t bytes, bool hugePages);

// The baseline: read the file and decode it with TurboJPEG into a new
// 32-bit buffer.
void TurboJpegBaseline(const std::string& path, bool hugePages);

// Wall time of `work` in milliseconds; its thread's CPU time in `cpuMs`.
double Milliseconds(const std::function<void()>& work, double* cpuMs = nullptr);
double Median(std::vector<double> v);
double Min(const std::vector<double>& v);

}  // namespace moravel::bench
