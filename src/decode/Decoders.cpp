#include "decode/Decoders.h"

#include "decode/AvifDecoder.h"
#include "decode/PhotoDecoders.h"
#include "decode/PixelSink.h"

#include <Magick++.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace moravel::decode {
namespace {

TDecodeOutcome DecodeWithMagick(const char* coder, const void* data, std::size_t size,
                                IPixelSink& sink);
TDecodeOutcome DecodeWithLibRaw(const char* coder, const void* data, std::size_t size,
                                IPixelSink& sink);
TDecodeOutcome DecodePcx(const char* coder, const void* data, std::size_t size, IPixelSink& sink);
TDecodeOutcome DecodeTarga(const char* coder, const void* data, std::size_t size, IPixelSink& sink);

using TFirstFrameFunction = TDecodeOutcome (*)(const void* data, std::size_t size,
                                               TRequestSize view, IPixelSink& sink);

struct TTypeEntry {
    const char* type;  // lower-case extension
    TDecodeOutcome (*decode)(const char* coder, const void* data, std::size_t size,
                             IPixelSink& sink);
    const char* coder;  // ImageMagick's coder name
    // The first frame, for the types that have one (OffersFirstFrame).
    TFirstFrameFunction firstFrame = nullptr;
};

// ImageMagick reads Canon CRW files only through an outside program
// (ufraw-batch, not in Debian 12), so they go to LibRaw directly.
constexpr TTypeEntry kTypes[] = {
    {"arw", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"avif",
     DecodeHeifFamily,
     nullptr,
     FirstFrameWithLibheif},  // libavif or libheif, by the brands
    {"cr2", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"cr3", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"crw", DecodeWithLibRaw, nullptr, FirstFrameOfCameraRaw},
    {"dcx", DecodePcx, "DCX"},
    {"dng", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"heic", DecodeHeifFamily, nullptr, FirstFrameWithLibheif},
    {"heif", DecodeHeifFamily, nullptr, FirstFrameWithLibheif},
    {"j2k", DecodeWithMagick, "J2K"},
    {"jp2", DecodeWithMagick, "JP2"},
    {"jxl", DecodeWithLibjxl, nullptr, FirstFrameWithLibjxl},
    {"nef", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"nrw", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"orf", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"pcx", DecodePcx, "PCX"},
    {"pef", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"psd", DecodeWithMagick, "PSD"},
    {"raf", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"rw2", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"sr2", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"srf", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"srw", DecodeCameraRaw, nullptr, FirstFrameOfCameraRaw},
    {"tga", DecodeTarga, "TGA"},
    {"tif", DecodeWithMagick, "TIFF"},
    {"webp", DecodeWithLibwebp, nullptr, FirstFrameWithLibwebp},
    {"wmf", DecodeWithMagick, "WMF"},
};
static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes),
                             [](const TTypeEntry& a, const TTypeEntry& b) {
                                 return std::string_view(a.type) < std::string_view(b.type);
                             }));
// The viewer asks for first frames of exactly these types.
static_assert(std::all_of(std::begin(kTypes), std::end(kTypes), [](const TTypeEntry& e) {
    return (e.firstFrame != nullptr) == OffersFirstFrame(e.type);
}));

const TTypeEntry* FindType(std::string_view type)
{
    const auto* it = std::lower_bound(
        std::begin(kTypes), std::end(kTypes), type, [](const TTypeEntry& e, std::string_view t) {
            return std::string_view(e.type) < t;
        });
    // The search yields the first entry not less than the type, which need not be equal: "gif"
    // lands on "heic", and this comparison turns that into null.
    return it != std::end(kTypes) && it->type == type ? it : nullptr;
}

// The byte order ImageMagick writes so that each pixel reads as 0xAARRGGBB.
constexpr const char* kNativeArgbMap = std::endian::native == std::endian::little ? "BGRA" : "ARGB";

// ImageMagick 6 leaves the opacity of a picture without alpha as its pixel
// cache's memory held it (an opaque Targa's comes out as heap garbage, so
// two decodes of one file differed): opaque words get their top byte here.
void MakeOpaque(std::uint32_t* pixels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] |= 0xFF000000u;
}

// Scales the colour channels by alpha in place and leaves alpha itself alone. It must run once per
// pixel, since a second pass would darken the picture again.
void Premultiply(std::uint32_t* pixels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint32_t a = p >> 24;
        if (a == 255)
            continue;
        // Adding 127 rounds to the nearest value: colour 200 at alpha 128 is (25600 + 127) / 255 =
        // 100. Alpha 0 clears the colour altogether.
        const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        pixels[i] = (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) |
                    scale(p & 0xFF);
    }
}

// ImageMagick leaves Targa rows in the order the file stores them and only
// notes where the first one belongs; the viewer wants the top row first.
void TurnTopLeftUp(Magick::Image& image)
{
    // None of these turns swaps width and height. Orientations that would do so fall to the
    // default and leave the image as it is.
    switch (image.orientation()) {
    case Magick::BottomLeftOrientation:
        image.flip();
        break;
    case Magick::TopRightOrientation:
        image.flop();
        break;
    case Magick::BottomRightOrientation:
        image.rotate(180);
        break;
    default:
        break;
    }
}

// One deleter for the three ImageMagick types, chosen by overload. The image overload frees the
// whole list, as a read can return several linked pictures.
struct TMagickDeleter {
    void operator()(MagickCore::ImageInfo* p) const { MagickCore::DestroyImageInfo(p); }
    void operator()(MagickCore::ExceptionInfo* p) const { MagickCore::DestroyExceptionInfo(p); }
    void operator()(MagickCore::Image* p) const { MagickCore::DestroyImageList(p); }
};

// CMYK (0 is no ink) as libtiff's RGBA reading shows 8-bit CMYK, and so as Qt
// shows an 8-bit CMYK TIFF: each colour (255 - ink) * (255 - black) / 255,
// from the samples rounded to 8 bits (ImageMagick's own conversion rounds
// another way). Like Qt's, it passes over an embedded CMYK profile.
TDecodeOutcome PassCmyk(Magick::Image& image, IPixelSink& sink)
{
    const std::size_t width = image.columns();
    std::vector<unsigned char> cmyk(width * kBandRows * 4);
    return PassBands(
        sink,
        width,
        image.rows(),
        EPixelFormat::kOpaque,
        [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
            image.write(
                ssize_t(0), ssize_t(y), width, rows, "CMYK", Magick::CharPixel, cmyk.data());
            const unsigned char* p = cmyk.data();
            for (std::size_t i = 0; i < width * rows; ++i, p += 4) {
                const std::uint32_t white = 255u - p[3];
                const auto level = [white](std::uint32_t ink) {
                    return (255u - ink) * white / 255u;
                };
                band[i] = 0xFF000000u | level(p[0]) << 16 | level(p[1]) << 8 | level(p[2]);
            }
        });
}

TDecodeOutcome DecodeWithMagick(const char* coder, const void* data, std::size_t size,
                                IPixelSink& sink)
{
    try {
        std::unique_ptr<MagickCore::ImageInfo, TMagickDeleter> info(MagickCore::AcquireImageInfo());
        std::unique_ptr<MagickCore::ExceptionInfo, TMagickDeleter> exception(
            MagickCore::AcquireExceptionInfo());
        // The coder is named and affirmed, so the content never chooses
        // another one (Magick++'s read by name leaves Targa to detection).
        MagickCore::CopyMagickString(info->magick, coder, MaxTextExtent);
        MagickCore::FormatLocaleString(info->filename, MaxTextExtent, "%s:", coder);
        info->affirm = MagickCore::MagickTrue;
        // The first picture only: DCX's first page, PSD's flattened picture
        // (not its layers).
        info->scene = 0;
        info->number_scenes = 1;
        std::unique_ptr<MagickCore::Image, TMagickDeleter> read(
            MagickCore::BlobToImage(info.get(), data, size, exception.get()));
        // Warnings about damaged data leave a picture; errors do not.
        if (!read || exception->severity >= MagickCore::ErrorException)
            return Failure(exception->reason ? exception->reason : "the data does not decode");
        Magick::Image image(read.release());
        if (std::string_view(coder) == "TGA")
            TurnTopLeftUp(image);
        const std::size_t width = image.columns();
        const std::size_t height = image.rows();
        if (!WithinLimit(width, height))
            return Failure("the picture has " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");
        if (image.colorSpace() == Magick::CMYKColorspace && !image.matte())
            return PassCmyk(image, sink);
        if (image.colorSpace() != Magick::sRGBColorspace &&
            image.colorSpace() != Magick::RGBColorspace &&
            image.colorSpace() != Magick::GRAYColorspace)
            image.colorSpace(Magick::sRGBColorspace);
        const bool alpha = image.matte();
        const EPixelFormat format = alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
        return PassBands(
            sink, width, height, format, [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
                image.write(
                    ssize_t(0), ssize_t(y), width, rows, kNativeArgbMap, Magick::CharPixel, band);
                if (alpha)
                    Premultiply(band, width * rows);
                else
                    MakeOpaque(band, width * rows);
            });
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

// Reads two bytes, low byte first, with no range check; the header size tests in IsOneBitPcx,
// IsGreyAlphaTarga and DecodePcx cover its uses.
unsigned Le16(const unsigned char* d)
{
    return unsigned(d[0]) | unsigned(d[1]) << 8;
}

// ImageMagick 6 shows one-bit PCX pictures (scans, faxes) as white on black:
// 0 is black and 1 white, as PC Paintbrush, Pillow and GIMP read them,
// whatever the header's palette says. Those are read here, the rest by
// ImageMagick.
bool IsOneBitPcx(const unsigned char* d, std::size_t size)
{
    constexpr std::size_t kHeader = 128;
    // Byte 3 holds the bits per pixel in each plane and byte 65 the number of planes; both must be
    // 1, as four one-bit planes make 16 colours. The size test comes first and also covers the
    // header reads in DecodeOneBitPcx.
    return size >= kHeader && d[0] == 0x0A && d[3] == 1 && d[65] == 1;
}

TDecodeOutcome DecodeOneBitPcx(const unsigned char* d, std::size_t size, IPixelSink& sink)
{
    const unsigned left = Le16(d + 4), top = Le16(d + 6);
    const unsigned right = Le16(d + 8), bottom = Le16(d + 10);
    const std::size_t stride = Le16(d + 66);
    if (right < left || bottom < top)
        return Failure("the PCX window is empty");
    const std::size_t width = right - left + 1;
    const std::size_t height = bottom - top + 1;
    if (!WithinLimit(width, height) || stride < (width + 7) / 8)
        return Failure("the PCX header is damaged");
    // A run may go on from one row into the next.
    const bool runs = d[2] == 1;
    std::size_t pos = 128;
    // The most the data can give (a run is two bytes for at most 63), checked
    // before the rows' memory is taken: a header alone may claim gigabytes.
    const std::size_t available = size - pos;
    if (stride * height > (runs ? available / 2 * 63 + available % 2 : available))
        return Failure("the PCX data ends early");
    std::vector<unsigned char> bits(stride * height);
    for (std::size_t n = 0; n < bits.size();) {
        if (pos == size)
            return Failure("the PCX data ends early");
        unsigned value = d[pos++];
        std::size_t count = 1;
        if (runs && (value & 0xC0) == 0xC0) {
            if (pos == size)
                return Failure("the PCX data ends early");
            count = value & 0x3F;
            value = d[pos++];
        }
        count = std::min(count, bits.size() - n);
        std::memset(bits.data() + n, int(value), count);
        n += count;
    }
    return PassRows(
        sink, width, height, EPixelFormat::kOpaque, [&](std::size_t y, std::uint32_t* out) {
            const unsigned char* line = bits.data() + y * stride;
            for (std::size_t x = 0; x < width; ++x)
                out[x] = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        });
}

// A DCX file is a list of PCX pages; the viewer shows the first.
TDecodeOutcome DecodePcx(const char* coder, const void* data, std::size_t size, IPixelSink& sink)
{
    const auto* d = static_cast<const unsigned char*>(data);
    std::size_t page = 0;
    // The first page's offset is the 32-bit little-endian number after the four-byte DCX mark. A
    // file too short to hold it gets size as its page, which fails the test below and leaves the
    // verdict to ImageMagick.
    if (std::string_view(coder) == "DCX")
        page = size >= 8 ? std::size_t(Le16(d + 4)) | std::size_t(Le16(d + 6)) << 16 : size;
    try {
        // The comparison comes first so that size - page cannot wrap when the offset points past
        // the end.
        if (page < size && IsOneBitPcx(d + page, size - page))
            return DecodeOneBitPcx(d + page, size - page, sink);
    } catch (const std::bad_alloc&) {
        return Failure("no memory for the pixels");
    }
    // ImageMagick gets the whole file, not the page, because its DCX coder reads the page list
    // itself.
    return DecodeWithMagick(coder, data, size, sink);
}

// Targa files of two bytes a pixel are read here, uncompressed or run-length:
// ImageMagick 6 reads the grey kind (a grey and an alpha byte for each pixel,
// types 3 and 11) as 5-5-5 colour, and rounds the 5-bit levels of the colour
// kind (types 2 and 10) where Targa readers repeat their top bits. The rest
// go to ImageMagick.
enum class ETargaPixels { kGreyAlpha, kFiveBit, kOther };

ETargaPixels TwoByteTargaKind(const unsigned char* d, std::size_t size)
{
    constexpr std::size_t kHeader = 18;
    if (size < kHeader)
        return ETargaPixels::kOther;
    if ((d[2] == 3 || d[2] == 11) && d[16] == 16)
        return ETargaPixels::kGreyAlpha;
    if ((d[2] == 2 || d[2] == 10) && (d[16] == 15 || d[16] == 16))
        return ETargaPixels::kFiveBit;
    return ETargaPixels::kOther;
}

// A 5-bit level widened to 8 bits by repeating its top bits (31 is 255).
constexpr std::uint32_t FiveToEight(std::uint32_t v)
{
    return (v << 3) | (v >> 2);
}
static_assert(FiveToEight(0) == 0 && FiveToEight(10) == 82 && FiveToEight(31) == 255);

TDecodeOutcome DecodeTwoByteTarga(ETargaPixels kind, const unsigned char* d, std::size_t size,
                                  IPixelSink& sink)
{
    const std::size_t width = Le16(d + 12);
    const std::size_t height = Le16(d + 14);
    if (!WithinLimit(width, height))
        return Failure("the Targa picture has no pixels");
    // The pixels follow the identification text and the colour map, which a
    // true-colour or grey picture may carry but does not use.
    std::size_t pos = 18 + std::size_t(d[0]);
    if (d[1] != 0)
        pos += std::size_t(Le16(d + 5)) * ((std::size_t(d[7]) + 7) / 8);
    const std::size_t count = width * height;
    const bool runs = d[2] == 10 || d[2] == 11;
    // The most the data can give (a repeated pixel is three bytes for at
    // most 128), checked before the pixels' memory is taken: a header alone
    // may claim half a gigabyte.
    const std::size_t available = pos <= size ? size - pos : 0;
    if (count > (runs ? available / 3 * 128 : available / 2))
        return Failure("the Targa data ends early");
    std::vector<unsigned char> pixels(count * 2);
    for (std::size_t n = 0; n < count;) {
        std::size_t run = count - n;
        bool repeat = false;
        if (runs) {
            if (pos >= size)
                return Failure("the Targa data ends early");
            const unsigned head = d[pos++];
            run = std::min<std::size_t>((head & 0x7F) + 1, count - n);
            repeat = (head & 0x80) != 0;
        }
        const std::size_t stored = repeat ? 2 : run * 2;
        if (pos > size || size - pos < stored)
            return Failure("the Targa data ends early");
        for (std::size_t i = 0; i < run; ++i)
            std::memcpy(pixels.data() + (n + i) * 2, d + pos + (repeat ? 0 : i * 2), 2);
        pos += stored;
        n += run;
    }
    const bool topFirst = (d[17] & 0x20) != 0;
    const bool rightFirst = (d[17] & 0x10) != 0;
    // A 5-5-5 pixel's top bit is its alpha only when the descriptor counts
    // an alpha bit; otherwise it means nothing.
    const bool alpha = kind == ETargaPixels::kGreyAlpha || (d[16] == 16 && (d[17] & 0x0F) != 0);
    const auto word = [kind, alpha](const unsigned char* p) -> std::uint32_t {
        if (kind == ETargaPixels::kGreyAlpha) {
            const std::uint32_t a = p[1];
            const std::uint32_t grey = (p[0] * a + 127) / 255;
            return a << 24 | grey << 16 | grey << 8 | grey;
        }
        const unsigned v = Le16(p);
        if (alpha && (v & 0x8000) == 0)
            return 0;  // clear, so premultiplied without colour
        return 0xFF000000u | FiveToEight((v >> 10) & 31) << 16 | FiveToEight((v >> 5) & 31) << 8 |
               FiveToEight(v & 31);
    };
    return PassRows(sink,
                    width,
                    height,
                    alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque,
                    [&](std::size_t y, std::uint32_t* out) {
                        const unsigned char* line =
                            pixels.data() + (topFirst ? y : height - 1 - y) * width * 2;
                        for (std::size_t x = 0; x < width; ++x)
                            out[x] = word(line + (rightFirst ? width - 1 - x : x) * 2);
                    });
}

TDecodeOutcome DecodeTarga(const char* coder, const void* data, std::size_t size, IPixelSink& sink)
{
    const auto* d = static_cast<const unsigned char*>(data);
    try {
        if (const ETargaPixels kind = TwoByteTargaKind(d, size); kind != ETargaPixels::kOther)
            return DecodeTwoByteTarga(kind, d, size, sink);
    } catch (const std::bad_alloc&) {
        return Failure("no memory for the pixels");
    }
    return DecodeWithMagick(coder, data, size, sink);
}

TDecodeOutcome DecodeWithLibRaw(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    LibRaw raw;
    raw.imgdata.params.output_bps = 8;
    raw.imgdata.params.use_camera_wb = 1;
    // LibRaw takes a non-const pointer but only reads through it.
    if (int err = raw.open_buffer(const_cast<void*>(data), size); err != LIBRAW_SUCCESS)
        return Failure(libraw_strerror(err));
    if (!WithinLimit(raw.imgdata.sizes.width, raw.imgdata.sizes.height))
        return Failure("the picture has too many pixels");
    if (int err = raw.unpack(); err != LIBRAW_SUCCESS)
        return Failure(libraw_strerror(err));
    if (int err = raw.dcraw_process(); err != LIBRAW_SUCCESS)
        return Failure(libraw_strerror(err));
    int err = LIBRAW_SUCCESS;
    libraw_processed_image_t* processed = raw.dcraw_make_mem_image(&err);
    if (!processed)
        return Failure(libraw_strerror(err));
    struct TRelease {
        libraw_processed_image_t* p;
        ~TRelease() { LibRaw::dcraw_clear_mem(p); }
    } release{processed};
    const std::size_t width = processed->width;
    const std::size_t height = processed->height;
    const std::size_t colors = processed->colors;
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8 ||
        (colors != 1 && colors != 3) || !WithinLimit(width, height) ||
        processed->data_size < width * height * colors)
        return Failure("LibRaw gave an unexpected picture");
    return PassRows(
        sink, width, height, EPixelFormat::kOpaque, [&](std::size_t y, std::uint32_t* out) {
            const unsigned char* src = processed->data + y * width * colors;
            for (std::size_t x = 0; x < width; ++x, src += colors) {
                const std::uint32_t r = src[0];
                const std::uint32_t g = colors == 3 ? src[1] : r;
                const std::uint32_t b = colors == 3 ? src[2] : r;
                out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        });
}

}  // namespace

// The match is exact, so "PSD" or ".psd" is unknown; the caller passes a bare extension in lower
// case.
bool IsKnownType(std::string_view type)
{
    return FindType(type) != nullptr;
}

void InitializeDecoders(const char* argv0)
{
    Magick::InitializeMagick(argv0);
    // Lower than the address-space limit, so ImageMagick fails cleanly before
    // the kernel refuses it memory; the system policy may lower them further.
    Magick::ResourceLimits::memory(std::uint64_t(1) << 30);
    Magick::ResourceLimits::map(std::uint64_t(1) << 30);
    Magick::ResourceLimits::disk(std::uint64_t(2) << 30);
    // Area bounds the pixels ImageMagick keeps in memory for one image, beyond which it turns to
    // disk. Width and height each bound a single side; the product is held to the limit by
    // WithinLimit after the read.
    Magick::ResourceLimits::area(kMaxPixels);
    Magick::ResourceLimits::width(kMaxPixels);
    Magick::ResourceLimits::height(kMaxPixels);
}

void PrepareDecoder(std::string_view type)
{
    // Any decode may format a local time.
    ::tzset();
    const TTypeEntry* entry = FindType(type);
    if (!entry)
        return;
    if (entry->decode == DecodeHeifFamily)
        heif_init(nullptr);  // its plugins, where the library has them
    if (!entry->coder)
        return;
    std::unique_ptr<MagickCore::ExceptionInfo, TMagickDeleter> exception(
        MagickCore::AcquireExceptionInfo());
    // The coder's module with the libraries it links, the list of outside
    // programs it looks up (and may not run), and the texts of the messages
    // a damaged file raises.
    MagickCore::GetMagickInfo(entry->coder, exception.get());
    MagickCore::GetDelegateInfo("*", "*", exception.get());
    MagickCore::GetLocaleInfo_("*", exception.get());
    if (std::string_view(entry->coder) == "WMF") {
        // The fonts a metafile's text may name, and its colour names.
        MagickCore::GetTypeInfo("*", exception.get());
        MagickCore::GetColorInfo("*", exception.get());
    }
}

namespace {

// Passes everything on to the sink, but refuses a size that claims more than
// the file can honestly hold (ClaimBeyondFile), before the pixels' memory is
// made: every decoder tells its size here first.
class TClaimCheckingSink final : public IPixelSink {
public:
    TClaimCheckingSink(std::string_view type, const void* data, std::size_t size, IPixelSink& sink)
        : fType(type), fData(static_cast<const unsigned char*>(data)), fSize(size), fSink(sink)
    {
    }
    bool Begin(std::uint32_t width, std::uint32_t height, EPixelFormat format) override
    {
        if (ClaimBeyondFile(fType, width, height, fData, fSize)) {
            fRefused = SizeBeyondFileText(width, height, fSize);
            return false;
        }
        return fSink.Begin(width, height, format);
    }
    std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t rows) override
    {
        return fSink.Band(firstRow, rows);
    }
    bool EndBand() override { return fSink.EndBand(); }
    const std::string& Refused() const { return fRefused; }

private:
    std::string_view fType;
    const unsigned char* fData;
    std::size_t fSize;
    IPixelSink& fSink;
    std::string fRefused;
};

}  // namespace

std::string SizeBeyondFileText(std::uint64_t width, std::uint64_t height, std::size_t fileBytes)
{
    return "the picture claims " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels from a file of " + std::to_string(fileBytes) + " bytes, more than it can hold";
}

TDecodeOutcome DecodeFirstFrame(std::string_view type, const void* data, std::size_t size,
                                TRequestSize view, IPixelSink& sink)
{
    const TTypeEntry* entry = FindType(type);
    if (!entry || !entry->firstFrame)
        return NoFirstFrame("no first frame for ." + std::string(type));
    if (!RequestSizeValid(view.width, view.height))
        return Failure("the view's size is outside the limit");
    TClaimCheckingSink checked(type, data, size, sink);
    TDecodeOutcome outcome = entry->firstFrame(data, size, view, checked);
    if (!checked.Refused().empty())
        return Failure(checked.Refused());
    // What the full decode would refuse gives no first frame either.
    if (outcome.ok && (!FullSizeValid(outcome.fullWidth, outcome.fullHeight) ||
                       ClaimBeyondFile(type,
                                       outcome.fullWidth,
                                       outcome.fullHeight,
                                       static_cast<const unsigned char*>(data),
                                       size)))
        return Failure(SizeBeyondFileText(outcome.fullWidth, outcome.fullHeight, size));
    return outcome;
}

TDecodeOutcome DecodePicture(std::string_view type, const void* data, std::size_t size,
                             IPixelSink& sink)
{
    const TTypeEntry* entry = FindType(type);
    if (!entry)
        return Failure("no decoder for ." + std::string(type));
    TClaimCheckingSink checked(type, data, size, sink);
    TDecodeOutcome outcome = entry->decode(entry->coder, data, size, checked);
    if (!checked.Refused().empty())
        return Failure(checked.Refused());
    return outcome;
}

}  // namespace moravel::decode
