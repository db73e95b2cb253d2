#pragma once
// Copying runs of frame bytes past the caches. A window-sized frame is
// composed and then sent to the screen once; writing it with streaming
// (non-temporal) stores saves the read of the old contents that an ordinary
// store makes first, which for the pushes and the wide spans of the region
// effects is a third of the memory traffic.
#include <cstddef>
#include <cstdint>

namespace moravel {

using TRowCopy = void (*)(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);

// memcpy for the copy kernels' table.
void RowCopyPlain(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);
#if defined(__x86_64__) || defined(__i386__)
// Ordinary stores for the partial lines at both ends, streaming stores for
// the whole lines between them. dst and src must not overlap.
void RowCopyStreamAvx512(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);
void RowCopyStreamAvx2(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);
#endif
// The streaming copy the processor supports best (RowCopyPlain where it has
// none); after the last call of a frame, StreamFence().
TRowCopy StreamingRowCopy();
void StreamFence();

// Frames from this many bytes on are written with streaming stores (the
// figures of the transitions benchmark: from 1920 x 1080 on they pay).
inline constexpr std::size_t StreamFrameBytes = std::size_t{2} << 20;
// Runs shorter than this go through memcpy even then: the partial lines at
// their ends cost more than the streaming stores save (spans of 270 bytes,
// the vertical blinds' at 3840 wide, took 2.2 times as long streamed).
inline constexpr std::size_t StreamMinRun = 2048;

}  // namespace moravel
