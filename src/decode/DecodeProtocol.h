#pragma once
// What moravel-decode hands back to the viewer, shared by both sides.
//
// The viewer passes the picture file itself (or a memfd holding its bytes)
// on standard input and an empty memfd as descriptor 3, and names the
// picture type as the first argument; an optional second one, WIDTHxHEIGHT, is
// the size the picture will be shown at (the whole picture without it), which
// lets a camera raw file's embedded preview serve. `TYPE --first-frame
// WIDTHxHEIGHT` asks instead for the picture's first frame for a view of that
// many device pixels: a smaller stand-in the file holds or a decoder makes
// cheaply (a thumbnail item, a raw file's embedded preview, a scaled decode),
// never the full decode; a file without one ends the helper with
// kNoFirstFrameStatus. Both sizes are checked by RequestSizeValid in the
// viewer before it starts the helper and by ParseRequestSize in the helper.
// On success the helper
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
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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
    // The whole picture's width and height (as the pixels stand, before the
    // orientation turns them) when the pixels are a smaller stand-in for it:
    // a first frame, or a raw file's preview serving a wanted size. 0 x 0
    // when they are the whole picture, as in every answer before these.
    std::uint32_t fullWidth;
    std::uint32_t fullHeight;
};
static_assert(sizeof(THeader) == 40);

// True when a header's full size says "the whole picture" (0 x 0) or names
// a picture within the pixel limit; the helper writes, and the viewer takes,
// no other.
constexpr bool FullSizeValid(std::uint64_t fullWidth, std::uint64_t fullHeight);

// The first-frame request's option, and the helper's exit status for a file
// that has no first frame to give (any other failure exits with 1).
inline constexpr std::string_view kFirstFrameOption = "--first-frame";
inline constexpr int kNoFirstFrameStatus = 3;

// The picture types the helper gives first frames of: the camera raw files
// (their embedded previews), the HEIF family (their thumbnail items), WebP
// (a scaled decode) and JPEG XL (its 1:8 pass). The viewer starts no helper
// for the others' first frames.
constexpr bool OffersFirstFrame(std::string_view type)
{
    constexpr std::string_view kTypes[] = {"arw",
                                           "avif",
                                           "cr2",
                                           "cr3",
                                           "crw",
                                           "dng",
                                           "heic",
                                           "heif",
                                           "jxl",
                                           "nef",
                                           "nrw",
                                           "orf",
                                           "pef",
                                           "raf",
                                           "rw2",
                                           "sr2",
                                           "srf",
                                           "srw",
                                           "webp"};
    for (const std::string_view t : kTypes)
        if (t == type)
            return true;
    return false;
}

// The largest side of a size a request names (a view, a wanted size): far
// beyond any screen, and small enough that nothing derived from it overflows.
inline constexpr std::uint32_t kMaxRequestSide = 32768;

struct TRequestSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

constexpr bool RequestSizeValid(std::uint64_t width, std::uint64_t height)
{
    return width > 0 && height > 0 && width <= kMaxRequestSide && height <= kMaxRequestSide;
}

// "WIDTHxHEIGHT", decimal digits only, each side 1 to kMaxRequestSide;
// nullopt for anything else.
constexpr std::optional<TRequestSize> ParseRequestSize(std::string_view text)
{
    std::uint64_t sides[2] = {0, 0};
    std::size_t side = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == 'x' && side == 0 && digits > 0) {
            side = 1;
            digits = 0;
            continue;
        }
        if (c < '0' || c > '9' || ++digits > 6)
            return std::nullopt;
        sides[side] = sides[side] * 10 + std::uint64_t(c - '0');
    }
    if (side != 1 || digits == 0 || !RequestSizeValid(sides[0], sides[1]))
        return std::nullopt;
    return TRequestSize{std::uint32_t(sides[0]), std::uint32_t(sides[1])};
}
static_assert(ParseRequestSize("1114x944")->height == 944 && ParseRequestSize("1x1") &&
              !ParseRequestSize("0x5") && !ParseRequestSize("5x") && !ParseRequestSize("x5") &&
              !ParseRequestSize("32769x5") && !ParseRequestSize("5x5x5") &&
              !ParseRequestSize("+5x5") && !ParseRequestSize("0000001x1") && !ParseRequestSize(""));

// The largest profile the viewer takes.
inline constexpr std::uint32_t kMaxIccBytes = std::uint32_t(16) << 20;

// The viewer's pixel limit, which the helper holds to as well.
inline constexpr std::uint64_t kMaxPixels = 250'000'000;

// The one test of the limit, for both processes: true when a picture of
// `width` x `height` pixels has more than kMaxPixels. Each side is checked
// first so the product cannot overflow.
constexpr bool AboveLimit(std::uint64_t width, std::uint64_t height)
{
    return width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels;
}

// True when a picture of `width` x `height` has pixels, and not too many.
constexpr bool WithinLimit(std::uint64_t width, std::uint64_t height)
{
    return width > 0 && height > 0 && !AboveLimit(width, height);
}

constexpr bool FullSizeValid(std::uint64_t fullWidth, std::uint64_t fullHeight)
{
    return (fullWidth == 0 && fullHeight == 0) || WithinLimit(fullWidth, fullHeight);
}

// Tiny files that claim huge pictures. Beyond the pixel limit, a picture
// larger than kFreePixels is refused when it claims more pixels per byte of
// its file than its coding can give for any content: a header that promises
// 225 megapixels over a few bytes costs 900 MB of memory to show one colour.
// What each coding can give at most, in pixels per byte of file:
// - deflate (PNG) expands at most 1032:1 (a 258-byte match in two one-bit
//   codes), and a picture of one bit per pixel packs 8 pixels in a byte;
inline constexpr std::uint64_t kDeflatePixelsPerByte = 8 * 1032;
// - GIF's LZW codes grow to 12 bits and one stands for at most a string of
//   the table's 4096 entries: 4096 pixels per 12 bits;
inline constexpr std::uint64_t kLzwPixelsPerByte = (4096 * 8 + 11) / 12;
// - JPEG with Huffman codes (baseline, extended, progressive) spends at
//   least a one-bit code on each 8 x 8 block's DC difference;
inline constexpr std::uint64_t kHuffmanJpegPixelsPerByte = 64 * 8;
// - VP8 (lossy WebP) key frames code each 16 x 16 macroblock's luma and
//   chroma modes with fixed probabilities, at least 3.4 bits together (the
//   DC modes: 2.57 + 0.85); counted as 2;
inline constexpr std::uint64_t kVp8PixelsPerByte = 256 * 8 / 2;
// - PCX's runs give 63 bytes for 2, at 8 pixels a byte; Targa's runs 128
//   pixels for at least 2 bytes;
inline constexpr std::uint64_t kPcxPixelsPerByte = 63 * 8 / 2;
inline constexpr std::uint64_t kTargaPixelsPerByte = 128 / 2;
// - uncompressed pixels (BMP without runs, PNM, WBMP) take 1 bit at least;
inline constexpr std::uint64_t kUncompressedPixelsPerByte = 8;
// - codings without a floor are held to deflate's: a lossless WebP (VP8L),
//   whose prefix codes of one symbol cost no bits at all; the arithmetic and
//   range coders of JPEG, HEVC, AV1, JPEG 2000 and JPEG XL, whose estimates
//   make a repeated decision cost a small fraction of a bit; BMP runs with
//   their end-of-picture and skip codes; TIFF's fax codings (one bit for an
//   empty row); grids of one tile repeated (HEIF); drawings (WMF); and camera
//   raw files. A picture denser than the densest PNG holds next to nothing
//   worth its memory.
inline constexpr std::uint64_t kFloorlessPixelsPerByte = kDeflatePixelsPerByte;
// Any file may claim up to this many pixels, however small it is: a blank
// canvas of a camera's size in a few bytes is a real picture.
inline constexpr std::uint64_t kFreePixels = 32'000'000;

static_assert(kLzwPixelsPerByte == 2731 && kVp8PixelsPerByte == 1024 &&
              kHuffmanJpegPixelsPerByte < kFloorlessPixelsPerByte);

// True when JPEG data's first frame header codes with arithmetic coding
// (SOF9 to SOF15); false for Huffman coding and when there is none.
inline bool JpegArithmeticCoded(const unsigned char* d, std::size_t n)
{
    std::size_t pos = 2;  // after the start of image
    while (n >= 4 && pos <= n - 4) {
        const unsigned marker = d[pos + 1];
        if (d[pos] != 0xFF || marker == 0xFF) {  // stray bytes, fill bytes
            ++pos;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker >= 0xC9;
        if (marker == 0xDA || marker == 0xD9)  // no frame header before the data
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            pos += 2;
            continue;
        }
        pos += 2 + ((std::size_t(d[pos + 2]) << 8) | d[pos + 3]);
    }
    return false;
}

// The most pixels per byte a file of `type` (the lower-case extension, or Qt's
// format name) with the bytes [d, d + n) can honestly hold.
inline std::uint64_t MaxPixelsPerByte(std::string_view type, const unsigned char* d, std::size_t n)
{
    if (type == "png")
        return kDeflatePixelsPerByte;
    if (type == "gif")
        return kLzwPixelsPerByte;
    if (type == "jpg" || type == "jpeg" || type == "jpe")
        return JpegArithmeticCoded(d, n) ? kFloorlessPixelsPerByte : kHuffmanJpegPixelsPerByte;
    if (type == "webp")  // a simple lossy file: "RIFF" size "WEBP" "VP8 "
        return n >= 16 && d[12] == 'V' && d[13] == 'P' && d[14] == '8' && d[15] == ' '
                   ? kVp8PixelsPerByte
                   : kFloorlessPixelsPerByte;
    if (type == "bmp") {  // BI_RGB or BI_BITFIELDS, or the old header without runs
        const bool oldHeader = n >= 18 && d[14] == 12 && d[15] == 0 && d[16] == 0 && d[17] == 0;
        const bool plain =
            n >= 34 && (d[30] == 0 || d[30] == 3) && d[31] == 0 && d[32] == 0 && d[33] == 0;
        return oldHeader || plain ? kUncompressedPixelsPerByte : kFloorlessPixelsPerByte;
    }
    if (type == "ppm" || type == "pgm" || type == "pbm" || type == "pxm" || type == "wbmp")
        return kUncompressedPixelsPerByte;
    if (type == "tga")
        return kTargaPixelsPerByte;
    if (type == "pcx" || type == "dcx")
        return kPcxPixelsPerByte;
    return kFloorlessPixelsPerByte;
}

// True when a picture of `width` x `height` (within the pixel limit) claims
// more than a file of `type` with the bytes [d, d + n) can honestly hold.
inline bool ClaimBeyondFile(std::string_view type, std::uint64_t width, std::uint64_t height,
                            const unsigned char* d, std::size_t n)
{
    if (AboveLimit(width, height))
        return false;  // the pixel limit's to refuse
    const std::uint64_t pixels = width * height;
    return pixels > kFreePixels && pixels / MaxPixelsPerByte(type, d, n) >= n;
}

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
