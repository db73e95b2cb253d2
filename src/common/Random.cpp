/*
 * Keeps one seed for the whole program and scales it into draws.
 */
#include "Random.h"

namespace moravel {

namespace {
std::uint32_t gSeed = 0;
}

std::uint32_t RandSeed()
{
    return gSeed;
}
void SetRandSeed(std::uint32_t seed)
{
    gSeed = seed;
}

std::uint32_t Random(std::uint32_t n)
{
    gSeed = gSeed * 134775813u + 1u;
    // With the seed stepped to 2^31, n = 10 gives 5.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(gSeed) * n) >> 32);
}

}  // namespace moravel
