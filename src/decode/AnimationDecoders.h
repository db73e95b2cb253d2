#pragma once
// The frames of WebP animations (libwebp's WebPAnimDecoder, which composes
// them on the canvas), AVIF image sequences (libavif) and JPEG XL
// animations (libjxl, frames coalesced on the canvas), one after the
// other, for moravel-decode's frames request (decode/FramesProtocol.h).
// Callable in any process. Frames are 8 bits a channel, premultiplied
// 0xAARRGGBB words, and not tone-mapped; AVIF sequences show as stored
// (their crop, rotation and mirror are not applied).
#include "decode/DecodeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace moravel::decode {

class IAnimationDecoder {
public:
    virtual ~IAnimationDecoder() = default;

    struct TInfo {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t plays = 0;  // 0: for ever
        bool animated = false;    // more than one frame
    };
    // Reads the file's header; false (with `error`) when it does not decode.
    virtual bool Open(const void* data, std::size_t size, TInfo& info, std::string& error) = 0;

    enum class ENext { kFrame, kEnd, kError };
    // The next frame, the whole canvas, into `pixels` (width * height words).
    virtual ENext Next(std::uint32_t* pixels, std::uint32_t& delayMs, EPixelFormat& format,
                       std::string& error) = 0;
};

// The decoder for `type` (webp, avif, jxl); null for other types.
std::unique_ptr<IAnimationDecoder> MakeAnimationDecoder(std::string_view type);

}  // namespace moravel::decode
