#pragma once
// The vector instruction sets of the running processor, and the choice of a
// kernel by them. The cross fade, the streaming row copy and the frame
// presentation each keep a plain kernel and faster ones for newer
// instruction sets; each takes the first its processor runs, once.
#include <cstddef>

namespace moravel {

enum class TInstructionSet {
    Baseline,  // what every processor the program builds for runs
    Ssse3,
    Avx2,
    Avx512,  // AVX-512 F and BW
};

// Asks the processor once, on the first call; Baseline is always there.
bool CpuHas(TInstructionSet set);

template <class TKernel>
struct TKernelChoice {
    TInstructionSet Needs;
    TKernel Kernel;
};

// The first choice whose instruction set the processor has; list them from
// the fastest to a Baseline one, which is taken when nothing else is there.
template <class TKernel, std::size_t N>
TKernel ChooseKernel(const TKernelChoice<TKernel> (&choices)[N])
{
    static_assert(N > 0);
    for (const TKernelChoice<TKernel>& choice : choices)
        if (CpuHas(choice.Needs))
            return choice.Kernel;
    return choices[N - 1].Kernel;
}

}  // namespace moravel
