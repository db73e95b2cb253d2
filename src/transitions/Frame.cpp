#include "transitions/Frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace moravel {

namespace {

// A transition takes three frames of the window's size and lets them go at
// its end; the next takes three of the same size again. Fresh memory would
// cost a page fault per 4 KB for each, on the window's thread, at the moment
// a step must be quick (about 20 ms per full-HD frame here, with the prefetch
// worker handing free heap memory back in between): the blocks of the last
// transition are kept for the next instead.
constexpr std::size_t kKeptBlockMinBytes = std::size_t(1) << 20;
constexpr std::size_t kKeptBlocks = 3;

struct TKeptBlock {
    void* block = nullptr;
    std::size_t bytes = 0;
};

struct TKeptBlocks {
    std::mutex mutex;
    std::vector<TKeptBlock> blocks;  // oldest first
};

TKeptBlocks& Kept()
{
    // Never destroyed: a frame may be let go after static destructors ran.
    static TKeptBlocks* kept = new TKeptBlocks;
    return *kept;
}

// A kept block of exactly `bytes`, or null.
void* TakeKept(std::size_t bytes)
{
    if (bytes < kKeptBlockMinBytes)
        return nullptr;
    TKeptBlocks& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    for (auto it = kept.blocks.begin(); it != kept.blocks.end(); ++it) {
        if (it->bytes == bytes) {
            void* block = it->block;
            kept.blocks.erase(it);
            return block;
        }
    }
    return nullptr;
}

// Keeps a large block for reuse, freeing the oldest beyond the limit; frees
// a small one.
void Keep(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes < kKeptBlockMinBytes) {
        std::free(block);
        return;
    }
    void* dropped = nullptr;
    {
        TKeptBlocks& kept = Kept();
        const std::lock_guard lock(kept.mutex);
        kept.blocks.push_back({block, bytes});
        if (kept.blocks.size() > kKeptBlocks) {
            dropped = kept.blocks.front().block;
            kept.blocks.erase(kept.blocks.begin());
        }
    }
    std::free(dropped);
}

constexpr std::size_t kAlign = 64;

std::size_t BlockBytesFor(int width, int height)
{
    const std::size_t bytes = static_cast<std::size_t>(TFrame::StrideFor(std::max(width, 0))) *
                              static_cast<std::size_t>(std::max(height, 0));
    return (bytes == 0 ? 1 : bytes) + kAlign;
}

}  // namespace

void TFrame::KeepBlocksFor(int width, int height, std::size_t count)
{
    const std::size_t bytes = BlockBytesFor(width, height);
    if (bytes < kKeptBlockMinBytes)
        return;
    std::size_t have = 0;
    {
        TKeptBlocks& kept = Kept();
        const std::lock_guard lock(kept.mutex);
        for (const TKeptBlock& block : kept.blocks)
            have += block.bytes == bytes ? 1 : 0;
    }
    for (std::size_t i = std::min(have, count); i < std::min(count, kKeptBlocks); ++i) {
        auto* block = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
        if (block == nullptr)
            return;
        // calloc hands over fresh pages untouched: touch each now.
        for (std::size_t at = 0; at < bytes; at += 4096)
            reinterpret_cast<volatile std::uint8_t*>(block)[at] = 0;
        Keep(block, bytes);
    }
}

std::size_t TFrame::KeptBlocks()
{
    TKeptBlocks& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    return kept.blocks.size();
}

TFrame::TFrame()
{
    Resize(1, 1);
}

TFrame::TFrame(int width, int height)
{
    ResizeTo(width, height, true);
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
        fBlockBytes = std::exchange(other.fBlockBytes, 0);
        fBits = std::exchange(other.fBits, nullptr);
        fWidth = std::exchange(other.fWidth, 0);
        fHeight = std::exchange(other.fHeight, 0);
        fStride = std::exchange(other.fStride, 0);
    }
    return *this;
}

void TFrame::Release()
{
    Keep(fBlock, fBlockBytes);
    fBlock = nullptr;
    fBlockBytes = 0;
    fBits = nullptr;
}

void TFrame::Resize(int width, int height)
{
    ResizeTo(width, height, false);
}

void TFrame::ResizeTo(int width, int height, bool cleared)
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
        constexpr std::size_t align = kAlign;
        const std::size_t blockBytes = BlockBytesFor(width, height);
        fBlock = TakeKept(blockBytes);
        const bool reused = fBlock != nullptr;
        if (!reused)
            fBlock = std::calloc(blockBytes, 1);
        fBlockBytes = fBlock != nullptr ? blockBytes : 0;
        fBits = static_cast<std::uint8_t*>(fBlock);
        if (fBits != nullptr)
            fBits +=
                (align - (reinterpret_cast<std::uintptr_t>(fBits) & (align - 1))) & (align - 1);
        if (fBits == nullptr) {
            fWidth = fHeight = 0;
            fStride = 0;
            throw std::bad_alloc();
        }
        // A kept block held another frame of this byte size, perhaps of
        // another width: its padding goes back to zero.
        const std::size_t used = static_cast<std::size_t>(width) * 3;
        if (reused && cleared)
            std::memset(fBlock, 0, blockBytes);
        else if (reused && static_cast<std::size_t>(stride) > used)
            for (int y = 0; y < height; ++y)
                std::memset(fBits + y * stride + static_cast<std::ptrdiff_t>(used),
                            0,
                            static_cast<std::size_t>(stride) - used);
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
