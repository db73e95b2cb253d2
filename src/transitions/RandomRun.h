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
    TRandomRun() : FSeed(RandSeed()) {}
    ~TRandomRun() { SetRandSeed(FSeed); }
    TRandomRun(const TRandomRun&) = delete;
    TRandomRun& operator=(const TRandomRun&) = delete;

    std::uint32_t Next(std::uint32_t n)
    {
        FSeed = FSeed * 134775813u + 1u;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(FSeed) * n) >> 32);
    }

private:
    std::uint32_t FSeed;
};

} // namespace moravel
