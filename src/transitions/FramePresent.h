#pragma once
// Putting a 24-bit frame on a window surface. Window images are 32 bits per
// pixel (QImage::Format_RGB32 or Format_ARGB32_Premultiplied, opaque), and a
// general painter that draws 24-bit pixels into them converts through a slow
// generic path; this conversion does the same job with one shuffle per group
// of pixels.
#include "transitions/Frame.h"

#include <cstddef>
#include <cstdint>

namespace moravel {

// Writes the top-left width x height pixels of frame (clipped to it) into dst
// as 32-bit words 0xFFRRGGBB in native byte order, rows dstStride bytes apart.
void ConvertFrameToXrgb32(const TFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride,
                          int width, int height);

// One row: n pixels of R, G, B bytes into n words 0xFFRRGGBB.
using TXrgbRow = void (*)(std::uint32_t* dst, const std::uint8_t* src, std::size_t n);
void XrgbRowScalar(std::uint32_t* dst, const std::uint8_t* src, std::size_t n);
#if defined(__x86_64__) || defined(__i386__)
void XrgbRowSsse3(std::uint32_t* dst, const std::uint8_t* src, std::size_t n);
#endif
TXrgbRow XrgbRowKernel();

}  // namespace moravel
