#pragma once
// The decoders moravel-decode runs, one per picture type, callable in any
// process (the helper, and the benchmark that compares it with them).
#include "decode/DecodeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace moravel::decode {

// Where a decoder puts its pixels, a band of rows at a time, so the helper
// can pass them on without holding the whole picture twice.
class IPixelSink {
public:
    virtual ~IPixelSink() = default;
    // The size and format, once, before any band; false stops the decode.
    virtual bool Begin(std::uint32_t width, std::uint32_t height, EPixelFormat format) = 0;
    // Room for `rows` rows of `width` 32-bit pixels from row `firstRow` on;
    // nullptr stops the decode.
    virtual std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t rows) = 0;
    // The band last asked for is filled; false stops the decode.
    virtual bool EndBand() = 0;
};

struct TDecodeOutcome {
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EPixelFormat format = EPixelFormat::kOpaque;
    // The EXIF orientation the viewer is to turn the picture by (1: as it
    // stands), for the decoders that leave that to the viewer.
    int orientation = 1;
    // The file's HDR pixels were tone-mapped to sRGB: the colour box or
    // profile that describes them does not describe these.
    bool toneMapped = false;
    std::string error;  // why it failed, when !ok
};

// Why a picture of `width` x `height` from a file of `fileBytes` is refused
// by ClaimBeyondFile.
std::string SizeBeyondFileText(std::uint64_t width, std::uint64_t height, std::size_t fileBytes);

// True when `type` (a lower-case extension) has a decoder here.
bool IsKnownType(std::string_view type);

// Once per process, before DecodePicture: starts ImageMagick with limits on
// its own memory, map and disk use.
void InitializeDecoders(const char* argv0);

// After InitializeDecoders, in the helper: loads now what the decoder of
// `type` would otherwise read from disk on its first use (ImageMagick's
// coder module, its messages, fonts and colour names for metafiles; the
// time zone), so that it needs no file once the sandbox is set.
void PrepareDecoder(std::string_view type);

// Decodes `size` bytes at `data` as the picture type `type` names (never as
// a type its content suggests) into `sink`. A picture that claims more than
// its file can honestly hold (ClaimBeyondFile) fails before the sink sees it.
TDecodeOutcome DecodePicture(std::string_view type, const void* data, std::size_t size,
                             IPixelSink& sink);

}  // namespace moravel::decode
