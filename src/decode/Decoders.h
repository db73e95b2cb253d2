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
    // The whole picture's size (as the pixels stand) when the pixels are a
    // smaller stand-in for it (a first frame, or a raw file's preview
    // serving the wanted size); 0 x 0 when they are the whole picture.
    std::uint32_t fullWidth = 0;
    std::uint32_t fullHeight = 0;
    // Not ok because the file has no first frame to give (DecodeFirstFrame),
    // not because it is damaged.
    bool noFirstFrame = false;
    std::string error;  // why it failed, when !ok
};

// A first frame's failure for a file that has none.
TDecodeOutcome NoFirstFrame(std::string why);

// The size a first frame of a picture of `width` x `height` needs to cover
// it fitted into a view of `view` pixels, as the view's automatic fit sizes
// it (each side rounded up); with `eitherWay`, fitted as it stands or turned
// a quarter, for pictures the viewer turns by their orientation. 0 x 0 when
// the picture is no larger than that: it is its own first frame then.
TRequestSize FrameCover(std::uint32_t width, std::uint32_t height, TRequestSize view,
                        bool eitherWay);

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

// The picture's first frame for a view of `view` pixels (DecodeProtocol.h's
// first-frame request) into `sink`, with the whole picture's size in the
// outcome: what the file holds or its decoder makes for much less than the
// full decode. A type or file without one fails with noFirstFrame set, at
// once: the full decode is never tried here.
TDecodeOutcome DecodeFirstFrame(std::string_view type, const void* data, std::size_t size,
                                TRequestSize view, IPixelSink& sink);

}  // namespace moravel::decode
