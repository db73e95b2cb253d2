#pragma once
// The decoders moravel-decode runs, one per picture type, callable in any
// process (the helper, and the benchmark that compares it with them).
#include "decode/DecodeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace moravel::decode {

// Returns the memory for width * height 32-bit pixels, or nullptr when there
// is none to be had.
using TPixelSink = std::function<std::uint32_t*(std::uint32_t width, std::uint32_t height)>;

struct TDecodeOutcome {
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EPixelFormat format = EPixelFormat::kOpaque;
    std::string error;  // why it failed, when !ok
};

// True when `type` (a lower-case extension) has a decoder here.
bool IsKnownType(std::string_view type);

// Once per process, before DecodePicture: starts ImageMagick with limits on
// its own memory, map and disk use.
void InitializeDecoders(const char* argv0);

// Decodes `size` bytes at `data` as the picture type `type` names (never as
// a type its content suggests) into the memory `sink` gives.
TDecodeOutcome DecodePicture(std::string_view type, const void* data, std::size_t size,
                             const TPixelSink& sink);

}  // namespace moravel::decode
