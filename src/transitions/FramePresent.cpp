/*
 * Turns rows of packed R, G, B bytes into opaque 32-bit words for a window surface. The entry
 * point clips the size, fetches one row kernel and runs it on each row. On x86 that kernel is
 * either the SSSE3 or the scalar loop, elsewhere the scalar one. The vector kernel leaves the end
 * of its row to the scalar loop, so both must produce identical words.
 */
#include "transitions/FramePresent.h"

#include "transitions/CpuFeatures.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace moravel {

void XrgbRowScalar(std::uint32_t* dst, const std::uint8_t* src, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i, src += 3)
        dst[i] =
            0xFF000000u | (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
}

#if defined(__x86_64__) || defined(__i386__)

// Four pixels (12 bytes R, G, B ...) into four little-endian words B, G, R, FF.
__attribute__((target("ssse3"))) void XrgbRowSsse3(std::uint32_t* dst, const std::uint8_t* src,
                                                   std::size_t n)
{
    // An index of -1 makes the shuffle write a zero byte, which the OR with alpha then turns into
    // FF: bytes 1, 2, 3 become 3, 2, 1, FF, the word 0xFF010203.
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    // Each load reads 16 bytes for 12, so the vector loop stops while at
    // least 4 more bytes follow the pixels it converts.
    for (; i + 16 + 2 <= n; i += 16) {
        // The last of the four loads ends at byte 52 of the group; 18 pixels left give 54 bytes,
        // 17 only 51.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 24));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_shuffle_epi8(a, shuffle), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4),
                         _mm_or_si128(_mm_shuffle_epi8(b, shuffle), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8),
                         _mm_or_si128(_mm_shuffle_epi8(c, shuffle), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 12),
                         _mm_or_si128(_mm_shuffle_epi8(d, shuffle), alpha));
    }
    // At most 17 pixels remain here, and a row shorter than 18 is converted entirely by this call.
    XrgbRowScalar(dst + i, src + 3 * i, n - i);
}

TXrgbRow XrgbRowKernel()
{
    static const TXrgbRow kernel = ChooseKernel<TXrgbRow>(
        {{TInstructionSet::Ssse3, &XrgbRowSsse3}, {TInstructionSet::Baseline, &XrgbRowScalar}});
    return kernel;
}

#else

TXrgbRow XrgbRowKernel()
{
    return &XrgbRowScalar;
}

#endif

void ConvertFrameToXrgb32(const TFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride,
                          int width, int height)
{
    const int w = std::min(width, frame.Width());
    const int h = std::min(height, frame.Height());
    // Must precede the cast to size_t below, where a negative width would become a huge count.
    if (w <= 0 || h <= 0 || dst == nullptr)
        return;
    const TXrgbRow row = XrgbRowKernel();
    for (int y = 0; y < h; ++y)
        row(reinterpret_cast<std::uint32_t*>(dst + y * dstStride),
            frame.Row(y),
            static_cast<std::size_t>(w));
}

}  // namespace moravel
