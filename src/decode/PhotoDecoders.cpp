#include "decode/PhotoDecoders.h"

#include "decode/HeifBoxes.h"

#include "common/HdrTags.h"
#include "common/ToneMapping.h"
#include "decode/PixelSink.h"

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "exif/ByteView.h"
#include "exif/TiffEntry.h"

namespace moravel::decode {
namespace {

// The result is the whole error text for a refused size. Callers with signed sizes raise negatives
// to 0 first, as the cast to unsigned would otherwise print a huge number.
std::string SizeText(std::uint64_t width, std::uint64_t height)
{
    return "the picture has " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Needed only to pick a byte order by name for libwebp and TurboJPEG. Words put together with
// shifts, as in CopyRows and PutJxlRow, come out right on either kind of machine.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Scales each colour by a/255, rounded to nearest by the added 127: r = 200 with a = 128 gives
// (25600 + 127) / 255 = 100. With a = 0 the whole word becomes 0, and with a = 255 the formula
// would return the colour unchanged, so the divisions are skipped.
std::uint32_t PremultipliedWord(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    if (a != 255) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
    }
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Copies rows of 8-bit RGB (3 bytes a pixel) or RGBA (4) into the sink.
bool CopyRows(IPixelSink& sink, const unsigned char* source, std::size_t stride,
              std::uint32_t width, std::uint32_t height, int channels, bool premultiplied)
{
    return !FillBands(sink, height, [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
        for (std::size_t row = 0; row < rows; ++row) {
            const unsigned char* s = source + (y + row) * stride;
            std::uint32_t* out = band + row * width;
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
    });
}

// ---------------------------------------------------------------------------
// HEIF, HEIC, AVIF.

struct THeifDeleter {
    // One deleter serves the four libheif types by overload. unique_ptr does not call it for null,
    // so an object that was never made needs no special case.
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(const heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(const heif_image* p) const { heif_image_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};

// An error with a null or empty message still needs some text, as the caller reads the outcome's
// error as the reason.
std::string HeifText(const heif_error& error)
{
    return error.message && *error.message ? error.message : "the data does not decode";
}

// Threads for the tiles of a grid picture (a phone's HEIC is a grid of
// 512 x 512 tiles, 192 of them at 48 megapixels): one per CPU this process
// may run on (its affinity, so a helper held to fewer CPUs starts no more
// threads than it has). Beyond eight the tiles gain little and each thread
// costs address space (its stack) under the helper's limit.
constexpr int kMaxTileThreads = 8;

int TileThreads()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&cpus), 1, kMaxTileThreads);
}

// Runs work(firstRow, rows) over `height` rows split into `threads` parts at
// once, the first on this thread. A part whose thread cannot be started (the
// process's limits) runs here after the first.
void ForRowParts(std::uint32_t height, int threads,
                 const std::function<void(std::uint32_t, std::uint32_t)>& work)
{
    const auto parts = std::uint32_t(std::clamp(threads, 1, kMaxTileThreads));
    const std::uint32_t step = (height + parts - 1) / parts;
    std::vector<std::thread> started;
    std::vector<std::uint32_t> left;
    started.reserve(parts);
    left.reserve(parts);
    for (std::uint32_t first = step; first < height; first += step) {
        const std::uint32_t rows = std::min(step, height - first);
        try {
            started.emplace_back(work, first, rows);
        } catch (const std::system_error&) {
            left.push_back(first);
        }
    }
    work(0, std::min(step, height));
    for (const std::uint32_t first : left)
        work(first, std::min(step, height - first));
    for (std::thread& thread : started)
        thread.join();
}

// A decoded picture's planes of 8-bit R, G, B and alpha.
struct THeifPlanes {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* plane[4] = {};  // R, G, B, alpha (null without)
    std::size_t stride[4] = {};
};

// The planes, when each is there, 8 bits deep and of the picture's size.
std::optional<THeifPlanes> HeifPlanes(const heif_image* image, bool alpha)
{
    THeifPlanes planes;
    const int width = heif_image_get_width(image, heif_channel_R);
    const int height = heif_image_get_height(image, heif_channel_R);
    if (width <= 0 || height <= 0 || !WithinLimit(std::uint64_t(width), std::uint64_t(height)))
        return std::nullopt;
    planes.width = std::uint32_t(width);
    planes.height = std::uint32_t(height);
    const heif_channel channels[4] = {
        heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    for (int i = 0; i < (alpha ? 4 : 3); ++i) {
        // (libheif aborts on the depth of a channel the picture lacks.)
        if (!heif_image_has_channel(image, channels[i]) ||
            heif_image_get_bits_per_pixel_range(image, channels[i]) != 8 ||
            heif_image_get_bits_per_pixel(image, channels[i]) != 8 ||
            heif_image_get_width(image, channels[i]) != width ||
            heif_image_get_height(image, channels[i]) != height)
            return std::nullopt;
        int stride = 0;
        planes.plane[i] = heif_image_get_plane_readonly(image, channels[i], &stride);
        if (!planes.plane[i] || stride < width)
            return std::nullopt;
        planes.stride[i] = std::size_t(stride);
    }
    return planes;
}

// The planes into the sink as 0xAARRGGBB words, the whole picture as one
// band, whose rows the threads fill in parts.
bool CopyPlanes(IPixelSink& sink, const THeifPlanes& planes, bool premultiplied, int threads)
{
    std::uint32_t* pixels = sink.Band(0, planes.height);
    if (!pixels)
        return false;
    const std::uint32_t width = planes.width;
    ForRowParts(planes.height, threads, [&](std::uint32_t first, std::uint32_t rows) {
        for (std::uint32_t y = first; y < first + rows; ++y) {
            const std::uint8_t* r = planes.plane[0] + y * planes.stride[0];
            const std::uint8_t* g = planes.plane[1] + y * planes.stride[1];
            const std::uint8_t* b = planes.plane[2] + y * planes.stride[2];
            std::uint32_t* out = pixels + std::size_t(y) * width;
            if (!planes.plane[3]) {
                for (std::uint32_t x = 0; x < width; ++x)
                    out[x] = 0xFF000000u | (std::uint32_t(r[x]) << 16) |
                             (std::uint32_t(g[x]) << 8) | b[x];
                continue;
            }
            const std::uint8_t* a = planes.plane[3] + y * planes.stride[3];
            for (std::uint32_t x = 0; x < width; ++x)
                out[x] = premultiplied ? (std::uint32_t(a[x]) << 24) | (std::uint32_t(r[x]) << 16) |
                                             (std::uint32_t(g[x]) << 8) | b[x]
                                       : PremultipliedWord(r[x], g[x], b[x], a[x]);
        }
    });
    return sink.EndBand();
}

// PQ or HLG from the nclx colour box, else from a cicp tag in the ICC
// profile; SDR for the rest.
hdr::THdrSignal HeifHdrSignal(const heif_image_handle* handle)
{
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        hdr::THdrSignal signal;
        signal.transfer = hdr::TransferOfCode(int(nclx->transfer_characteristics));
        if (nclx->color_primaries != heif_color_primaries_unspecified)
            signal.primaries = {nclx->color_primary_red_x,
                                nclx->color_primary_red_y,
                                nclx->color_primary_green_x,
                                nclx->color_primary_green_y,
                                nclx->color_primary_blue_x,
                                nclx->color_primary_blue_y,
                                nclx->color_primary_white_x,
                                nclx->color_primary_white_y};
        heif_nclx_color_profile_free(nclx);
        if (signal.IsHdr())
            return signal;
    }
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
        return {};
    const std::size_t bytes = heif_image_handle_get_raw_color_profile_size(handle);
    if (bytes == 0 || bytes > kMaxIccBytes)
        return {};
    std::vector<unsigned char> icc(bytes);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
    return hdr::IccHdrSignal(icc.data(), icc.size());
}

// An HDR picture decoded at its own depth and tone-mapped into the sink.
// libheif gives the RGB at full range whatever the file's range.
TDecodeOutcome DecodeHdrHeif(const heif_image_handle* handle, hdr::THdrSignal signal, bool alpha,
                             bool ownTransforms, IPixelSink& sink)
{
    std::unique_ptr<heif_decoding_options, THeifDeleter> options(heif_decoding_options_alloc());
    if (!options)
        return Failure("no memory for the decoder");
    options->convert_hdr_to_8bit = 0;
    options->ignore_transformations = ownTransforms ? 1 : 0;
    const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const heif_chroma chroma =
        !wide   ? (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
        : alpha ? (kLittleEndian ? heif_chroma_interleaved_RRGGBBAA_LE
                                 : heif_chroma_interleaved_RRGGBBAA_BE)
                : (kLittleEndian ? heif_chroma_interleaved_RRGGBB_LE
                                 : heif_chroma_interleaved_RRGGBB_BE);
    heif_image* rawImage = nullptr;
    const heif_error error =
        heif_decode_image(handle, &rawImage, heif_colorspace_RGB, chroma, options.get());
    std::unique_ptr<const heif_image, THeifDeleter> image(rawImage);
    if (error.code != heif_error_Ok || !image)
        return Failure(HeifText(error));
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    const int sampleBytes = wide ? 2 : 1;
    if (!plane || width <= 0 || height <= 0 ||
        !WithinLimit(std::uint64_t(width), std::uint64_t(height)) ||
        stride < width * channels * sampleBytes || bits < 8 || bits > 16 || (!wide && bits != 8))
        return Failure("libheif gave an unexpected picture");
    if (heif_image_has_content_light_level(image.get())) {
        heif_content_light_level level{};
        heif_image_get_content_light_level(image.get(), &level);
        signal.maxContentNits = level.max_content_light_level;
    }
    if (heif_image_has_mastering_display_colour_volume(image.get())) {
        heif_mastering_display_colour_volume coded{};
        heif_decoded_mastering_display_colour_volume volume{};
        heif_image_get_mastering_display_colour_volume(image.get(), &coded);
        if (heif_mastering_display_colour_volume_decode(&coded, &volume).code == heif_error_Ok)
            signal.masteringPeakNits = volume.max_display_mastering_luminance;
    }
    const hdr::TToneMapper mapper(signal, bits);
    const EPixelFormat format = alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
    const auto w = std::uint32_t(width), h = std::uint32_t(height);
    if (!sink.Begin(w, h, format))
        return Failure("the pixels cannot be passed on");
    // The whole picture as one band, its rows shared out over a few threads:
    // the mapping costs about 15 ns a pixel on one core.
    std::uint32_t* pixels = sink.Band(0, h);
    if (!pixels)
        return Failure("the pixels cannot be passed on");
    const std::size_t samples = std::size_t(w) * std::size_t(channels);
    const auto mapRows = [&](std::uint32_t first, std::uint32_t end) {
        std::vector<std::uint16_t> codes(samples);
        for (std::uint32_t y = first; y < end; ++y) {
            const std::uint8_t* source = plane + std::size_t(y) * std::size_t(stride);
            if (wide)
                std::memcpy(codes.data(), source, samples * 2);
            else
                std::copy(source, source + samples, codes.begin());
            mapper.MapRow(codes.data(), channels, pixels + std::size_t(y) * w, w);
        }
    };
    const int threads = std::uint64_t(w) * h < (1u << 18) ? 1 : TileThreads();
    ForRowParts(
        h, threads, [&](std::uint32_t first, std::uint32_t rows) { mapRows(first, first + rows); });
    if (!sink.EndBand())
        return Failure("the pixels cannot be passed on");
    TDecodeOutcome outcome = Success(w, h, format);
    outcome.toneMapped = true;
    return outcome;
}

// Collects a whole picture's words, to be turned before they go on.
class TWordsSink final : public IPixelSink {
public:
    bool Begin(std::uint32_t width, std::uint32_t height, EPixelFormat) override
    {
        try {
            fWords.assign(std::size_t(width) * height, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        fWidth = width;
        fHeight = height;
        return true;
    }
    std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t rows) override
    {
        if (firstRow > fHeight || rows > fHeight - firstRow)
            return nullptr;
        return fWords.data() + std::size_t(firstRow) * fWidth;
    }
    bool EndBand() override { return true; }

    std::uint32_t Width() const { return fWidth; }
    std::uint32_t Height() const { return fHeight; }
    const std::uint32_t* Words() const { return fWords.data(); }

private:
    std::vector<std::uint32_t> fWords;
    std::uint32_t fWidth = 0;
    std::uint32_t fHeight = 0;
};

// A picture decoded as stored, into the sink cropped, then turned, then
// mirrored as its properties say.
TDecodeOutcome PassTransformed(const TWordsSink& stored, const TDecodeOutcome& decoded,
                               const THeifTransforms& transforms, IPixelSink& sink)
{
    std::uint32_t left = 0, top = 0, width = stored.Width(), height = stored.Height();
    // An aperture outside the picture is passed over, as libheif passes it.
    if (!CleanApertureRect(transforms, width, height, left, top, width, height)) {
        left = top = 0;
        width = stored.Width();
        height = stored.Height();
    }
    const TTurn turn{width, height, transforms.quarters, transforms.mirror};
    const std::uint32_t outWidth = turn.OutWidth();
    const std::size_t stride = stored.Width();
    const std::uint32_t* words = stored.Words() + std::size_t(top) * stride + left;
    TDecodeOutcome outcome =
        PassBands(sink,
                  outWidth,
                  turn.OutHeight(),
                  decoded.format,
                  [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
                      for (std::size_t r = 0; r < rows; ++r)
                          for (std::uint32_t x = 0; x < outWidth; ++x) {
                              const std::size_t at = turn.Source(x, std::uint32_t(y + r));
                              band[r * outWidth + x] = words[at / width * stride + at % width];
                          }
                  });
    outcome.toneMapped = decoded.toneMapped;
    return outcome;
}

TDecodeOutcome DecodeHeifHandle(const heif_image_handle* handle, int threads, bool ownTransforms,
                                IPixelSink& sink);

// A HEIF-family file opened for its primary picture, whose size (with the
// file's own crop and rotation) is within the pixel limit; `failure` says
// why not when `primary` is null.
struct THeifPrimary {
    std::unique_ptr<heif_context, THeifDeleter> context;
    std::unique_ptr<const heif_image_handle, THeifDeleter> primary;
    int width = 0, height = 0;
    TDecodeOutcome failure;
};

THeifPrimary OpenHeifPrimary(const void* data, std::size_t size, int threads)
{
    THeifPrimary opened;
    heif_init(nullptr);
    opened.context.reset(heif_context_alloc());
    if (!opened.context) {
        opened.failure = Failure("no memory for the decoder");
        return opened;
    }
    // 0 decodes the tiles on this thread, without a thread of libheif's own.
    heif_context_set_max_decoding_threads(opened.context.get(), threads > 1 ? threads : 0);
    heif_error error =
        heif_context_read_from_memory_without_copy(opened.context.get(), data, size, nullptr);
    if (error.code != heif_error_Ok) {
        opened.failure = Failure(HeifText(error));
        return opened;
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(opened.context.get(), &rawHandle);
    std::unique_ptr<const heif_image_handle, THeifDeleter> handle(rawHandle);
    if (error.code != heif_error_Ok) {
        opened.failure = Failure(HeifText(error));
        return opened;
    }
    opened.width = heif_image_handle_get_width(handle.get());
    opened.height = heif_image_handle_get_height(handle.get());
    if (opened.width <= 0 || opened.height <= 0 ||
        !WithinLimit(std::uint64_t(opened.width), std::uint64_t(opened.height))) {
        opened.failure = Failure(SizeText(std::uint64_t(std::max(opened.width, 0)),
                                          std::uint64_t(std::max(opened.height, 0))));
        return opened;
    }
    opened.primary = std::move(handle);
    return opened;
}

}  // namespace

TDecodeOutcome DecodeWithLibheif(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    const int threads = TileThreads();
    THeifPrimary opened = OpenHeifPrimary(data, size, threads);
    if (!opened.primary)
        return opened.failure;
    const std::unique_ptr<const heif_image_handle, THeifDeleter>& handle = opened.primary;
    const int claimedWidth = opened.width;
    const int claimedHeight = opened.height;
    // Refused before the decoding's time and memory, not only at the sink.
    if (ClaimBeyondFile("heif",
                        std::uint64_t(claimedWidth),
                        std::uint64_t(claimedHeight),
                        static_cast<const unsigned char*>(data),
                        size))
        return Failure(
            SizeBeyondFileText(std::uint64_t(claimedWidth), std::uint64_t(claimedHeight), size));
    // libheif 1.15 mirrors only 8-bit pictures: a deeper one with a mirror
    // is decoded as stored and cropped, turned and mirrored here. 8-bit ones,
    // and deeper ones without a mirror, keep libheif's own transformations.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ||
                      heif_image_handle_get_chroma_bits_per_pixel(handle.get()) > 8;
    if (deep) {
        if (const THeifTransforms transforms = PrimaryTransforms(data, size);
            transforms.mirror >= 0) {
            TWordsSink stored;
            const TDecodeOutcome decoded = DecodeHeifHandle(handle.get(), threads, true, stored);
            if (!decoded.ok)
                return decoded;
            return PassTransformed(stored, decoded, transforms, sink);
        }
    }
    return DecodeHeifHandle(handle.get(), threads, false, sink);
}

namespace {

// The primary picture into the sink, with libheif's transformations unless
// `ownTransforms`.
TDecodeOutcome DecodeHeifHandle(const heif_image_handle* handle, int threads, bool ownTransforms,
                                IPixelSink& sink)
{
    heif_error error{};
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle) != 0;
    if (const hdr::THdrSignal signal = HeifHdrSignal(handle); signal.IsHdr())
        return DecodeHdrHeif(handle, signal, alpha, ownTransforms, sink);

    std::unique_ptr<heif_decoding_options, THeifDeleter> options(heif_decoding_options_alloc());
    if (!options)
        return Failure("no memory for the decoder");
    options->convert_hdr_to_8bit = 1;  // 10- and 12-bit pictures shown at 8 bits
    options->ignore_transformations = ownTransforms ? 1 : 0;
    // 8-bit pictures come as planes of R, G and B: what libheif makes of each
    // tile on the tile's own thread. Its interleaved RGB would be one more pass
    // over the whole picture on one thread (a fifth of a 48-megapixel decode
    // on eight), so the planes are put together here, on as many threads.
    if (heif_image_handle_get_luma_bits_per_pixel(handle) == 8 &&
        heif_image_handle_get_chroma_bits_per_pixel(handle) == 8) {
        heif_image* rawImage = nullptr;
        error = heif_decode_image(
            handle, &rawImage, heif_colorspace_RGB, heif_chroma_444, options.get());
        std::unique_ptr<const heif_image, THeifDeleter> image(rawImage);
        if (error.code != heif_error_Ok || !image)
            return Failure(HeifText(error));
        if (const auto planes = HeifPlanes(image.get(), alpha)) {
            const EPixelFormat format =
                alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
            if (!sink.Begin(planes->width, planes->height, format) ||
                !CopyPlanes(sink, *planes, premultiplied, threads))
                return Failure("the pixels cannot be passed on");
            return Success(planes->width, planes->height, format);
        }
        // Planes of another depth than the handle said: libheif's own
        // conversion below takes them.
    }
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle,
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

}  // namespace

TDecodeOutcome FirstFrameWithLibheif(const void* data, std::size_t size, TRequestSize view,
                                     IPixelSink& sink)
{
    THeifPrimary opened = OpenHeifPrimary(data, size, 0);  // one small picture
    if (!opened.primary)
        return opened.failure;
    const std::unique_ptr<const heif_image_handle, THeifDeleter>& primary = opened.primary;
    const int fullWidth = opened.width;
    const int fullHeight = opened.height;
    // The transformations are applied: the picture is fitted as it stands.
    const TRequestSize needed =
        FrameCover(std::uint32_t(fullWidth), std::uint32_t(fullHeight), view, false);
    if (needed.width == 0)
        return NoFirstFrame("the picture is no larger than the view");
    constexpr int kMaxThumbnails = 16;
    heif_item_id ids[kMaxThumbnails] = {};
    const int count = heif_image_handle_get_list_of_thumbnail_IDs(
        primary.get(),
        ids,
        std::clamp(heif_image_handle_get_number_of_thumbnails(primary.get()), 0, kMaxThumbnails));
    if (count <= 0)
        return NoFirstFrame("the file holds no thumbnail");

    // libheif turns and mirrors each item by its own properties; a
    // thumbnail without any is given the primary picture's, without its crop.
    THeifTransforms primaryTurns = PrimaryTransforms(data, size);
    primaryTurns.crop = false;
    struct TCandidate {
        std::unique_ptr<const heif_image_handle, THeifDeleter> handle;
        THeifTransforms ours;  // what is applied here
        bool applyHere = false;
        std::uint32_t width = 0, height = 0;  // as shown
    };
    std::optional<TCandidate> best;
    for (int i = 0; i < std::min(count, kMaxThumbnails); ++i) {
        heif_image_handle* rawThumb = nullptr;
        if (heif_image_handle_get_thumbnail(primary.get(), ids[i], &rawThumb).code != heif_error_Ok)
            continue;
        TCandidate candidate;
        candidate.handle.reset(rawThumb);
        const int w = heif_image_handle_get_width(rawThumb);
        const int h = heif_image_handle_get_height(rawThumb);
        if (w <= 0 || h <= 0 || !WithinLimit(std::uint64_t(w), std::uint64_t(h)))
            continue;
        const THeifTransforms own = ItemTransforms(data, size, ids[i]);
        const bool hasOwn = own.quarters != 0 || own.mirror >= 0;
        const bool borrowed = !hasOwn && (primaryTurns.quarters != 0 || primaryTurns.mirror >= 0);
        // libheif 1.15 mirrors only 8-bit pictures: a deeper one is mirrored here.
        const bool deep = heif_image_handle_get_luma_bits_per_pixel(rawThumb) > 8 ||
                          heif_image_handle_get_chroma_bits_per_pixel(rawThumb) > 8;
        candidate.applyHere = borrowed || (deep && own.mirror >= 0);
        candidate.ours = borrowed ? primaryTurns : own;
        const bool sideways = borrowed && primaryTurns.quarters % 2 == 1;
        candidate.width = std::uint32_t(sideways ? h : w);
        candidate.height = std::uint32_t(sideways ? w : h);
        // No smaller than the picture: no first frame.
        if (candidate.width >= std::uint32_t(fullWidth) &&
            candidate.height >= std::uint32_t(fullHeight))
            continue;
        const auto covers = [&](const TCandidate& c) {
            return c.width >= needed.width && c.height >= needed.height;
        };
        const auto area = [](const TCandidate& c) { return std::uint64_t(c.width) * c.height; };
        // The smallest that covers the view, else the largest.
        if (!best || (covers(candidate) && (!covers(*best) || area(candidate) < area(*best))) ||
            (!covers(candidate) && !covers(*best) && area(candidate) > area(*best)))
            best = std::move(candidate);
    }
    if (!best)
        return NoFirstFrame("the file holds no usable thumbnail");
    TDecodeOutcome outcome;
    if (best->applyHere) {
        TWordsSink stored;
        const bool ownIgnored = best->ours.quarters != 0 || best->ours.mirror >= 0;
        const TDecodeOutcome decoded = DecodeHeifHandle(best->handle.get(), 1, ownIgnored, stored);
        if (!decoded.ok)
            return decoded;
        outcome = PassTransformed(stored, decoded, best->ours, sink);
    } else {
        outcome = DecodeHeifHandle(best->handle.get(), 1, false, sink);
    }
    outcome.fullWidth = std::uint32_t(fullWidth);
    outcome.fullHeight = std::uint32_t(fullHeight);
    return outcome;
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
    const hdr::TToneMapper* mapper = nullptr;  // for HDR pictures, handed over at 16 bits
};

// Runs on libjxl's worker threads. It only reads the shared TJxlRows and writes its own stretch of
// pixels, so it takes no lock; ending the band is left to the main loop.
void PutJxlRow(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* rgba)
{
    const auto& rows = *static_cast<const TJxlRows*>(opaque);
    // A piece outside the picture is dropped whole. The count is compared with what remains of the
    // row, so no sum can wrap: at width 100, a piece at x = 90 with 20 pixels fails because 20 >
    // 10.
    if (y >= rows.height || x >= rows.width || count > rows.width - x)
        return;
    const auto* s = static_cast<const unsigned char*>(rgba);
    std::uint32_t* out = rows.pixels + y * rows.width + x;
    for (std::size_t i = 0; i < count; ++i, s += 4)
        out[i] = rows.premultiply ? PremultipliedWord(s[0], s[1], s[2], s[3])
                                  : (std::uint32_t(s[3]) << 24) | (std::uint32_t(s[0]) << 16) |
                                        (std::uint32_t(s[1]) << 8) | s[2];
}

// 16-bit RGBA rows of an HDR picture, tone-mapped into the words.
void PutJxlHdrRow(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* rgba)
{
    const auto& rows = *static_cast<const TJxlRows*>(opaque);
    if (y >= rows.height || x >= rows.width || count > rows.width - x)
        return;
    // libjxl hands over samples of the format asked for, aligned for them.
    rows.mapper->MapRow(
        static_cast<const std::uint16_t*>(rgba), 4, rows.pixels + y * rows.width + x, count);
}

// PQ or HLG from the colour encoding of the pixels libjxl puts out, else from
// a cicp tag in their ICC profile; SDR for the rest. The intensity target
// is the picture's brightest, except libjxl's defaults for pictures whose
// writer did not say: 255 cd/m² (SDR) and 10000 (PQ).
hdr::THdrSignal JxlHdrSignal(const JxlDecoder* decoder, const JxlBasicInfo& info)
{
    hdr::THdrSignal signal;
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(
            decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS) {
        if (encoding.color_space != JXL_COLOR_SPACE_RGB)
            return {};
        signal.transfer =
            encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ    ? hdr::ETransfer::kPq
            : encoding.transfer_function == JXL_TRANSFER_FUNCTION_HLG ? hdr::ETransfer::kHlg
                                                                      : hdr::ETransfer::kSdr;
        switch (encoding.primaries) {
        case JXL_PRIMARIES_SRGB:
            signal.primaries = hdr::kBt709Primaries;
            break;
        case JXL_PRIMARIES_P3:
            signal.primaries = hdr::PrimariesOfCode(12);
            break;
        case JXL_PRIMARIES_CUSTOM:
            signal.primaries = {encoding.primaries_red_xy[0],
                                encoding.primaries_red_xy[1],
                                encoding.primaries_green_xy[0],
                                encoding.primaries_green_xy[1],
                                encoding.primaries_blue_xy[0],
                                encoding.primaries_blue_xy[1],
                                0.3127,
                                0.3290};
            break;
        default:
            break;
        }
        if (encoding.white_point == JXL_WHITE_POINT_DCI) {
            signal.primaries.wx = 0.314;
            signal.primaries.wy = 0.351;
        } else if (encoding.white_point == JXL_WHITE_POINT_CUSTOM) {
            signal.primaries.wx = encoding.white_point_xy[0];
            signal.primaries.wy = encoding.white_point_xy[1];
        }
    } else {
        std::size_t bytes = 0;
        if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &bytes) !=
                JXL_DEC_SUCCESS ||
            bytes == 0 || bytes > kMaxIccBytes)
            return {};
        std::vector<unsigned char> icc(bytes);
        if (JxlDecoderGetColorAsICCProfile(
                decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), bytes) !=
            JXL_DEC_SUCCESS)
            return {};
        signal = hdr::IccHdrSignal(icc.data(), icc.size());
    }
    if (info.intensity_target > 255 && info.intensity_target < 10000)
        signal.maxContentNits = info.intensity_target;
    return signal;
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
    if (JxlDecoderSubscribeEvents(decoder.get(),
                                  JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                      JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(decoder.get(), JxlResizableParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), static_cast<const std::uint8_t*>(data), size) !=
            JXL_DEC_SUCCESS)
        return Failure("the decoder cannot be set up");
    JxlDecoderCloseInput(decoder.get());

    JxlPixelFormat pixelFormat{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    bool haveInfo = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TJxlRows rows;
    std::unique_ptr<hdr::TToneMapper> mapper;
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
        case JXL_DEC_COLOR_ENCODING: {
            if (!haveInfo)
                return Failure("the JPEG XL header does not decode");
            if (const hdr::THdrSignal signal = JxlHdrSignal(decoder.get(), info); signal.IsHdr()) {
                pixelFormat.data_type = JXL_TYPE_UINT16;
                mapper = std::make_unique<hdr::TToneMapper>(signal, 16);
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            const std::size_t sampleBytes = mapper ? 2 : 1;
            if (!haveInfo || rows.pixels ||
                JxlDecoderImageOutBufferSize(decoder.get(), &pixelFormat, &bytes) !=
                    JXL_DEC_SUCCESS ||
                bytes != std::size_t(width) * height * 4 * sampleBytes)
                return Failure("libjxl asks for an unexpected picture");
            const EPixelFormat format =
                info.alpha_bits > 0 ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
            // The whole picture as one band, which the rows fill in any order.
            if (!(rows.pixels = BeginWhole(sink, width, height, format)))
                return Failure("the pixels cannot be passed on");
            rows.width = width;
            rows.height = height;
            rows.premultiply = info.alpha_bits > 0 && !info.alpha_premultiplied;
            rows.mapper = mapper.get();
            if (JxlDecoderSetImageOutCallback(
                    decoder.get(), &pixelFormat, mapper ? PutJxlHdrRow : PutJxlRow, &rows) !=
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
            TDecodeOutcome outcome = Success(
                width, height, alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque);
            outcome.toneMapped = mapper != nullptr;
            return outcome;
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

namespace {

// A first frame sampled from libjxl's rows: each output pixel takes the
// source pixel nearest its centre (the 1:8 pass is smooth already). The
// rows come from several threads, each to rows of its own.
struct TJxlSampled {
    std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;  // of the output
    std::uint32_t height = 0;
    std::vector<std::int32_t> outRow;     // for each source row, its output row or -1
    std::vector<std::int32_t> outColumn;  // the same for columns
    bool premultiply = false;
};

std::vector<std::int32_t> NearestOf(std::uint32_t source, std::uint32_t out)
{
    std::vector<std::int32_t> of(source, -1);
    for (std::uint32_t o = 0; o < out; ++o)
        of[std::min<std::uint64_t>(source - 1, (2 * std::uint64_t(o) + 1) * source / (2 * out))] =
            std::int32_t(o);
    return of;
}

void PutJxlSampledRow(void* opaque, std::size_t x, std::size_t y, std::size_t count,
                      const void* rgba)
{
    const auto& sampled = *static_cast<const TJxlSampled*>(opaque);
    if (y >= sampled.outRow.size() || x >= sampled.outColumn.size() ||
        count > sampled.outColumn.size() - x || sampled.outRow[y] < 0)
        return;
    std::uint32_t* out = sampled.pixels + std::size_t(sampled.outRow[y]) * sampled.width;
    const auto* s = static_cast<const unsigned char*>(rgba);
    for (std::size_t i = 0; i < count; ++i, s += 4) {
        const std::int32_t column = sampled.outColumn[x + i];
        if (column >= 0)
            out[column] = sampled.premultiply
                              ? PremultipliedWord(s[0], s[1], s[2], s[3])
                              : (std::uint32_t(s[3]) << 24) | (std::uint32_t(s[0]) << 16) |
                                    (std::uint32_t(s[1]) << 8) | s[2];
    }
}

}  // namespace

TDecodeOutcome FirstFrameWithLibjxl(const void* data, std::size_t size, TRequestSize view,
                                    IPixelSink& sink)
{
    std::unique_ptr<JxlDecoder, TJxlDeleter> decoder(JxlDecoderCreate(nullptr));
    std::unique_ptr<void, TRunnerDeleter> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner)
        return Failure("no memory for the decoder");
    // The first frame's 1:8 pass, announced as a progression step; the full
    // picture is never waited for.
    if (JxlDecoderSubscribeEvents(decoder.get(),
                                  JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                      JXL_DEC_FRAME_PROGRESSION | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetProgressiveDetail(decoder.get(), kDC) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(decoder.get(), JxlResizableParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), static_cast<const std::uint8_t*>(data), size) !=
            JXL_DEC_SUCCESS)
        return Failure("the decoder cannot be set up");
    JxlDecoderCloseInput(decoder.get());

    const JxlPixelFormat pixelFormat{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    bool haveInfo = false;
    std::uint32_t width = 0, height = 0;
    TJxlSampled sampled;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return Failure("the JPEG XL header does not decode");
            // Only lossy pictures in the XYB space have the 1:8 pass; a
            // lossless one would be decoded in full.
            if (info.uses_original_profile || info.have_animation)
                return NoFirstFrame("a lossless or animated JPEG XL picture");
            const bool sideways = info.orientation >= JXL_ORIENT_TRANSPOSE;
            width = sideways ? info.ysize : info.xsize;
            height = sideways ? info.xsize : info.ysize;
            if (!WithinLimit(width, height))
                return Failure(SizeText(width, height));
            const TRequestSize needed = FrameCover(width, height, view, false);
            if (needed.width == 0)
                return NoFirstFrame("the picture is no larger than the view");
            const double scale =
                std::max(double(needed.width) / width, double(needed.height) / height);
            const auto side = [scale](std::uint32_t s) {
                return std::clamp(std::uint32_t(std::ceil(s * scale - 1e-9)), std::uint32_t(1), s);
            };
            sampled.width = side(width);
            sampled.height = side(height);
            const EPixelFormat format =
                info.alpha_bits > 0 ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
            try {
                sampled.outColumn = NearestOf(width, sampled.width);
                sampled.outRow = NearestOf(height, sampled.height);
            } catch (const std::bad_alloc&) {
                return Failure("no memory for the decoder");
            }
            if (!(sampled.pixels = BeginWhole(sink, sampled.width, sampled.height, format)))
                return Failure("the pixels cannot be passed on");
            sampled.premultiply = info.alpha_bits > 0 && !info.alpha_premultiplied;
            JxlResizableParallelRunnerSetThreads(
                runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
            haveInfo = true;
            break;
        }
        case JXL_DEC_COLOR_ENCODING:
            // HDR pictures are left to the full decode's tone mapping.
            if (!haveInfo || JxlHdrSignal(decoder.get(), info).IsHdr())
                return NoFirstFrame("an HDR JPEG XL picture");
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            if (!haveInfo ||
                JxlDecoderSetImageOutCallback(
                    decoder.get(), &pixelFormat, PutJxlSampledRow, &sampled) != JXL_DEC_SUCCESS)
                return Failure("libjxl refuses to hand over its rows");
            break;
        case JXL_DEC_FRAME_PROGRESSION: {
            if (!haveInfo || JxlDecoderFlushImage(decoder.get()) != JXL_DEC_SUCCESS)
                return NoFirstFrame("the 1:8 pass cannot be had");
            if (!sink.EndBand())
                return Failure("the pixels cannot be passed on");
            TDecodeOutcome outcome =
                Success(sampled.width,
                        sampled.height,
                        info.alpha_bits > 0 ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque);
            outcome.fullWidth = width;
            outcome.fullHeight = height;
            return outcome;
        }
        case JXL_DEC_FULL_IMAGE:
            // No progression step came before the whole frame: none to give.
            return NoFirstFrame("no 1:8 pass came before the whole picture");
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
// A word 0xAARRGGBB lies in memory as B, G, R, A on a little-endian machine and as A, R, G, B on a
// big-endian one. The lower-case letters in libwebp's mode names mark colours multiplied by alpha.
constexpr WEBP_CSP_MODE kWebpPremultipliedWords = kLittleEndian ? MODE_bgrA : MODE_Argb;

struct TAnimDeleter {
    void operator()(WebPAnimDecoder* p) const { WebPAnimDecoderDelete(p); }
};

struct TDemuxDeleter {
    void operator()(WebPDemuxer* p) const { WebPDemuxDelete(p); }
};

// The orientation in the EXIF chunk (IFD0's tag 274), 1 without one. WebP
// has no rotation of its own, so the viewer turns the picture by it.
int WebpOrientation(const void* data, std::size_t size)
{
    const WebPData webp{static_cast<const std::uint8_t*>(data), size};
    std::unique_ptr<WebPDemuxer, TDemuxDeleter> demux(WebPDemux(&webp));
    if (!demux)
        return 1;
    WebPChunkIterator chunk{};
    int orientation = 1;
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
        TByteView exif(chunk.chunk.bytes, chunk.chunk.size);
        // Some writers keep a JPEG's "Exif\0\0" header before the TIFF structure.
        if (exif.Matches(0, "Exif\0\0", 6))
            exif = exif.Sub(6);
        orientation = TiffOrientation(exif);
    }
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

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
    return PassWords(
        sink, words, info.canvas_width, info.canvas_height, format, WebpOrientation(data, size));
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
    if (!(pixels = BeginWhole(sink, width, height, format)))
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
    return Success(width, height, format, WebpOrientation(data, size));
}

TDecodeOutcome FirstFrameWithLibwebp(const void* data, std::size_t size, TRequestSize view,
                                     IPixelSink& sink)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
        return Failure("not a WebP picture");
    if (features.width <= 0 || features.height <= 0 ||
        !WithinLimit(std::uint64_t(features.width), std::uint64_t(features.height)))
        return Failure(SizeText(std::uint64_t(std::max(features.width, 0)),
                                std::uint64_t(std::max(features.height, 0))));
    // An animation's first frame is what its full decode gives.
    if (features.has_animation)
        return NoFirstFrame("an animation");
    const auto width = std::uint32_t(features.width);
    const auto height = std::uint32_t(features.height);
    // Turned by its EXIF orientation in the viewer.
    const TRequestSize needed = FrameCover(width, height, view, true);
    if (needed.width == 0)
        return NoFirstFrame("the picture is no larger than the view");
    // The picture's shape kept, at the smallest size that covers the view.
    const double scale = std::max(double(needed.width) / width, double(needed.height) / height);
    const auto side = [scale](std::uint32_t s) {
        return std::clamp(std::uint32_t(std::ceil(s * scale - 1e-9)), std::uint32_t(1), s);
    };
    const std::uint32_t outWidth = side(width);
    const std::uint32_t outHeight = side(height);
    const EPixelFormat format =
        features.has_alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Failure("the WebP decoder cannot be set up");
    std::uint32_t* pixels = BeginWhole(sink, outWidth, outHeight, format);
    if (!pixels)
        return Failure("the pixels cannot be passed on");
    config.options.use_scaling = 1;
    config.options.scaled_width = int(outWidth);
    config.options.scaled_height = int(outHeight);
    config.output.colorspace = features.has_alpha ? kWebpPremultipliedWords : kWebpWords;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(pixels);
    config.output.u.RGBA.stride = int(outWidth * 4);
    config.output.u.RGBA.size = std::size_t(outWidth) * outHeight * 4;
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);  // frees nothing of ours: the memory is external
    if (status != VP8_STATUS_OK)
        return Failure(status == VP8_STATUS_NOT_ENOUGH_DATA ? "the WebP data is cut short"
                                                            : "the WebP data does not decode");
    if (!sink.EndBand())
        return Failure("the pixels cannot be passed on");
    TDecodeOutcome outcome = Success(outWidth, outHeight, format, WebpOrientation(data, size));
    outcome.fullWidth = width;
    outcome.fullHeight = height;
    return outcome;
}

// ---------------------------------------------------------------------------
// Camera raw.

namespace {

// LibRaw's (dcraw's) mark of the X-Trans mosaic, and the quality setting that
// interpolates it in one pass.
constexpr unsigned kXTransFilters = 9;
constexpr int kOnePassXTrans = 1;

// Process-wide, set by SetWantedSize and read by PreviewServes. While either is 0 no size is
// wanted, and a preview must then nearly match the developed picture.
std::uint32_t gWantedWidth = 0;
std::uint32_t gWantedHeight = 0;

// LibRaw's flip code (dcraw's) as the EXIF orientation it came from.
int OrientationOfFlip(int flip)
{
    // In the flip code bit 0 mirrors left to right, bit 1 top to bottom, and bit 2 swaps rows and
    // columns. So 3 is a half turn (EXIF 3), 6 a quarter turn clockwise (EXIF 6) and 5 one
    // anticlockwise (EXIF 8).
    constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    // The mask keeps the index inside the table's eight entries.
    return kOrientation[flip & 7];
}

// A size without its direction: 3000 x 4000 and 4000 x 3000 compare as equal.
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
bool PreviewServes(TSides preview, TSides developed, bool toWanted = true)
{
    // Cameras crop a few pixels of the sensor's edge for their full-size JPEG.
    TSides needed{(developed.longSide * 97 + 99) / 100, (developed.shortSide * 97 + 99) / 100};
    if (toWanted && gWantedWidth > 0 && gWantedHeight > 0) {
        const TSides wanted = Sides(gWantedWidth, gWantedHeight);
        needed.longSide = std::min(needed.longSide, wanted.longSide);
        needed.shortSide = std::min(needed.shortSide, wanted.shortSide);
    }
    return preview.longSide >= needed.longSide && preview.shortSide >= needed.shortSide;
}

// Owns one TurboJPEG handle, which is null when it could not be made, so Get must be checked
// before use. Copying is barred because two owners would destroy the same handle.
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

// The formats with an A, unlike those with an X, promise 0xFF in the fourth byte when
// decompressing, as an opaque word needs.
constexpr int kTurboWords = kLittleEndian ? TJPF_BGRA : TJPF_ARGB;

// kBroken: the preview failed to unpack, which leaves LibRaw refusing to go
// on ("Out of order call") until the file is opened again.
enum class EPreview { kNone, kShown, kFailed, kBroken };

// Memory from aligned_alloc has to go back through free, not delete.
struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// 2 MiB, used both as the alignment and as the unit the buffer's size is rounded up to.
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
    outcome = PassWords(sink,
                        reinterpret_cast<const std::uint32_t*>(decoded.get()),
                        std::size_t(width),
                        std::size_t(height),
                        EPixelFormat::kOpaque);
    // Serving the wanted size only: the developed picture is the whole one.
    if (!PreviewServes(Sides(std::uint64_t(width), std::uint64_t(height)),
                       Sides(raw.imgdata.sizes.width, raw.imgdata.sizes.height),
                       false)) {
        outcome.fullWidth = raw.imgdata.sizes.width;
        outcome.fullHeight = raw.imgdata.sizes.height;
    }
    return outcome.ok ? EPreview::kShown : EPreview::kFailed;
}

// Opens the raw file in `raw` as both of its decodes want it; the error's
// text, empty when it opened.
std::string OpenRaw(LibRaw& raw, const void* data, std::size_t size)
{
    raw.imgdata.params.output_bps = 8;
    raw.imgdata.params.use_camera_wb = 1;
    // The pixels as the sensor saw them; the orientation goes to the viewer.
    raw.imgdata.params.user_flip = 0;
    // LibRaw takes a non-const pointer but only reads through it.
    if (int err = raw.open_buffer(const_cast<void*>(data), size); err != LIBRAW_SUCCESS)
        return libraw_strerror(err);
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    if (!WithinLimit(sizes.width, sizes.height) || !WithinLimit(sizes.raw_width, sizes.raw_height))
        return SizeText(sizes.raw_width, sizes.raw_height);
    // Fujifilm's X-Trans mosaic: one pass of LibRaw's interpolation
    // instead of its default three, which take about five times as long
    // (over 20 s of CPU for 24 megapixels here, twice the helper's limit).
    if (raw.imgdata.idata.filters == kXTransFilters)
        raw.imgdata.params.user_qual = kOnePassXTrans;
    return {};
}

struct TMemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

}  // namespace

// Has to be called before DecodeCameraRaw to have an effect, and holds for later decodes until it
// is called again. Width and height may come in either order, as PreviewServes sorts them; a 0 in
// either turns the wish off.
void SetWantedSize(std::uint32_t width, std::uint32_t height)
{
    gWantedWidth = width;
    gWantedHeight = height;
}

TDecodeOutcome FirstFrameOfCameraRaw(const void* data, std::size_t size, TRequestSize view,
                                     IPixelSink& sink)
{
    auto raw = std::make_unique<LibRaw>();
    if (std::string error = OpenRaw(*raw, data, size); !error.empty())
        return Failure(std::move(error));
    const libraw_thumbnail_t& thumbnail = raw->imgdata.thumbnail;
    if (thumbnail.tlength == 0)
        return NoFirstFrame("the file holds no preview");
    if (raw->unpack_thumb() != LIBRAW_SUCCESS || thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG ||
        !thumbnail.thumb || thumbnail.tlength < 4)
        return NoFirstFrame("the preview cannot be used");
    const auto* jpeg = reinterpret_cast<const unsigned char*>(thumbnail.thumb);
    const auto length = static_cast<unsigned long>(thumbnail.tlength);
    TTurboDecompressor turbo;
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (!turbo.Get() ||
        tjDecompressHeader3(
            turbo.Get(), jpeg, length, &width, &height, &subsampling, &colourSpace) != 0 ||
        colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK ||
        !WithinLimit(std::uint64_t(width), std::uint64_t(height)))
        return NoFirstFrame("the preview cannot be used");
    // The whole picture: the preview itself when it is the camera's
    // full-size JPEG (as the full decode then shows it), else the developed one.
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    const bool previewIsFull = PreviewServes(Sides(std::uint64_t(width), std::uint64_t(height)),
                                             Sides(sizes.width, sizes.height),
                                             false);
    const std::uint32_t fullWidth = previewIsFull ? std::uint32_t(width) : sizes.width;
    const std::uint32_t fullHeight = previewIsFull ? std::uint32_t(height) : sizes.height;
    // Both stand as the sensor saw them; the viewer turns them.
    const TRequestSize needed = FrameCover(fullWidth, fullHeight, view, true);
    if (needed.width == 0)
        return NoFirstFrame("the picture is no larger than the view");
    // The smallest of TurboJPEG's scales that still covers the view.
    const auto scaled = [](int side, int d) { return (side + d - 1) / d; };
    const TRequestSize inPreview =
        FrameCover(std::uint32_t(width), std::uint32_t(height), view, true);
    int denominator = 1;
    for (const int d : {8, 4, 2}) {
        if (inPreview.width > 0 && std::uint32_t(scaled(width, d)) >= inPreview.width &&
            std::uint32_t(scaled(height, d)) >= inPreview.height) {
            denominator = d;
            break;
        }
    }
    // At its own size the full-size preview is what the full decode gives.
    if (denominator == 1 && previewIsFull)
        return NoFirstFrame("the preview is the full picture");
    const int outWidth = scaled(width, denominator);
    const int outHeight = scaled(height, denominator);
    std::vector<std::uint32_t> words;
    try {
        words.resize(std::size_t(outWidth) * std::size_t(outHeight));
    } catch (const std::bad_alloc&) {
        return Failure("no memory for the preview");
    }
    // Asked for exactly the scaled sides, TurboJPEG picks the scale
    // 1/denominator (the largest of its scales that fits them).
    if (tjDecompress2(turbo.Get(),
                      jpeg,
                      length,
                      reinterpret_cast<unsigned char*>(words.data()),
                      outWidth,
                      outWidth * 4,
                      outHeight,
                      kTurboWords,
                      TJFLAG_LIMITSCANS) != 0)
        return NoFirstFrame("the preview does not decode");
    TDecodeOutcome outcome = PassWords(sink,
                                       words.data(),
                                       std::size_t(outWidth),
                                       std::size_t(outHeight),
                                       EPixelFormat::kOpaque,
                                       OrientationOfFlip(sizes.flip));
    outcome.fullWidth = fullWidth;
    outcome.fullHeight = fullHeight;
    return outcome;
}

TDecodeOutcome DecodeCameraRaw(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    // LibRaw's object holds its tables inline: hundreds of KB, not for the stack.
    auto raw = std::make_unique<LibRaw>();
    const auto open = [&raw, data, size] { return OpenRaw(*raw, data, size); };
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
    const unsigned char* pixels = processed->data;
    return PassRows(
        sink,
        width,
        height,
        EPixelFormat::kOpaque,
        [&](std::size_t y, std::uint32_t* out) {
            const unsigned char* source = pixels + y * width * std::size_t(colors);
            for (std::uint32_t x = 0; x < width; ++x, source += colors) {
                const std::uint32_t r = source[0];
                const std::uint32_t g = colors == 3 ? source[1] : r;
                const std::uint32_t b = colors == 3 ? source[2] : r;
                out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        },
        orientation);
}

}  // namespace moravel::decode
