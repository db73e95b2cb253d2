#include "decode/PhotoDecoders.h"

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace moravel::decode {
namespace {

TDecodeOutcome Failure(std::string text)
{
    TDecodeOutcome outcome;
    outcome.error = std::move(text);
    return outcome;
}

TDecodeOutcome Success(std::uint32_t width, std::uint32_t height, EPixelFormat format,
                       int orientation = 1)
{
    TDecodeOutcome outcome;
    outcome.ok = true;
    outcome.width = width;
    outcome.height = height;
    outcome.format = format;
    outcome.orientation = orientation;
    return outcome;
}

bool WithinLimit(std::uint64_t width, std::uint64_t height)
{
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
           width * height <= kMaxPixels;
}

std::string SizeText(std::uint64_t width, std::uint64_t height)
{
    return "the picture has " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint32_t PremultipliedWord(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    if (a != 255) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
    }
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Rows handed over at a time where a decoder keeps a picture of its own.
constexpr std::uint32_t kBandRows = 32;

// Copies rows of 8-bit RGB (3 bytes a pixel) or RGBA (4) into the sink.
bool CopyRows(IPixelSink& sink, const unsigned char* source, std::size_t stride,
              std::uint32_t width, std::uint32_t height, int channels, bool premultiplied)
{
    for (std::uint32_t y = 0; y < height; y += kBandRows) {
        const std::uint32_t rows = std::min(kBandRows, height - y);
        std::uint32_t* band = sink.Band(y, rows);
        if (!band)
            return false;
        for (std::uint32_t row = 0; row < rows; ++row) {
            const unsigned char* s = source + std::size_t(y + row) * stride;
            std::uint32_t* out = band + std::size_t(row) * width;
            if (channels == 3) {
                for (std::uint32_t x = 0; x < width; ++x, s += 3)
                    out[x] = 0xFF000000u | (std::uint32_t(s[0]) << 16) |
                             (std::uint32_t(s[1]) << 8) | s[2];
            } else {
                for (std::uint32_t x = 0; x < width; ++x, s += 4)
                    out[x] = premultiplied
                                 ? (std::uint32_t(s[3]) << 24) | (std::uint32_t(s[0]) << 16) |
                                       (std::uint32_t(s[1]) << 8) | s[2]
                                 : PremultipliedWord(s[0], s[1], s[2], s[3]);
            }
        }
        if (!sink.EndBand())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// HEIF, HEIC, AVIF.

struct THeifDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(const heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(const heif_image* p) const { heif_image_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};

std::string HeifText(const heif_error& error)
{
    return error.message && *error.message ? error.message : "the data does not decode";
}

}  // namespace

TDecodeOutcome DecodeWithLibheif(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    heif_init(nullptr);
    std::unique_ptr<heif_context, THeifDeleter> context(heif_context_alloc());
    if (!context)
        return Failure("no memory for the decoder");
    heif_error error =
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok)
        return Failure(HeifText(error));
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    std::unique_ptr<const heif_image_handle, THeifDeleter> handle(rawHandle);
    if (error.code != heif_error_Ok)
        return Failure(HeifText(error));
    // The size with the file's own crop and rotation applied, refused before
    // anything is decoded.
    const int claimedWidth = heif_image_handle_get_width(handle.get());
    const int claimedHeight = heif_image_handle_get_height(handle.get());
    if (claimedWidth <= 0 || claimedHeight <= 0 ||
        !WithinLimit(std::uint64_t(claimedWidth), std::uint64_t(claimedHeight)))
        return Failure(SizeText(std::uint64_t(std::max(claimedWidth, 0)),
                                std::uint64_t(std::max(claimedHeight, 0))));
    // Refused before the decoding's time and memory, not only at the sink.
    if (ClaimBeyondFile("heif",
                        std::uint64_t(claimedWidth),
                        std::uint64_t(claimedHeight),
                        static_cast<const unsigned char*>(data),
                        size))
        return Failure(
            SizeBeyondFileText(std::uint64_t(claimedWidth), std::uint64_t(claimedHeight), size));
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, THeifDeleter> options(heif_decoding_options_alloc());
    if (!options)
        return Failure("no memory for the decoder");
    options->convert_hdr_to_8bit = 1;  // 10- and 12-bit pictures shown at 8 bits
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(),
                              &rawImage,
                              heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get());
    std::unique_ptr<const heif_image, THeifDeleter> image(rawImage);
    if (error.code != heif_error_Ok || !image)
        return Failure(HeifText(error));
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    if (!plane || width <= 0 || height <= 0 ||
        !WithinLimit(std::uint64_t(width), std::uint64_t(height)) || stride < width * channels ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return Failure("libheif gave an unexpected picture");
    const EPixelFormat format = alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
    if (!sink.Begin(std::uint32_t(width), std::uint32_t(height), format) ||
        !CopyRows(sink,
                  plane,
                  std::size_t(stride),
                  std::uint32_t(width),
                  std::uint32_t(height),
                  channels,
                  premultiplied))
        return Failure("the pixels cannot be passed on");
    return Success(std::uint32_t(width), std::uint32_t(height), format);
}

// ---------------------------------------------------------------------------
// JPEG XL.

namespace {

struct TJxlDeleter {
    void operator()(JxlDecoder* p) const { JxlDecoderDestroy(p); }
};
struct TRunnerDeleter {
    void operator()(void* p) const { JxlResizableParallelRunnerDestroy(p); }
};

// Where libjxl's rows go: it hands over pieces of rows as 8-bit RGBA from
// several threads at once, each piece written here as 0xAARRGGBB words. A
// row at a time in the cache beats libjxl's own interleaving into the
// picture, which stores a byte at a time across the whole picture.
struct TJxlRows {
    std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool premultiply = false;
};

void PutJxlRow(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* rgba)
{
    const auto& rows = *static_cast<const TJxlRows*>(opaque);
    if (y >= rows.height || x >= rows.width || count > rows.width - x)
        return;
    const auto* s = static_cast<const unsigned char*>(rgba);
    std::uint32_t* out = rows.pixels + y * rows.width + x;
    for (std::size_t i = 0; i < count; ++i, s += 4)
        out[i] = rows.premultiply ? PremultipliedWord(s[0], s[1], s[2], s[3])
                                  : (std::uint32_t(s[3]) << 24) | (std::uint32_t(s[0]) << 16) |
                                        (std::uint32_t(s[1]) << 8) | s[2];
}

}  // namespace

TDecodeOutcome DecodeWithLibjxl(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    std::unique_ptr<JxlDecoder, TJxlDeleter> decoder(JxlDecoderCreate(nullptr));
    std::unique_ptr<void, TRunnerDeleter> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner)
        return Failure("no memory for the decoder");
    // The first full frame (coalesced, so an animation's first picture as
    // shown), turned upright by the file's orientation.
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(decoder.get(), JxlResizableParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), static_cast<const std::uint8_t*>(data), size) !=
            JXL_DEC_SUCCESS)
        return Failure("the decoder cannot be set up");
    JxlDecoderCloseInput(decoder.get());

    const JxlPixelFormat pixelFormat{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    bool haveInfo = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TJxlRows rows;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return Failure("the JPEG XL header does not decode");
            // Orientations 5 to 8 turn the picture on its side.
            const bool sideways = info.orientation >= JXL_ORIENT_TRANSPOSE;
            width = sideways ? info.ysize : info.xsize;
            height = sideways ? info.xsize : info.ysize;
            if (!WithinLimit(width, height))
                return Failure(SizeText(width, height));
            if (ClaimBeyondFile(
                    "jxl", width, height, static_cast<const unsigned char*>(data), size))
                return Failure(SizeBeyondFileText(width, height, size));
            JxlResizableParallelRunnerSetThreads(
                runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
            haveInfo = true;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            if (!haveInfo || rows.pixels ||
                JxlDecoderImageOutBufferSize(decoder.get(), &pixelFormat, &bytes) !=
                    JXL_DEC_SUCCESS ||
                bytes != std::size_t(width) * height * 4)
                return Failure("libjxl asks for an unexpected picture");
            const EPixelFormat format =
                info.alpha_bits > 0 ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
            // The whole picture as one band, which the rows fill in any order.
            if (!sink.Begin(width, height, format) || !(rows.pixels = sink.Band(0, height)))
                return Failure("the pixels cannot be passed on");
            rows.width = width;
            rows.height = height;
            rows.premultiply = info.alpha_bits > 0 && !info.alpha_premultiplied;
            if (JxlDecoderSetImageOutCallback(decoder.get(), &pixelFormat, PutJxlRow, &rows) !=
                JXL_DEC_SUCCESS)
                return Failure("libjxl refuses to hand over its rows");
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            if (!rows.pixels)
                return Failure("libjxl gave no picture");
            const bool alpha = info.alpha_bits > 0;
            if (!sink.EndBand())
                return Failure("the pixels cannot be passed on");
            return Success(
                width, height, alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque);
        }
        case JXL_DEC_NEED_MORE_INPUT:
            return Failure("the JPEG XL data is cut short");
        case JXL_DEC_SUCCESS:
            return Failure("the JPEG XL file holds no picture");
        case JXL_DEC_ERROR:
        default:
            return Failure("the JPEG XL data does not decode");
        }
    }
}

// ---------------------------------------------------------------------------
// WebP.

namespace {

// 0xAARRGGBB words in memory, straight or premultiplied.
constexpr WEBP_CSP_MODE kWebpWords = kLittleEndian ? MODE_BGRA : MODE_ARGB;
constexpr WEBP_CSP_MODE kWebpPremultipliedWords = kLittleEndian ? MODE_bgrA : MODE_Argb;

struct TAnimDeleter {
    void operator()(WebPAnimDecoder* p) const { WebPAnimDecoderDelete(p); }
};

// An animation's first frame as shown: composed on its canvas by libwebp.
TDecodeOutcome DecodeFirstWebpFrame(const void* data, std::size_t size, IPixelSink& sink)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return Failure("the WebP decoder cannot be set up");
    options.color_mode = kWebpPremultipliedWords;
    options.use_threads = 0;
    const WebPData webp{static_cast<const std::uint8_t*>(data), size};
    std::unique_ptr<WebPAnimDecoder, TAnimDeleter> decoder(WebPAnimDecoderNew(&webp, &options));
    WebPAnimInfo info{};
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
        return Failure("the WebP animation does not decode");
    if (!WithinLimit(info.canvas_width, info.canvas_height))
        return Failure(SizeText(info.canvas_width, info.canvas_height));
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        return Failure("the WebP animation's first frame does not decode");
    const std::size_t count = std::size_t(info.canvas_width) * info.canvas_height;
    const auto* words = reinterpret_cast<const std::uint32_t*>(canvas);
    // A frame smaller than the canvas leaves the rest transparent.
    const bool opaque =
        std::all_of(words, words + count, [](std::uint32_t p) { return (p >> 24) == 0xFF; });
    const EPixelFormat format = opaque ? EPixelFormat::kOpaque : EPixelFormat::kPremultiplied;
    if (!sink.Begin(info.canvas_width, info.canvas_height, format))
        return Failure("the pixels cannot be passed on");
    for (std::uint32_t y = 0; y < info.canvas_height; y += kBandRows) {
        const std::uint32_t rows = std::min(kBandRows, info.canvas_height - y);
        std::uint32_t* band = sink.Band(y, rows);
        if (!band)
            return Failure("the pixels cannot be passed on");
        std::memcpy(band,
                    words + std::size_t(y) * info.canvas_width,
                    std::size_t(rows) * info.canvas_width * 4);
        if (!sink.EndBand())
            return Failure("the pixels cannot be passed on");
    }
    return Success(info.canvas_width, info.canvas_height, format);
}

}  // namespace

TDecodeOutcome DecodeWithLibwebp(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
        return Failure("not a WebP picture");
    if (features.width <= 0 || features.height <= 0 ||
        !WithinLimit(std::uint64_t(features.width), std::uint64_t(features.height)))
        return Failure(SizeText(std::uint64_t(std::max(features.width, 0)),
                                std::uint64_t(std::max(features.height, 0))));
    if (features.has_animation)
        return DecodeFirstWebpFrame(data, size, sink);

    const auto width = std::uint32_t(features.width);
    const auto height = std::uint32_t(features.height);
    const EPixelFormat format =
        features.has_alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Failure("the WebP decoder cannot be set up");
    std::uint32_t* pixels = nullptr;
    // The whole picture as one band: libwebp writes it in place.
    if (!sink.Begin(width, height, format) || !(pixels = sink.Band(0, height)))
        return Failure("the pixels cannot be passed on");
    config.output.colorspace = features.has_alpha ? kWebpPremultipliedWords : kWebpWords;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(pixels);
    config.output.u.RGBA.stride = int(width * 4);
    config.output.u.RGBA.size = std::size_t(width) * height * 4;
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);  // frees nothing of ours: the memory is external
    if (status != VP8_STATUS_OK)
        return Failure(status == VP8_STATUS_NOT_ENOUGH_DATA ? "the WebP data is cut short"
                                                            : "the WebP data does not decode");
    if (!sink.EndBand())
        return Failure("the pixels cannot be passed on");
    return Success(width, height, format);
}

// ---------------------------------------------------------------------------
// Camera raw.

namespace {

// LibRaw's (dcraw's) mark of the X-Trans mosaic, and the quality setting that
// interpolates it in one pass.
constexpr unsigned kXTransFilters = 9;
constexpr int kOnePassXTrans = 1;

std::uint32_t gWantedWidth = 0;
std::uint32_t gWantedHeight = 0;

// LibRaw's flip code (dcraw's) as the EXIF orientation it came from.
int OrientationOfFlip(int flip)
{
    constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return kOrientation[flip & 7];
}

struct TSides {
    std::uint64_t longSide;
    std::uint64_t shortSide;
};

TSides Sides(std::uint64_t a, std::uint64_t b)
{
    return {std::max(a, b), std::min(a, b)};
}

// True when a preview of `preview` pixels serves for the developed picture
// of `developed` pixels and the wanted size; longer side against longer
// side, as the wanted size is the upright picture's and the preview stands
// as the sensor saw it.
bool PreviewServes(TSides preview, TSides developed)
{
    // Cameras crop a few pixels of the sensor's edge for their full-size JPEG.
    TSides needed{(developed.longSide * 97 + 99) / 100, (developed.shortSide * 97 + 99) / 100};
    if (gWantedWidth > 0 && gWantedHeight > 0) {
        const TSides wanted = Sides(gWantedWidth, gWantedHeight);
        needed.longSide = std::min(needed.longSide, wanted.longSide);
        needed.shortSide = std::min(needed.shortSide, wanted.shortSide);
    }
    return preview.longSide >= needed.longSide && preview.shortSide >= needed.shortSide;
}

class TTurboDecompressor {
public:
    TTurboDecompressor() : fHandle(tjInitDecompress()) {}
    ~TTurboDecompressor()
    {
        if (fHandle)
            tjDestroy(fHandle);
    }
    TTurboDecompressor(const TTurboDecompressor&) = delete;
    TTurboDecompressor& operator=(const TTurboDecompressor&) = delete;
    tjhandle Get() const { return fHandle; }

private:
    tjhandle fHandle;
};

constexpr int kTurboWords = kLittleEndian ? TJPF_BGRA : TJPF_ARGB;

// kBroken: the preview failed to unpack, which leaves LibRaw refusing to go
// on ("Out of order call") until the file is opened again.
enum class EPreview { kNone, kShown, kFailed, kBroken };

struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Shows the raw file's embedded JPEG preview when it serves. kNone leaves
// the sink untouched, for the development: also when the preview does not
// decode (a warning included), as the raw data may still be whole.
EPreview ShowPreview(LibRaw& raw, IPixelSink& sink, TDecodeOutcome& outcome)
{
    const libraw_thumbnail_t& thumbnail = raw.imgdata.thumbnail;
    if (thumbnail.tlength == 0)
        return EPreview::kNone;
    if (raw.unpack_thumb() != LIBRAW_SUCCESS)
        return EPreview::kBroken;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || !thumbnail.thumb || thumbnail.tlength < 4)
        return EPreview::kNone;
    const auto* jpeg = reinterpret_cast<const unsigned char*>(thumbnail.thumb);
    const auto length = static_cast<unsigned long>(thumbnail.tlength);
    TTurboDecompressor turbo;
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (!turbo.Get() ||
        tjDecompressHeader3(
            turbo.Get(), jpeg, length, &width, &height, &subsampling, &colourSpace) != 0 ||
        colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK ||
        !WithinLimit(std::uint64_t(width), std::uint64_t(height)) ||
        !PreviewServes(Sides(std::uint64_t(width), std::uint64_t(height)),
                       Sides(raw.imgdata.sizes.width, raw.imgdata.sizes.height)))
        return EPreview::kNone;
    // Decoded into memory of its own on huge pages, then copied: TurboJPEG's
    // streaming stores straight into the answer's small shared pages took
    // three times as long as the decode and the copy here.
    const std::size_t rowBytes = std::size_t(width) * 4;
    const std::size_t bytes = rowBytes * std::size_t(height);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    std::unique_ptr<unsigned char, TFreeDeleter> decoded(
        static_cast<unsigned char*>(std::aligned_alloc(kHugePage, rounded)));
    if (!decoded)
        return EPreview::kNone;
    ::madvise(decoded.get(), rounded, MADV_HUGEPAGE);
    if (tjDecompress2(turbo.Get(),
                      jpeg,
                      length,
                      decoded.get(),
                      width,
                      int(rowBytes),
                      height,
                      kTurboWords,
                      TJFLAG_LIMITSCANS) != 0)
        return EPreview::kNone;
    const auto rows = std::uint32_t(height);
    if (!sink.Begin(std::uint32_t(width), rows, EPixelFormat::kOpaque)) {
        outcome = Failure("the pixels cannot be passed on");
        return EPreview::kFailed;
    }
    for (std::uint32_t y = 0; y < rows; y += kBandRows) {
        const std::uint32_t band = std::min(kBandRows, rows - y);
        std::uint32_t* out = sink.Band(y, band);
        if (!out) {
            outcome = Failure("the pixels cannot be passed on");
            return EPreview::kFailed;
        }
        std::memcpy(out, decoded.get() + std::size_t(y) * rowBytes, std::size_t(band) * rowBytes);
        if (!sink.EndBand()) {
            outcome = Failure("the pixels cannot be passed on");
            return EPreview::kFailed;
        }
    }
    outcome = Success(std::uint32_t(width), rows, EPixelFormat::kOpaque);
    return EPreview::kShown;
}

struct TMemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

}  // namespace

void SetWantedSize(std::uint32_t width, std::uint32_t height)
{
    gWantedWidth = width;
    gWantedHeight = height;
}

TDecodeOutcome DecodeCameraRaw(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    // LibRaw's object holds its tables inline: hundreds of KB, not for the stack.
    auto raw = std::make_unique<LibRaw>();
    const auto open = [&raw, data, size]() -> std::string {
        raw->imgdata.params.output_bps = 8;
        raw->imgdata.params.use_camera_wb = 1;
        // The pixels as the sensor saw them; the orientation goes to the viewer.
        raw->imgdata.params.user_flip = 0;
        // LibRaw takes a non-const pointer but only reads through it.
        if (int err = raw->open_buffer(const_cast<void*>(data), size); err != LIBRAW_SUCCESS)
            return libraw_strerror(err);
        const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
        if (!WithinLimit(sizes.width, sizes.height) ||
            !WithinLimit(sizes.raw_width, sizes.raw_height))
            return SizeText(sizes.raw_width, sizes.raw_height);
        // Fujifilm's X-Trans mosaic: one pass of LibRaw's interpolation
        // instead of its default three, which take about five times as long
        // (over 20 s of CPU for 24 megapixels here, twice the helper's limit).
        if (raw->imgdata.idata.filters == kXTransFilters)
            raw->imgdata.params.user_qual = kOnePassXTrans;
        return {};
    };
    if (std::string error = open(); !error.empty())
        return Failure(std::move(error));
    const int orientation = OrientationOfFlip(raw->imgdata.sizes.flip);

    TDecodeOutcome outcome;
    switch (ShowPreview(*raw, sink, outcome)) {
    case EPreview::kShown:
        outcome.orientation = orientation;
        return outcome;
    case EPreview::kFailed:
        return outcome;
    case EPreview::kBroken:
        raw->recycle();
        if (std::string error = open(); !error.empty())
            return Failure(std::move(error));
        break;
    case EPreview::kNone:
        break;
    }

    if (int err = raw->unpack(); err != LIBRAW_SUCCESS)
        return Failure(libraw_strerror(err));
    // LibRaw fills what it could not read and goes on; a cut or damaged file
    // is refused instead of shown with made-up rows.
    if (raw->error_count() > 0)
        return Failure("the raw data is damaged or cut short");
    if (int err = raw->dcraw_process(); err != LIBRAW_SUCCESS)
        return Failure(libraw_strerror(err));
    int err = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, TMemImageDeleter> processed(
        raw->dcraw_make_mem_image(&err));
    if (!processed)
        return Failure(libraw_strerror(err));
    const std::uint32_t width = processed->width;
    const std::uint32_t height = processed->height;
    const int colors = processed->colors;
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8 ||
        (colors != 1 && colors != 3) || !WithinLimit(width, height) ||
        processed->data_size < std::uint64_t(width) * height * std::uint64_t(colors))
        return Failure("LibRaw gave an unexpected picture");
    if (!sink.Begin(width, height, EPixelFormat::kOpaque))
        return Failure("the pixels cannot be passed on");
    const unsigned char* source = processed->data;
    for (std::uint32_t y = 0; y < height; y += kBandRows) {
        const std::uint32_t rows = std::min(kBandRows, height - y);
        std::uint32_t* band = sink.Band(y, rows);
        if (!band)
            return Failure("the pixels cannot be passed on");
        for (std::size_t i = 0; i < std::size_t(width) * rows; ++i, source += colors) {
            const std::uint32_t r = source[0];
            const std::uint32_t g = colors == 3 ? source[1] : r;
            const std::uint32_t b = colors == 3 ? source[2] : r;
            band[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
        if (!sink.EndBand())
            return Failure("the pixels cannot be passed on");
    }
    return Success(width, height, EPixelFormat::kOpaque, orientation);
}

}  // namespace moravel::decode
