#include "variates/rng.h"

static constexpr std::uint64_t RNG_A = 0x5DEECE66DULL;
static constexpr std::uint64_t RNG_C = 0xBULL;
static constexpr std::uint64_t RNG_MASK = (1ULL << 48) - 1;

static std::uint64_t rngx = 0x1234ABCD330EULL; // drand48's state before any seeding

void seedrng(long seed) {
    std::uint64_t s = static_cast<std::uint64_t>(seed) & 0xFFFFFFFFULL;
    rngx = (s << 16) | 0x330EULL;
}

double uniform() {
    rngx = (RNG_A * rngx + RNG_C) & RNG_MASK;
    // A 48-bit integer is exact in a double, and so is its scaling by 2^-48.
    return static_cast<double>(rngx) * 0x1p-48;
}

std::uint64_t rngstate() { return rngx; }
