#pragma once
// The layout of an animated PNG: its acTL, fcTL and fdAT chunks read by
// hand (Qt's PNG reader shows the default picture only). The walk reads
// only inside the bytes it is given and keeps at most a bounded number of
// frames and data pieces, whatever they claim; a chunk that breaks the
// rules (a frame outside the canvas, a sequence number out of turn, a
// chunk cut short) ends the animation before it, keeping the frames whole
// until there. No Qt: the fuzz harness runs it alone.
#include "exif/ByteView.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace moravel {

struct TApngSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

enum class EApngDispose : std::uint8_t { None = 0, Background = 1, Previous = 2 };
enum class EApngBlend : std::uint8_t { Source = 0, Over = 1 };

struct TApngFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint16_t delayNum = 0;
    std::uint16_t delayDen = 0;
    EApngDispose dispose = EApngDispose::None;
    EApngBlend blend = EApngBlend::Source;
    // The pieces of the frame's zlib stream in the file: IDAT data, or fdAT
    // data after its sequence number.
    std::vector<TApngSpan> data;

    // delayNum / delayDen seconds in milliseconds (a denominator of 0 means
    // hundredths), rounded.
    int DelayMs() const;
};

struct TApngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // IHDR's 13 data bytes.
    TApngSpan ihdr;
    // Whole chunks (length, type, data, CRC) before the first picture data
    // that every frame's picture needs: palette, transparency, colour.
    std::vector<TApngSpan> shared;
    // Times the animation plays, 0 for ever.
    std::uint32_t plays = 0;
    // The default picture (IDAT) is the first frame; else it is shown by
    // readers that know no animation and is no part of it.
    bool defaultIsFrame = false;
    std::vector<TApngFrame> frames;
};

// At most this many frames, and data pieces over all of them, are kept.
inline constexpr std::size_t kMaxApngFrames = 1 << 16;
inline constexpr std::size_t kMaxApngPieces = 1 << 20;

// The animation of PNG data; nullopt when it has none with two frames or
// more (a plain PNG, an acTL after the picture data, damage before the
// second frame).
std::optional<TApngLayout> WalkApng(TByteView png);

// True when PNG data has an acTL chunk before its picture data: an APNG as
// the first chunks tell (WalkApng says whether it has frames to play).
bool PngHasAnimationControl(TByteView png);

}  // namespace moravel
