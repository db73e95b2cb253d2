#pragma once
// What moravel-decode hands back to the viewer, shared by both sides.
//
// The viewer starts `moravel-decode TYPE SIZE` and writes the SIZE bytes of
// the file to its standard input. On success the helper writes a THeader to
// descriptor 3, then width * height pixels, rows top to bottom without
// padding, and exits with status 0. The pixels are 32-bit words 0xAARRGGBB
// in the machine's byte order (Qt's ARGB32 layout), premultiplied when the
// header says so, 0xFF alpha otherwise. Any other exit means the file does
// not decode; the viewer checks the header against the pixel limit before
// it allocates anything, and the bytes that follow against the header.
#include <cstdint>

namespace moravel::decode {

inline constexpr char kMagic[8] = {'M', 'R', 'V', 'D', 'E', 'C', '1', '\0'};

enum class EPixelFormat : std::uint32_t {
    kOpaque = 0,         // alpha 0xFF everywhere
    kPremultiplied = 1,  // colour channels premultiplied by alpha
};

struct THeader {
    char magic[8];
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t format;  // an EPixelFormat
    std::uint32_t reserved;
};
static_assert(sizeof(THeader) == 24);

// The viewer's pixel limit, which the helper holds to as well.
inline constexpr std::uint64_t kMaxPixels = 250'000'000;

// Limits the helper puts on itself before it reads a byte of the file. The
// largest file it takes is the viewer's largest, kMaxPictureFileBytes.
inline constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t(2) << 30;  // 2 GiB
inline constexpr unsigned kCpuSecondsLimit = 10;
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t(2) << 30;

}  // namespace moravel::decode
