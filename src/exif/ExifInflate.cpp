// The decompressors some containers put EXIF behind: zlib (PNG's zTXt and
// iTXt) and Brotli (JPEG XL's brob boxes), each stopped at a bound on its
// output so a small crafted stream cannot make a large block.
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "exif/ExifContainers.h"

#if MORAVEL_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace moravel {

namespace {
constexpr std::size_t kChunk = 16384;
}

bool InflateZlib(TByteView in, std::size_t cap, std::string& out)
{
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    // zlib takes unsigned int lengths; an input beyond them is cut there.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.Chars().data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.Size(), UINT_MAX));
    char buffer[kChunk];
    int status = Z_OK;
    while (status == Z_OK && out.size() < cap) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - z.avail_out;
        out.append(buffer, std::min(got, cap - out.size()));
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;  // the stream is cut short
    }
    inflateEnd(&z);
    return status == Z_STREAM_END || out.size() >= cap;
}

bool DecodeBrotli(TByteView in, std::size_t cap, std::string& out)
{
    out.clear();
#if MORAVEL_HAVE_BROTLI
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return false;
    std::size_t availableIn = in.Size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(in.Chars().data());
    std::uint8_t buffer[kChunk];
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() < cap) {
        std::size_t availableOut = sizeof buffer;
        std::uint8_t* nextOut = buffer;
        result = BrotliDecoderDecompressStream(
            state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        const std::size_t got = sizeof buffer - availableOut;
        out.append(reinterpret_cast<const char*>(buffer), std::min(got, cap - out.size()));
    }
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS || out.size() >= cap;
#else
    (void)in;
    (void)cap;
    return false;
#endif
}

}  // namespace moravel
