#include "Random.h"

#include <chrono>
#include <exception>
#include <random>

namespace moravel {

namespace {
std::uint32_t gSeed = 0;

// A seed nobody can repeat: the system's entropy, or the clock where the
// system offers none.
std::uint64_t EntropySeed()
{
    try {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    } catch (const std::exception&) {
        const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
        const auto mono = std::chrono::steady_clock::now().time_since_epoch().count();
        return static_cast<std::uint64_t>(wall) ^ (static_cast<std::uint64_t>(mono) << 21);
    }
}
}  // namespace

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

TShuffleRandom::TShuffleRandom() : fState(EntropySeed())
{
}

std::uint64_t TShuffleRandom::Next()
{
    fState += 0x9E3779B97F4A7C15u;
    std::uint64_t z = fState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

std::uint32_t TShuffleRandom::Below(std::uint32_t n)
{
    if (n == 0)
        return 0;
    // Draws below the largest multiple of n are taken, so every result is
    // equally likely.
    const std::uint64_t range = n;
    const std::uint64_t reject = (0 - range) % range;  // 2^64 mod n
    std::uint64_t x;
    do {
        x = Next();
    } while (x < reject);
    return static_cast<std::uint32_t>(x % range);
}

}  // namespace moravel
