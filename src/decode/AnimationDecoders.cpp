/*
 * Decodes WebP, AVIF and JPEG XL animations one frame at a time, each type through its own library
 * behind one interface. MakeAnimationDecoder picks the class. Open must succeed before Next is
 * called, because it makes the library's decoder, checks the canvas and keeps the size Next
 * depends on. Each Next then writes one canvas-sized frame into the caller's buffer as 0xAARRGGBB
 * words, colours premultiplied by alpha, and gives its delay in milliseconds. The libraries read
 * the caller's bytes in place, so these must stay valid and unchanged as long as the decoder
 * object lives.
 */
#include "decode/AnimationDecoders.h"

#include "decode/Decoders.h"

#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <webp/demux.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

namespace moravel::decode {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::string SizeError(std::uint64_t width, std::uint64_t height)
{
    return "the animation has " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels";
}

// The canvas's size held to the pixel limit and to what the file can hold.
bool CanvasFits(std::string_view type, std::uint64_t width, std::uint64_t height, const void* data,
                std::size_t size, std::string& error)
{
    // The plain pixel limit comes first, so a canvas over it is reported by its size alone,
    // whatever the file's length.
    if (!WithinLimit(width, height)) {
        error = SizeError(width, height);
        return false;
    }
    if (ClaimBeyondFile(type, width, height, static_cast<const unsigned char*>(data), size)) {
        error = SizeBeyondFileText(width, height, size);
        return false;
    }
    return true;
}

std::uint32_t ClampDelay(double ms)
{
    // Written as a negation so that a NaN, for which every comparison is false, gives 0 just as
    // zero and negative values do. Other values round to the nearest millisecond (33.37 gives 33)
    // and stop at 2^30.
    if (!(ms > 0))
        return 0;
    return std::uint32_t(std::min(std::lround(ms), 1L << 30));
}

// ---------------------------------------------------------------------------
// WebP.

class TWebpFrames final : public IAnimationDecoder {
public:
    ~TWebpFrames() override
    {
        // Null when Open was not called or failed before the decoder was made.
        if (fDecoder)
            WebPAnimDecoderDelete(fDecoder);
    }

    bool Open(const void* data, std::size_t size, TInfo& info, std::string& error) override
    {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) {
            error = "the WebP decoder cannot be set up";
            return false;
        }
        // The lower-case letters in the mode's name mean premultiplied colours. On a little-endian
        // machine the bytes B, G, R, A read back as one 0xAARRGGBB word.
        options.color_mode = kLittleEndian ? MODE_bgrA : MODE_Argb;
        options.use_threads = 0;
        // Only the pointer and size are kept here, not a copy of the file.
        fData = {static_cast<const std::uint8_t*>(data), size};
        fDecoder = WebPAnimDecoderNew(&fData, &options);
        WebPAnimInfo anim{};
        if (!fDecoder || !WebPAnimDecoderGetInfo(fDecoder, &anim)) {
            error = "the WebP animation does not decode";
            return false;
        }
        if (!CanvasFits("webp", anim.canvas_width, anim.canvas_height, data, size, error))
            return false;
        // As in the other two classes, info is filled in only after every check has passed, so a
        // failed Open leaves it untouched.
        info.width = anim.canvas_width;
        info.height = anim.canvas_height;
        // The loop count counts the plays (0: for ever), as browsers read it.
        info.plays = anim.loop_count;
        info.animated = anim.frame_count > 1;
        // Widened before multiplying, so the product is not formed in 32 bits.
        fWords = std::size_t(anim.canvas_width) * anim.canvas_height;
        return true;
    }

    ENext Next(std::uint32_t* pixels, std::uint32_t& delayMs, EPixelFormat& format,
               std::string& error) override
    {
        if (!WebPAnimDecoderHasMoreFrames(fDecoder))
            return ENext::kEnd;
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(fDecoder, &canvas, &timestamp) || !canvas) {
            error = "a WebP frame does not decode";
            return ENext::kError;
        }
        // The canvas belongs to libwebp, which draws the next frame over it, so the pixels must be
        // copied out now. It is the whole composed picture, not just the part this frame changes,
        // hence the full canvas size of four bytes a pixel.
        std::memcpy(pixels, canvas, fWords * 4);
        // Each timestamp is the end of its frame.
        delayMs = std::uint32_t(std::max(0, timestamp - fEnd));
        // Kept for the next call's subtraction: end times 100 and 250 give delays of 100 and 150
        // ms, the first counted from 0. The max above turns a timestamp that goes back into a
        // delay of 0.
        fEnd = timestamp;
        format = EPixelFormat::kPremultiplied;
        return ENext::kFrame;
    }

private:
    WebPData fData{};
    WebPAnimDecoder* fDecoder = nullptr;
    std::size_t fWords = 0;
    int fEnd = 0;
};

// ---------------------------------------------------------------------------
// AVIF image sequences.

class TAvifFrames final : public IAnimationDecoder {
public:
    ~TAvifFrames() override
    {
        if (fDecoder)
            avifDecoderDestroy(fDecoder);
    }

    bool Open(const void* data, std::size_t size, TInfo& info, std::string& error) override
    {
        fDecoder = avifDecoderCreate();
        if (!fDecoder) {
            error = "no memory for the decoder";
            return false;
        }
        // hardware_concurrency may return 0 when the number is unknown; the clamp makes that one
        // thread, and caps large machines at eight.
        fDecoder->maxThreads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
        fDecoder->ignoreExif = AVIF_TRUE;
        fDecoder->ignoreXMP = AVIF_TRUE;
        // These limits must be set before the parse, so that libavif itself can refuse an
        // oversized picture; CanvasFits repeats the check with this module's own error text.
        fDecoder->imageSizeLimit = std::uint32_t(kMaxPixels);
        fDecoder->imageDimensionLimit = std::uint32_t(kMaxPixels);
        avifResult result =
            avifDecoderSetIOMemory(fDecoder, static_cast<const std::uint8_t*>(data), size);
        if (result == AVIF_RESULT_OK)
            result = avifDecoderParse(fDecoder);
        if (result != AVIF_RESULT_OK) {
            error = avifResultToString(result);
            return false;
        }
        const avifImage* image = fDecoder->image;
        if (!CanvasFits("avif", image->width, image->height, data, size, error))
            return false;
        // The size is remembered because the caller's buffer is made for it, and Next compares
        // each frame with it.
        info.width = fWidth = image->width;
        info.height = fHeight = image->height;
        // libavif 0.11 does not read a sequence's repetitions: for ever, as
        // browsers then play it.
        info.plays = 0;
        info.animated = fDecoder->imageCount > 1;
        return true;
    }

    ENext Next(std::uint32_t* pixels, std::uint32_t& delayMs, EPixelFormat& format,
               std::string& error) override
    {
        const avifResult result = avifDecoderNextImage(fDecoder);
        // Running out of frames is the normal end of a round and sets no error text.
        if (result == AVIF_RESULT_NO_IMAGES_REMAINING)
            return ENext::kEnd;
        if (result != AVIF_RESULT_OK) {
            error = avifResultToString(result);
            return ENext::kError;
        }
        avifImage* image = fDecoder->image;
        // The conversion below writes rows of fWidth pixels into a buffer of fWidth x fHeight. A
        // larger frame would run past its end, so any other size is refused before a pixel is
        // written.
        if (image->width != fWidth || image->height != fHeight) {
            error = "an AVIF frame is not the sequence's size";
            return ENext::kError;
        }
        const bool alpha = image->alphaPlane != nullptr;
        avifRGBImage rgb;
        // The defaults take the size and bit depth from the frame, so the fields below must be set
        // after this call. Depth 8 brings 10 and 12 bit pictures down to one byte a channel.
        avifRGBImageSetDefaults(&rgb, image);
        rgb.format = kLittleEndian ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_ARGB;
        rgb.depth = 8;
        rgb.alphaPremultiplied = AVIF_TRUE;
        rgb.pixels = reinterpret_cast<std::uint8_t*>(pixels);
        rgb.rowBytes = fWidth * 4;
        if (const avifResult converted = avifImageYUVToRGB(image, &rgb);
            converted != AVIF_RESULT_OK) {
            error = avifResultToString(converted);
            return ENext::kError;
        }
        // Without an alpha plane the top byte of each word is forced to 255, so the pixels agree
        // with the kOpaque format reported below.
        if (!alpha)
            for (std::size_t i = 0; i < std::size_t(fWidth) * fHeight; ++i)
                pixels[i] |= 0xFF000000u;
        // libavif gives the duration in seconds: 0.04 becomes 40 ms.
        delayMs = ClampDelay(fDecoder->imageTiming.duration * 1000.0);
        format = alpha ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
        return ENext::kFrame;
    }

private:
    avifDecoder* fDecoder = nullptr;
    std::uint32_t fWidth = 0;
    std::uint32_t fHeight = 0;
};

// ---------------------------------------------------------------------------
// JPEG XL animations.

struct TJxlTarget {
    std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// libjxl calls this with runs of RGBA pixels, possibly from several worker threads at once. No
// lock is needed, as each call writes only its own run and merely reads the target.
void PutJxlFrameRow(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* rgba)
{
    const auto& target = *static_cast<const TJxlTarget*>(opaque);
    // The order matters: x is known to be below the width before it is subtracted, so the
    // difference cannot wrap. At width 100, a run of 20 from x = 90 exceeds the 10 places left and
    // is dropped whole.
    if (y >= target.height || x >= target.width || count > target.width - x)
        return;
    const auto* s = static_cast<const unsigned char*>(rgba);
    std::uint32_t* out = target.pixels + y * target.width + x;
    for (std::size_t i = 0; i < count; ++i, s += 4) {
        std::uint32_t r = s[0], g = s[1], b = s[2];
        const std::uint32_t a = s[3];
        // Adding 127 rounds the division to nearest: colour 100 at alpha 130 gives 13127 / 255 =
        // 51, where plain division would give 50. Opaque pixels need no scaling.
        if (a != 255) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        out[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

class TJxlFrames final : public IAnimationDecoder {
public:
    ~TJxlFrames() override
    {
        // The decoder goes first because it holds a pointer to the runner. Either may be null
        // after a failed Open.
        if (fDecoder)
            JxlDecoderDestroy(fDecoder);
        if (fRunner)
            JxlResizableParallelRunnerDestroy(fRunner);
    }

    bool Open(const void* data, std::size_t size, TInfo& info, std::string& error) override
    {
        fDecoder = JxlDecoderCreate(nullptr);
        fRunner = JxlResizableParallelRunnerCreate(nullptr);
        if (!fDecoder || !fRunner) {
            error = "no memory for the decoder";
            return false;
        }
        // The subscribed events are the points where JxlDecoderProcessInput stops and returns;
        // Open waits for the first and Next for the other two.
        if (JxlDecoderSubscribeEvents(fDecoder,
                                      JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) !=
                JXL_DEC_SUCCESS ||
            JxlDecoderSetParallelRunner(fDecoder, JxlResizableParallelRunner, fRunner) !=
                JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(fDecoder, static_cast<const std::uint8_t*>(data), size) !=
                JXL_DEC_SUCCESS) {
            error = "the decoder cannot be set up";
            return false;
        }
        // The whole file has been handed over; no further input will follow.
        JxlDecoderCloseInput(fDecoder);
        if (JxlDecoderProcessInput(fDecoder) != JXL_DEC_BASIC_INFO ||
            JxlDecoderGetBasicInfo(fDecoder, &fInfo) != JXL_DEC_SUCCESS) {
            error = "the JPEG XL header does not decode";
            return false;
        }
        // Turned upright by libjxl: orientations 5 to 8 lie on their side.
        const bool sideways = fInfo.orientation >= JXL_ORIENT_TRANSPOSE;
        // This size bounds the writes in PutJxlFrameRow and is what Next checks libjxl's own
        // buffer size against.
        fTarget.width = sideways ? fInfo.ysize : fInfo.xsize;
        fTarget.height = sideways ? fInfo.xsize : fInfo.ysize;
        if (!CanvasFits("jxl", fTarget.width, fTarget.height, data, size, error))
            return false;
        // The thread count depends on the picture's size, so it can only be set once the header
        // has been read and accepted.
        JxlResizableParallelRunnerSetThreads(
            fRunner, JxlResizableParallelRunnerSuggestThreads(fInfo.xsize, fInfo.ysize));
        info.width = fTarget.width;
        info.height = fTarget.height;
        info.plays = fInfo.animation.num_loops;
        // A tick rate of zero gives no usable delays, so such a file does not count as animated.
        info.animated = fInfo.have_animation && fInfo.animation.tps_numerator > 0;
        return true;
    }

    ENext Next(std::uint32_t* pixels, std::uint32_t& delayMs, EPixelFormat& format,
               std::string& error) override
    {
        const JxlPixelFormat rgba{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        // Set anew at every call, since the row callback reaches the caller's buffer only through
        // fTarget.
        fTarget.pixels = pixels;
        // One call runs through the events of one frame: its header, the request for an output,
        // then the finished image. The decoder keeps its place, so the next call goes on with the
        // following frame.
        for (;;) {
            switch (JxlDecoderProcessInput(fDecoder)) {
            case JXL_DEC_FRAME: {
                JxlFrameHeader header{};
                if (JxlDecoderGetFrameHeader(fDecoder, &header) != JXL_DEC_SUCCESS) {
                    error = "a JPEG XL frame header does not decode";
                    return ENext::kError;
                }
                // Durations count ticks, and a second has numerator / denominator of them. One
                // tick at 30000 / 1001 is 33.37 ms, so 33. In a still picture with duration and
                // rate both 0 the result is NaN, which ClampDelay turns into 0.
                delayMs =
                    ClampDelay(double(header.duration) * 1000.0 * fInfo.animation.tps_denominator /
                               fInfo.animation.tps_numerator);
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t bytes = 0;
                // libjxl's size must equal four bytes for each target pixel, 480000 for 300 x 400;
                // otherwise its idea of the frame differs from the buffer's and decoding stops.
                // The callback is registered for every frame, as the request comes again with
                // each.
                if (JxlDecoderImageOutBufferSize(fDecoder, &rgba, &bytes) != JXL_DEC_SUCCESS ||
                    bytes != std::size_t(fTarget.width) * fTarget.height * 4 ||
                    JxlDecoderSetImageOutCallback(fDecoder, &rgba, PutJxlFrameRow, &fTarget) !=
                        JXL_DEC_SUCCESS) {
                    error = "libjxl asks for an unexpected frame";
                    return ENext::kError;
                }
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // With no alpha channel libjxl fills in 255, so PutJxlFrameRow has left every
                // pixel opaque.
                format =
                    fInfo.alpha_bits > 0 ? EPixelFormat::kPremultiplied : EPixelFormat::kOpaque;
                return ENext::kFrame;
            case JXL_DEC_SUCCESS:
                return ENext::kEnd;
            case JXL_DEC_NEED_MORE_INPUT:
                error = "the JPEG XL data is cut short";
                return ENext::kError;
            default:
                error = "the JPEG XL data does not decode";
                return ENext::kError;
            }
        }
    }

private:
    JxlDecoder* fDecoder = nullptr;
    void* fRunner = nullptr;
    JxlBasicInfo fInfo{};
    TJxlTarget fTarget;
};

}  // namespace

// The type must match exactly, in lower case; any other gives null, which the caller has to check.
// The object returned holds no library decoder until Open.
std::unique_ptr<IAnimationDecoder> MakeAnimationDecoder(std::string_view type)
{
    if (type == "webp")
        return std::make_unique<TWebpFrames>();
    if (type == "avif")
        return std::make_unique<TAvifFrames>();
    if (type == "jxl")
        return std::make_unique<TJxlFrames>();
    return nullptr;
}

}  // namespace moravel::decode
