#pragma once
// A 24-bit frame of the transition engine: three bytes per pixel in the order
// red, green, blue (so the view can show it as a QImage::Format_RGB888 over the
// same memory), every row padded to a multiple of 4 bytes, row 0 at the top.
// The effects treat the three bytes of a pixel alike.
#include <cstddef>
#include <cstdint>

namespace moravel {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TPoint {
    int X = 0, Y = 0;
};

class TFrame {
public:
    TFrame();                       // 1 by 1, as the engine creates its frames
    TFrame(int width, int height);  // contents zero
    ~TFrame();
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;
    TFrame(TFrame&& other) noexcept;
    TFrame& operator=(TFrame&& other) noexcept;

    // New size; negative sizes count as 0. The pixel contents are undefined
    // afterwards (the padding bytes are zero). A resize to the same byte size
    // keeps the memory; any other size releases it and takes new memory.
    // Large blocks released are kept for the next frames of their size (the
    // last few only), so each transition does not fault in fresh memory.
    void Resize(int width, int height);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    // Bytes from one row to the next: 3 * width rounded up to a multiple of 4.
    std::ptrdiff_t Stride() const { return fStride; }
    std::size_t SizeBytes() const
    {
        return static_cast<std::size_t>(fStride) * static_cast<std::size_t>(fHeight);
    }
    std::uint8_t* Bits() { return fBits; }
    const std::uint8_t* Bits() const { return fBits; }
    std::uint8_t* Row(int y) { return fBits + y * fStride; }
    const std::uint8_t* Row(int y) const { return fBits + y * fStride; }

    // Whole frame, padding included, from another frame of the same size.
    void CopyFrom(const TFrame& other);
    void Fill(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Large blocks kept for reuse now (tests).
    static std::size_t KeptBlocks();
    // Makes `count` blocks for frames of this size ready in advance, their
    // pages touched, as far as none are kept yet; for any thread, so the
    // page faults of a first transition need not fall on the window's.
    static void KeepBlocksFor(int width, int height, std::size_t count);

    static std::ptrdiff_t StrideFor(int width)
    {
        return (static_cast<std::ptrdiff_t>(width) * 3 + 3) & ~std::ptrdiff_t{3};
    }

private:
    void ResizeTo(int width, int height, bool cleared);
    void Release();

    void* fBlock = nullptr;  // the allocation; fBits is its first 64-byte boundary
    std::size_t fBlockBytes = 0;
    std::uint8_t* fBits = nullptr;
    int fWidth = 0;
    int fHeight = 0;
    std::ptrdiff_t fStride = 0;
};

}  // namespace moravel
