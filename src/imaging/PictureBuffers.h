#pragma once
// The memory of large pictures, kept for the next picture of its size.
//
// A step of the viewer decodes a picture of up to a few hundred MB on the
// prefetch worker and lets an older one go, often on the window's thread.
// Mapping a fresh buffer costs a page fault per 4 KB (or the kernel's search
// for huge pages), and unmapping one costs the thread that drops it as much
// again; both take the process's memory map lock the window's own page
// faults and mappings wait on. So a buffer of kLargePictureBytes or more is
// mapped on its own (aligned to 2 MB, marked for transparent huge pages) and,
// when its picture goes, kept in a small pool; the next picture of about its
// size takes it with its pages already there. What the pool does not keep,
// and what it has held unused for a while, is unmapped on a thread of its
// own at a low priority, never on the thread that let the picture go.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace moravel {

inline constexpr std::size_t kLargePictureBytes = std::size_t(8) << 20;

struct TPictureBuffer {
    void* address = nullptr;
    std::size_t capacity = 0;  // the bytes mapped, a multiple of 2 MB
};

// A buffer of at least `bytes`: the smallest pooled one whose capacity
// exceeds `bytes` by no more than an eighth (and 2 MB of rounding), else a
// new mapping, marked for huge pages or, with `populate`, with all its pages
// mapped at once. Throws std::bad_alloc when the memory is not there.
TPictureBuffer AcquirePictureBuffer(std::size_t bytes, bool populate);
// Gives a buffer from AcquirePictureBuffer back (a null one is ignored).
// Never unmaps on the calling thread.
void ReleasePictureBuffer(TPictureBuffer buffer) noexcept;

struct TPictureBufferLimits {
    std::size_t buffers = 3;
    std::size_t bytes = std::size_t(192) << 20;  // two 24-megapixel pictures
    // Pooled buffers unused this long are unmapped.
    std::chrono::milliseconds idle{4000};
};
void SetPictureBufferLimits(const TPictureBufferLimits& limits);
TPictureBufferLimits PictureBufferLimits();

struct TPictureBufferStats {
    std::size_t pooled = 0;  // buffers waiting for a picture
    std::size_t pooledBytes = 0;
    std::uint64_t mapped = 0;    // new mappings made
    std::uint64_t reused = 0;    // acquisitions served from the pool
    std::uint64_t unmapped = 0;  // buffers handed back to the system
};
TPictureBufferStats PictureBufferStats();

// Blocks until every buffer the pool has let go is unmapped (tests and
// benchmarks).
void FlushPictureBuffers();

}  // namespace moravel
