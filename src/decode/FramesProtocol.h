#pragma once
// The frames of an animation through moravel-decode, one at a time: a
// request of its own beside the one-picture request of DecodeProtocol.h.
//
//   moravel-decode --frames TYPE    (TYPE: webp, avif or jxl)
//
// Descriptors: 0 the picture file (or a memfd holding its bytes), 3 an
// empty memfd for the frames, 4 one end of a SOCK_SEQPACKET socket pair (the
// channel), 1 and 2 /dev/null. The helper sets its limits and sandbox as for
// one picture, opens the animation and answers on the channel with a
// TFrameReply of kind kOpened. For an animation it has first sized
// descriptor 3 to kPixelOffset + width * height * 4 with a THeader at 0
// (the layout of DecodeProtocol.h); the viewer then seals that size and maps
// the pixels. Each kNextFrame byte the viewer sends is answered by kFrame,
// the canvas's pixels at kPixelOffset replaced by the next frame (32-bit
// words 0xAARRGGBB, premultiplied when `format` says so), or by kPassEnd
// when the pass is over; the helper then ends. A file that holds no
// animation is answered by kOpened with `animated` 0 and the helper ends. A
// helper whose channel closes ends.
//
// Limits, per pass: one helper decodes one pass through the animation and
// the viewer starts another for the next pass (an animation short enough to
// be kept whole is decoded once), so the address-space limit (2 GiB) and
// the CPU limit (kProcessCpuSecondsLimit) of DecodeProtocol.h hold for each
// pass, and the viewer's wall-time limit, kFrameWallTimeMs, for each answer.
#include "decode/DecodeProtocol.h"

#include <cstdint>

namespace moravel::decode {

inline constexpr char kFramesRequest[] = "--frames";
inline constexpr int kFrameChannelFd = 4;
inline constexpr char kNextFrame = 'n';
inline constexpr char kFrameMagic[4] = {'M', 'R', 'V', 'F'};

enum class EFrameReply : std::uint32_t {
    kOpened = 1,
    kFrame = 2,
    kPassEnd = 3,
};

struct TFrameReply {
    char magic[4];
    std::uint32_t kind;  // an EFrameReply
    // kOpened: the canvas, the times the animation plays (0 for ever) and
    // whether there is an animation (0: a still picture).
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t plays;
    std::uint32_t animated;
    // kFrame: how long it shows, as the file says, and its pixels' format
    // (an EPixelFormat).
    std::uint32_t delayMs;
    std::uint32_t format;
};
static_assert(sizeof(TFrameReply) == 32);

// The viewer waits this long for each answer.
inline constexpr int kFrameWallTimeMs = 15'000;

}  // namespace moravel::decode
