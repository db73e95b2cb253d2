#pragma once
// What moravel-decode hands back to the viewer, shared by both sides.
//
// The viewer passes the picture file itself (or a memfd holding its bytes)
// on standard input and an empty memfd as descriptor 3, and names the
// picture type as the first argument; an optional second one, WIDTHxHEIGHT, is
// the size the picture will be shown at (the whole picture without it), which
// lets a camera raw file's embedded preview serve. On success the helper
// exits with status 0 after sizing
// descriptor 3 to kPixelOffset + width * height * 4 bytes: a THeader at
// offset 0 and the pixels, rows top to bottom without padding, at
// kPixelOffset (a page boundary, so the viewer can map them in place). The
// pixels are 32-bit words 0xAARRGGBB in the machine's byte order (Qt's
// ARGB32 layout), premultiplied when the header says so, 0xFF alpha
// otherwise. The ICC profile the pixels are in, when the file has one, follows
// the pixels (iccBytes of it; the descriptor is that much longer). Any other
// exit means the file does not decode. The viewer checks the header against
// the pixel limit and the size against the header before it maps anything.
// The viewer parses the profile bytes (its parser has a fuzz harness).
#include <cstdint>

namespace moravel::decode {

inline constexpr char kMagic[8] = {'M', 'R', 'V', 'D', 'E', 'C', '1', '\0'};
inline constexpr std::uint64_t kPixelOffset = 4096;

enum class EPixelFormat : std::uint32_t {
    kOpaque = 0,         // alpha 0xFF everywhere
    kPremultiplied = 1,  // colour channels premultiplied by alpha
};

struct THeader {
    char magic[8];
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t format;  // an EPixelFormat
    // The EXIF orientation (1 to 8) the viewer is to turn the pixels by; 0
    // or 1 when they stand as they are to be shown.
    std::uint32_t orientation;
    // Bytes of ICC profile after the pixels; 0 for sRGB. Added after the
    // first fields: an answer with only those has zeros here.
    std::uint32_t iccBytes;
    std::uint32_t reserved;
};
static_assert(sizeof(THeader) == 32);

// The largest profile the viewer takes.
inline constexpr std::uint32_t kMaxIccBytes = std::uint32_t(16) << 20;

// The viewer's pixel limit, which the helper holds to as well.
inline constexpr std::uint64_t kMaxPixels = 250'000'000;

// Limits the helper puts on itself before it reads a byte of the file. The
// largest file it takes is the viewer's largest, kMaxPictureFileBytes.
inline constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t(2) << 30;  // 2 GiB
// ImageMagick's own clock, which runs from the start of the process.
inline constexpr unsigned kCpuSecondsLimit = 10;
// The CPU time of all the helper's threads together (RLIMIT_CPU). A grid
// picture's tiles decode on up to eight threads, which take about the CPU
// time one thread would (3.7 s for a 48-megapixel HEIC of 29 MB here) but
// spend it in an eighth of the wall time, so the wall limit no longer holds
// such a decode to a few seconds' work and this one does: room for a
// 200-megapixel phone photograph on a machine half as fast as this one,
// and still a bound on what a crafted file can burn.
inline constexpr unsigned kProcessCpuSecondsLimit = 20;
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t(2) << 30;

}  // namespace moravel::decode
