/*
 * Turns the processor's own report into yes-or-no answers that ChooseKernel walks through; off x86
 * every flag stays false, so only Baseline is granted.
 */
#include "transitions/CpuFeatures.h"

namespace moravel {

namespace {

struct TCpuFeatures {
    bool Ssse3 = false;
    bool Avx2 = false;
    bool Avx512 = false;
};

TCpuFeatures AskProcessor()
{
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.Ssse3 = __builtin_cpu_supports("ssse3");
    f.Avx2 = __builtin_cpu_supports("avx2");
    // The 512-bit kernels use byte and word instructions, so a processor with F but not BW must
    // fall through to a lesser kernel.
    f.Avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    return f;
}

}  // namespace

bool CpuHas(TInstructionSet set)
{
    static const TCpuFeatures features = AskProcessor();
    switch (set) {
    case TInstructionSet::Baseline:
        return true;
    case TInstructionSet::Ssse3:
        return features.Ssse3;
    case TInstructionSet::Avx2:
        return features.Avx2;
    case TInstructionSet::Avx512:
        return features.Avx512;
    }
    return false;
}

}  // namespace moravel
