/*
 * Copies bytes with memcpy or with streaming stores that bypass the caches; the routine is picked
 * once per process from what the processor supports. The streaming kernels bring dst to an
 * alignment boundary first, because aligned streaming stores fault elsewhere, while src may lie at
 * any address. Streamed data is weakly ordered and the kernels do not fence, so the caller ends a
 * batch of copies with StreamFence().
 */
#include "transitions/RowCopy.h"

#include "transitions/CpuFeatures.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace moravel {

void RowCopyPlain(std::uint8_t* dst, const std::uint8_t* src, std::size_t n)
{
    std::memcpy(dst, src, n);
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx512f,avx512bw"))) void
RowCopyStreamAvx512(std::uint8_t* dst, const std::uint8_t* src, std::size_t n)
{
    // Bytes up to the next 64-byte boundary: an address ending in 0x10 gives 48. The outer & 63
    // turns the 64 of an aligned address into 0.
    std::size_t head = (64 - (reinterpret_cast<std::uintptr_t>(dst) & 63)) & 63;
    if (head >= n) {
        std::memcpy(dst, src, n);
        return;
    }
    if (head > 0) {
        // head is 1 to 63 here, so the shift stays below the mask's 64 bits. Bytes outside the
        // mask are neither read nor written.
        const __mmask64 m = (__mmask64{1} << head) - 1;
        _mm512_mask_storeu_epi8(dst, m, _mm512_maskz_loadu_epi8(m, src));
    }
    std::size_t i = head;
    for (; i + 256 <= n; i += 256) {
        const __m512i a = _mm512_loadu_si512(src + i);
        const __m512i b = _mm512_loadu_si512(src + i + 64);
        const __m512i c = _mm512_loadu_si512(src + i + 128);
        const __m512i d = _mm512_loadu_si512(src + i + 192);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i), a);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i + 64), b);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i + 128), c);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i + 192), d);
    }
    for (; i + 64 <= n; i += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i), _mm512_loadu_si512(src + i));
    if (i < n) {
        // The tail is 1 to 63 bytes, so this shift is in range too.
        const __mmask64 m = (__mmask64{1} << (n - i)) - 1;
        _mm512_mask_storeu_epi8(dst + i, m, _mm512_maskz_loadu_epi8(m, src + i));
    }
}

__attribute__((target("avx2"))) void RowCopyStreamAvx2(std::uint8_t* dst, const std::uint8_t* src,
                                                       std::size_t n)
{
    const std::size_t head = (32 - (reinterpret_cast<std::uintptr_t>(dst) & 31)) & 31;
    // One whole vector must fit after the head: with head 20, an n of 51 goes to memcpy and 52
    // streams 32 bytes.
    if (head + 32 > n) {
        std::memcpy(dst, src, n);
        return;
    }
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
}

TRowCopy StreamingRowCopy()
{
    static const TRowCopy copy =
        ChooseKernel<TRowCopy>({{TInstructionSet::Avx512, &RowCopyStreamAvx512},
                                {TInstructionSet::Avx2, &RowCopyStreamAvx2},
                                {TInstructionSet::Baseline, &RowCopyPlain}});
    return copy;
}

void StreamFence()
{
    _mm_sfence();
}

#else

TRowCopy StreamingRowCopy()
{
    return &RowCopyPlain;
}
void StreamFence()
{
}

#endif

}  // namespace moravel
