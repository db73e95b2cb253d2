#include "transitions/Frame.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace moravel {

TFrame::TFrame()
{
    Resize(1, 1);
}

TFrame::TFrame(int width, int height)
{
    Resize(width, height);
}

TFrame::~TFrame()
{
    Release();
}

TFrame::TFrame(TFrame&& other) noexcept
    : FBlock(std::exchange(other.FBlock, nullptr)),
      FBits(std::exchange(other.FBits, nullptr)),
      FWidth(std::exchange(other.FWidth, 0)),
      FHeight(std::exchange(other.FHeight, 0)),
      FStride(std::exchange(other.FStride, 0))
{
}

TFrame& TFrame::operator=(TFrame&& other) noexcept
{
    if (this != &other) {
        Release();
        FBlock = std::exchange(other.FBlock, nullptr);
        FBits = std::exchange(other.FBits, nullptr);
        FWidth = std::exchange(other.FWidth, 0);
        FHeight = std::exchange(other.FHeight, 0);
        FStride = std::exchange(other.FStride, 0);
    }
    return *this;
}

void TFrame::Release()
{
    std::free(FBlock);
    FBlock = nullptr;
    FBits = nullptr;
}

void TFrame::Resize(int width, int height)
{
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    const std::ptrdiff_t stride = StrideFor(width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (FBits == nullptr || bytes != SizeBytes() || stride != FStride) {
        Release();
        // calloc: large blocks come straight from the kernel already zeroed, so
        // a window-sized frame costs no clearing pass, and the row padding,
        // which the view's image wrapper may read, is never uninitialised.
        // The pixels start on a cache-line boundary: the vector kernels'
        // loads and streaming stores then do not straddle lines (the strides
        // of common widths are multiples of 64).
        constexpr std::size_t align = 64;
        FBlock = std::calloc((bytes == 0 ? 1 : bytes) + align, 1);
        FBits = static_cast<std::uint8_t*>(FBlock);
        if (FBits != nullptr)
            FBits +=
                (align - (reinterpret_cast<std::uintptr_t>(FBits) & (align - 1))) & (align - 1);
        if (FBits == nullptr) {
            FWidth = FHeight = 0;
            FStride = 0;
            throw std::bad_alloc();
        }
    }
    FWidth = width;
    FHeight = height;
    FStride = stride;
}

void TFrame::CopyFrom(const TFrame& other)
{
    if (other.FWidth != FWidth || other.FHeight != FHeight || this == &other)
        return;
    std::memcpy(FBits, other.FBits, SizeBytes());
}

void TFrame::Fill(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    for (int y = 0; y < FHeight; ++y) {
        std::uint8_t* p = Row(y);
        for (int x = 0; x < FWidth; ++x, p += 3) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

}  // namespace moravel
