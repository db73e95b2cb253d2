#pragma once
// The program-wide pseudo-random generator: a 32-bit linear congruential
// generator whose draws must be reproducible bit for bit, because the random
// transition choice and the random effects draw from it in a fixed order.
// The shuffle of a collection has a generator of its own (TShuffleRandom),
// so that its orders differ from run to run and never move those draws.
#include <cstdint>

namespace moravel {

// The generator's state. 0 at start; set from the clock only when the
// "Random Transitions" choice is applied.
std::uint32_t RandSeed();
void SetRandSeed(std::uint32_t seed);

// Advances the seed (seed := seed * 134775813 + 1, modulo 2^32) and returns
// the upper 32 bits of seed * n, so 0 .. n-1; a range of 0 gives 0.
std::uint32_t Random(std::uint32_t n);

// The shuffle's generator (splitmix64). Made without a seed it takes one
// from the system's entropy, so two runs shuffle differently; a given seed
// (tests) makes its draws repeat.
class TShuffleRandom {
public:
    TShuffleRandom();
    explicit TShuffleRandom(std::uint64_t seed) : fState(seed) {}

    // Uniformly 0 .. n-1; a range of 0 gives 0.
    std::uint32_t Below(std::uint32_t n);

private:
    std::uint64_t Next();

    std::uint64_t fState;
};

}  // namespace moravel
