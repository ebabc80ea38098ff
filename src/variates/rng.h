#pragma once
// The POSIX 48-bit linear congruential generator (srand48/drand48), kept inline so that every
// platform and every build draws the identical stream: x' = (0x5DEECE66D * x + 0xB) mod 2^48.

#include <cstdint>

constexpr std::uint64_t RNG_A = 0x5DEECE66DULL;      // multiplier of the recurrence
constexpr std::uint64_t RNG_C = 0xBULL;              // increment of the recurrence
constexpr std::uint64_t RNG_MASK = (1ULL << 48) - 1; // the state keeps 48 bits

// The generator's 48-bit state, one per process (defined in rng.cpp). Only seedrng(),
// uniform() and the draws of variates.cpp (which step it as uniform() does) change it.
extern std::uint64_t rngx;

// Seed the generator as srand48 does: the high 32 bits of the state are the low 32 bits of
// seed, the low 16 bits are 0x330E.
void seedrng(long seed);

// Advance the generator and return its new state scaled to [0, 1), as drand48 does. Inline:
// every phase of every draw takes one, so a call would cost more than the step itself.
inline double uniform() {
    rngx = (RNG_A * rngx + RNG_C) & RNG_MASK;
    // A 48-bit integer is exact in a double, and so is its scaling by 2^-48.
    return static_cast<double>(rngx) * 0x1p-48;
}

// The raw 48-bit state, for tests that follow the stream.
std::uint64_t rngstate();
