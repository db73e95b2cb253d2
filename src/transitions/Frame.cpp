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
    : fBlock(std::exchange(other.fBlock, nullptr)),
      fBits(std::exchange(other.fBits, nullptr)),
      fWidth(std::exchange(other.fWidth, 0)),
      fHeight(std::exchange(other.fHeight, 0)),
      fStride(std::exchange(other.fStride, 0))
{
}

TFrame& TFrame::operator=(TFrame&& other) noexcept
{
    if (this != &other) {
        Release();
        fBlock = std::exchange(other.fBlock, nullptr);
        fBits = std::exchange(other.fBits, nullptr);
        fWidth = std::exchange(other.fWidth, 0);
        fHeight = std::exchange(other.fHeight, 0);
        fStride = std::exchange(other.fStride, 0);
    }
    return *this;
}

void TFrame::Release()
{
    std::free(fBlock);
    fBlock = nullptr;
    fBits = nullptr;
}

void TFrame::Resize(int width, int height)
{
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    const std::ptrdiff_t stride = StrideFor(width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (fBits == nullptr || bytes != SizeBytes() || stride != fStride) {
        Release();
        // calloc: large blocks come straight from the kernel already zeroed, so
        // a window-sized frame costs no clearing pass, and the row padding,
        // which the view's image wrapper may read, is never uninitialised.
        // The pixels start on a cache-line boundary: the vector kernels'
        // loads and streaming stores then do not straddle lines (the strides
        // of common widths are multiples of 64).
        constexpr std::size_t align = 64;
        fBlock = std::calloc((bytes == 0 ? 1 : bytes) + align, 1);
        fBits = static_cast<std::uint8_t*>(fBlock);
        if (fBits != nullptr)
            fBits +=
                (align - (reinterpret_cast<std::uintptr_t>(fBits) & (align - 1))) & (align - 1);
        if (fBits == nullptr) {
            fWidth = fHeight = 0;
            fStride = 0;
            throw std::bad_alloc();
        }
    }
    fWidth = width;
    fHeight = height;
    fStride = stride;
}

void TFrame::CopyFrom(const TFrame& other)
{
    if (other.fWidth != fWidth || other.fHeight != fHeight || this == &other)
        return;
    std::memcpy(fBits, other.fBits, SizeBytes());
}

void TFrame::Fill(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    for (int y = 0; y < fHeight; ++y) {
        std::uint8_t* p = Row(y);
        for (int x = 0; x < fWidth; ++x, p += 3) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

}  // namespace moravel
