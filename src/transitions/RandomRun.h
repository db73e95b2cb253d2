#pragma once
// A run of draws from the program-wide generator with its seed kept in a
// register: the random effects make hundreds of thousands of draws per frame,
// and an out-of-line call per draw that loads and stores the seed in memory
// costs more than the pixels it copies. The draws are exactly those of
// moravel::Random (seed := seed * 134775813 + 1; the upper 32 bits of
// seed * n), in the same order; the seed goes back when the run ends. Nothing
// else may draw from the generator while a run is alive.
#include "common/Random.h"

#include <cstdint>

namespace moravel {

class TRandomRun {
public:
    TRandomRun() : fSeed(RandSeed()) {}
    ~TRandomRun() { SetRandSeed(fSeed); }
    TRandomRun(const TRandomRun&) = delete;
    TRandomRun& operator=(const TRandomRun&) = delete;

    std::uint32_t Next(std::uint32_t n)
    {
        fSeed = fSeed * 134775813u + 1u;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(fSeed) * n) >> 32);
    }

    // Two draws in a row, the first in range n1, the second in range n2. The
    // second seed is computed from the same starting seed as the first
    // (seed * A^2 + A + 1), so the two multiplies do not wait for each other.
    void Next2(std::uint32_t n1, std::uint32_t n2, std::uint32_t& r1, std::uint32_t& r2)
    {
        const std::uint32_t s1 = fSeed * 134775813u + 1u;
        const std::uint32_t s2 = fSeed * (134775813u * 134775813u) + (134775813u + 1u);
        fSeed = s2;
        r1 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(s1) * n1) >> 32);
        r2 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(s2) * n2) >> 32);
    }

private:
    std::uint32_t fSeed;
};

}  // namespace moravel
