// Cross fade kernels. Exact integer arithmetic in 16-bit lanes:
//   (s * (1024 - p) + t * p) >> 10 = s + floor((t - s) * p / 1024)
// and, with d = t - s in -255 .. 255 and p in 0 .. 1024,
//   floor(d * p / 1024) = ((d << 6) * p) >> 16,
// which is exactly the high half of a signed 16 x 16 multiply (d << 6 fits
// in 16 bits). So one pmulhw per 8 bytes gives the bit-exact result; the
// scalar code is the reference the tests hold the vector kernels to.
#include "transitions/PixelEffects.h"

#include "transitions/CpuFeatures.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace moravel {

void CrossFadeRunScalar(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                        std::size_t n, int p)
{
    const unsigned q = 1024u - static_cast<unsigned>(p);
    const unsigned pp = static_cast<unsigned>(p);
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>((s[i] * q + t[i] * pp) >> 10);
}

#if defined(__x86_64__) || defined(__i386__)

void CrossFadeRunSse2(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                      std::size_t n, int p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pv = _mm_set1_epi16(static_cast<short>(p));
    auto block = [&](std::size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i alo = _mm_unpacklo_epi8(a, zero);
        const __m128i ahi = _mm_unpackhi_epi8(a, zero);
        const __m128i dlo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), alo), 6);
        const __m128i dhi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), ahi), 6);
        const __m128i rlo = _mm_add_epi16(alo, _mm_mulhi_epi16(dlo, pv));
        const __m128i rhi = _mm_add_epi16(ahi, _mm_mulhi_epi16(dhi, pv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(rlo, rhi));
    };
    if (n < 16) {
        CrossFadeRunScalar(dst, s, t, n, p);
        return;
    }
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        block(i);
    // The tail as one more block ending at n: the output depends on the
    // inputs only, so the overlap writes the same bytes again.
    if (i < n)
        block(n - 16);
}

namespace {

// With AVX2 the difference comes from one multiply-add of unsigned bytes by
// signed weights: pairs (t, s) times (64, -64) give 64 * (t - s) in 16 bits
// directly, without unpacking both inputs and shifting.
__attribute__((target("avx2"))) inline __m256i CrossFadeBlockAvx2(const std::uint8_t* s,
                                                                  const std::uint8_t* t, __m256i pv)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(0xC040));  // bytes 64, -64
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    // unpack and pack both work within 128-bit lanes, so the bytes come back
    // in the order they went in.
    const __m256i dlo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(b, a), weights);
    const __m256i dhi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(b, a), weights);
    const __m256i rlo =
        _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_mulhi_epi16(dlo, pv));
    const __m256i rhi =
        _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_mulhi_epi16(dhi, pv));
    return _mm256_packus_epi16(rlo, rhi);
}

}  // namespace

__attribute__((target("avx2"))) void CrossFadeRunAvx2(std::uint8_t* dst, const std::uint8_t* s,
                                                      const std::uint8_t* t, std::size_t n, int p)
{
    if (n < 32) {
        CrossFadeRunSse2(dst, s, t, n, p);
        return;
    }
    const __m256i pv = _mm256_set1_epi16(static_cast<short>(p));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            CrossFadeBlockAvx2(s + i, t + i, pv));
    // The tail as one more block ending at n: the output depends on the
    // inputs only, so the overlap writes the same bytes again.
    if (i < n)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32),
                            CrossFadeBlockAvx2(s + n - 32, t + n - 32, pv));
}

__attribute__((target("avx2"))) void CrossFadeRunAvx2Stream(std::uint8_t* dst,
                                                            const std::uint8_t* s,
                                                            const std::uint8_t* t, std::size_t n,
                                                            int p)
{
    if (n < 64) {
        CrossFadeRunAvx2(dst, s, t, n, p);
        return;
    }
    const __m256i pv = _mm256_set1_epi16(static_cast<short>(p));
    // An unaligned head block, aligned streaming stores, an unaligned tail block.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), CrossFadeBlockAvx2(s, t, pv));
    std::size_t i = (32 - (reinterpret_cast<std::uintptr_t>(dst) & 31)) & 31;
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i),
                            CrossFadeBlockAvx2(s + i, t + i, pv));
    if (i < n)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32),
                            CrossFadeBlockAvx2(s + n - 32, t + n - 32, pv));
}

namespace {

// The same arithmetic on 64 bytes at a time; masked loads and stores take
// the ragged ends, so no byte outside the run is read into a result or written.
__attribute__((target("avx512f,avx512bw"))) inline __m512i
CrossFadeBlockAvx512(__m512i a, __m512i b, __m512i pv)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i weights = _mm512_set1_epi16(static_cast<short>(0xC040));  // bytes 64, -64
    const __m512i dlo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(b, a), weights);
    const __m512i dhi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(b, a), weights);
    const __m512i rlo =
        _mm512_add_epi16(_mm512_unpacklo_epi8(a, zero), _mm512_mulhi_epi16(dlo, pv));
    const __m512i rhi =
        _mm512_add_epi16(_mm512_unpackhi_epi8(a, zero), _mm512_mulhi_epi16(dhi, pv));
    return _mm512_packus_epi16(rlo, rhi);
}

__attribute__((target("avx512f,avx512bw"))) inline void
CrossFadeMaskedAvx512(std::uint8_t* dst, const std::uint8_t* s, const std::uint8_t* t,
                      std::size_t n, __m512i pv)
{
    const __mmask64 m = n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    const __m512i a = _mm512_maskz_loadu_epi8(m, s);
    const __m512i b = _mm512_maskz_loadu_epi8(m, t);
    _mm512_mask_storeu_epi8(dst, m, CrossFadeBlockAvx512(a, b, pv));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void CrossFadeRunAvx512(std::uint8_t* dst,
                                                                    const std::uint8_t* s,
                                                                    const std::uint8_t* t,
                                                                    std::size_t n, int p)
{
    const __m512i pv = _mm512_set1_epi16(static_cast<short>(p));
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(
            dst + i,
            CrossFadeBlockAvx512(_mm512_loadu_si512(s + i), _mm512_loadu_si512(t + i), pv));
    if (i < n)
        CrossFadeMaskedAvx512(dst + i, s + i, t + i, n - i, pv);
}

__attribute__((target("avx512f,avx512bw"))) void CrossFadeRunAvx512Stream(std::uint8_t* dst,
                                                                          const std::uint8_t* s,
                                                                          const std::uint8_t* t,
                                                                          std::size_t n, int p)
{
    const __m512i pv = _mm512_set1_epi16(static_cast<short>(p));
    // A masked head up to the first 64-byte boundary of dst, whole aligned
    // lines streamed past the caches, a masked tail.
    std::size_t i =
        std::min<std::size_t>(n, (64 - (reinterpret_cast<std::uintptr_t>(dst) & 63)) & 63);
    if (i > 0)
        CrossFadeMaskedAvx512(dst, s, t, i, pv);
    for (; i + 64 <= n; i += 64)
        _mm512_stream_si512(
            reinterpret_cast<__m512i*>(dst + i),
            CrossFadeBlockAvx512(_mm512_loadu_si512(s + i), _mm512_loadu_si512(t + i), pv));
    if (i < n)
        CrossFadeMaskedAvx512(dst + i, s + i, t + i, n - i, pv);
}

TCrossFadeRun CrossFadeKernel()
{
    static const TCrossFadeRun kernel =
        ChooseKernel<TCrossFadeRun>({{TInstructionSet::Avx512, &CrossFadeRunAvx512},
                                     {TInstructionSet::Avx2, &CrossFadeRunAvx2},
                                     {TInstructionSet::Baseline, &CrossFadeRunSse2}});
    return kernel;
}

TCrossFadeRun CrossFadeStreamKernel()
{
    const TCrossFadeRun k = CrossFadeKernel();
    return k == &CrossFadeRunAvx512 ? &CrossFadeRunAvx512Stream
           : k == &CrossFadeRunAvx2 ? &CrossFadeRunAvx2Stream
                                    : k;
}

void CrossFadeStreamFence()
{
    _mm_sfence();
}

const char* CrossFadeKernelName()
{
    const TCrossFadeRun k = CrossFadeKernel();
    return k == &CrossFadeRunAvx512 ? "avx512" : k == &CrossFadeRunAvx2 ? "avx2" : "sse2";
}

#else

TCrossFadeRun CrossFadeKernel()
{
    return &CrossFadeRunScalar;
}
TCrossFadeRun CrossFadeStreamKernel()
{
    return &CrossFadeRunScalar;
}
void CrossFadeStreamFence()
{
}
const char* CrossFadeKernelName()
{
    return "scalar";
}

#endif

}  // namespace moravel
