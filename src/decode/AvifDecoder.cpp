#include "decode/AvifDecoder.h"

#include "common/HdrTags.h"
#include "common/ToneMapping.h"

#include "decode/HeifBoxes.h"
#include "decode/PhotoDecoders.h"
#include "decode/PixelSink.h"

#include <avif/avif.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace moravel::decode {
namespace {

struct TAvifDeleter {
    void operator()(avifDecoder* p) const { avifDecoderDestroy(p); }
};

// Threads for dav1d: a few, as a picture has few tiles and the helper's
// address space is limited.
constexpr int kMaxThreads = 8;

// Rows handed over at a time when the picture is turned on its way.

// libavif's byte order for 0xAARRGGBB words.
constexpr avifRGBFormat kWordFormat =
    std::endian::native == std::endian::little ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_ARGB;

std::uint32_t Premultiplied(std::uint32_t p)
{
    const std::uint32_t a = p >> 24;
    if (a == 255)
        return p;
    const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) |
           scale(p & 0xFF);
}

}  // namespace

TDecodeOutcome DecodeWithLibavif(const char*, const void* data, std::size_t size, IPixelSink& sink)
{
    std::unique_ptr<avifDecoder, TAvifDeleter> decoder(avifDecoderCreate());
    if (!decoder)
        return Failure("no memory for the decoder");
    decoder->maxThreads = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->imageSizeLimit = std::uint32_t(kMaxPixels);
    decoder->imageDimensionLimit = std::uint32_t(kMaxPixels);
    avifResult result =
        avifDecoderSetIOMemory(decoder.get(), static_cast<const std::uint8_t*>(data), size);
    if (result == AVIF_RESULT_OK)
        result = avifDecoderParse(decoder.get());
    if (result != AVIF_RESULT_OK)
        return Failure(avifResultToString(result));
    const avifImage* parsed = decoder->image;
    if (!WithinLimit(parsed->width, parsed->height))
        return Failure("the picture has " + std::to_string(parsed->width) + " x " +
                       std::to_string(parsed->height) + " pixels");
    // Refused before the decoding's time and memory, not only at the sink.
    if (ClaimBeyondFile(
            "avif", parsed->width, parsed->height, static_cast<const unsigned char*>(data), size))
        return Failure(SizeBeyondFileText(parsed->width, parsed->height, size));
    result = avifDecoderNextImage(decoder.get());
    if (result != AVIF_RESULT_OK)
        return Failure(avifResultToString(result));
    const avifImage* image = decoder->image;

    // The clean aperture crops the picture as converted to RGB, as avifdec's
    // output cropped: a view of the planes would upsample 4:2:0 and 4:2:2
    // chroma at its edges from the samples there instead of from their
    // neighbours outside. One that does not make a whole-pixel rectangle
    // inside the picture is passed over, as avifdec passes it over.
    avifCropRect crop{0, 0, image->width, image->height};
    if (image->transformFlags & AVIF_TRANSFORM_CLAP) {
        avifCropRect rect{};
        avifDiagnostics diagnostics{};
        if (avifCropRectConvertCleanApertureBox(
                &rect, &image->clap, image->width, image->height, image->yuvFormat, &diagnostics) &&
            rect.width > 0 && rect.height > 0)
            crop = rect;
    }
    const bool cropped = crop.width != image->width || crop.height != image->height;
    const TTurn turn{crop.width,
                     crop.height,
                     image->transformFlags & AVIF_TRANSFORM_IROT ? image->irot.angle & 3u : 0u,
                     image->transformFlags & AVIF_TRANSFORM_IMIR ? int(image->imir.mode & 1) : -1};
    const bool alpha = image->alphaPlane != nullptr;
    const EPixelFormat format = alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
    const std::uint32_t width = turn.OutWidth();
    const std::uint32_t height = turn.OutHeight();
    if (!sink.Begin(width, height, format))
        return Failure("the pixels cannot be passed on");

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = kWordFormat;
    rgb.depth = 8;  // 10- and 12-bit pictures shown at 8 bits
    // libyuv reduces 10 bits to 8 a level or two off libavif's own
    // conversion (which avifdec uses for them); 8-bit pictures keep its speed.
    rgb.avoidLibYUV = image->depth > 8 ? AVIF_TRUE : AVIF_FALSE;
    // Premultiplied here unless the file is, rounded as the other decoders
    // round (libavif's own premultiplication is a level off now and then).
    rgb.alphaPremultiplied = image->alphaPremultiplied;
    const bool premultiply = alpha && !image->alphaPremultiplied;
    rgb.rowBytes = image->width * 4;
    const bool turned = turn.quarters != 0 || turn.mirror >= 0;
    // Straight into the sink, the whole picture as one band, unless it is to
    // be cropped or turned on its way: then the whole picture as decoded,
    // cropped in place and turned into the sink a band at a time.
    const bool direct = !turned && !cropped;
    std::vector<std::uint32_t> unturned;
    if (direct) {
        std::uint32_t* band = sink.Band(0, height);
        if (!band)
            return Failure("the pixels cannot be passed on");
        rgb.pixels = reinterpret_cast<std::uint8_t*>(band);
    } else {
        unturned.resize(std::size_t(image->width) * image->height);
        rgb.pixels = reinterpret_cast<std::uint8_t*>(unturned.data());
    }
    auto* words = reinterpret_cast<std::uint32_t*>(rgb.pixels);
    const hdr::THdrSignal signal = hdr::SignalOfCicp(
        {int(image->colorPrimaries), int(image->transferCharacteristics), 0, true});
    if (signal.IsHdr()) {
        // PQ or HLG: the codes at the picture's own depth (straight alpha, full
        // range), tone-mapped to the SDR display's words.
        const int channels = alpha ? 4 : 3;
        avifRGBImage codes;
        avifRGBImageSetDefaults(&codes, image);
        codes.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
        codes.depth = image->depth > 8 ? image->depth : 16;
        codes.avoidLibYUV = AVIF_TRUE;
        codes.alphaPremultiplied = AVIF_FALSE;
        codes.rowBytes = image->width * std::uint32_t(channels) * 2;
        std::vector<std::uint16_t> samples(std::size_t(image->width) * image->height *
                                           std::size_t(channels));
        codes.pixels = reinterpret_cast<std::uint8_t*>(samples.data());
        result = avifImageYUVToRGB(image, &codes);
        if (result != AVIF_RESULT_OK)
            return Failure(avifResultToString(result));
        const hdr::TToneMapper mapper(signal, int(codes.depth));
        for (std::size_t y = 0; y < image->height; ++y)
            mapper.MapRow(samples.data() + y * image->width * std::size_t(channels),
                          channels,
                          words + y * image->width,
                          image->width);
    } else {
        result = avifImageYUVToRGB(image, &rgb);
        if (result != AVIF_RESULT_OK)
            return Failure(avifResultToString(result));
        for (std::size_t i = 0; i < std::size_t(image->width) * image->height; ++i)
            words[i] = premultiply ? Premultiplied(words[i])
                       : alpha     ? words[i]
                                   : words[i] | 0xFF000000u;
    }
    if (direct) {
        if (!sink.EndBand())
            return Failure("the pixels cannot be passed on");
    } else {
        // The rectangle's rows moved up to the start, one after another; a
        // row never lands beyond where it came from.
        if (cropped)
            for (std::size_t y = 0; y < crop.height; ++y)
                std::memmove(unturned.data() + y * crop.width,
                             unturned.data() + (crop.y + y) * image->width + crop.x,
                             crop.width * sizeof(std::uint32_t));
        if (const char* stopped =
                FillBands(sink, height, [&](std::uint32_t* band, std::size_t y, std::size_t rows) {
                    for (std::size_t r = 0; r < rows; ++r)
                        for (std::uint32_t x = 0; x < width; ++x)
                            band[r * width + x] = unturned[turn.Source(x, std::uint32_t(y + r))];
                }))
            return Failure(stopped);
    }
    TDecodeOutcome outcome = Success(width, height, format);
    outcome.toneMapped = signal.IsHdr();
    return outcome;
}

TDecodeOutcome DecodeHeifFamily(const char* coder, const void* data, std::size_t size,
                                IPixelSink& sink)
{
    return ChooseHeifLibrary(data, size) == EHeifLibrary::kLibavif
               ? DecodeWithLibavif(coder, data, size, sink)
               : DecodeWithLibheif(coder, data, size, sink);
}

}  // namespace moravel::decode
