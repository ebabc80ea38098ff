#pragma once
// The POSIX 48-bit linear congruential generator (srand48/drand48), kept inline so that every
// platform and every build draws the identical stream: x' = (0x5DEECE66D * x + 0xB) mod 2^48.

#include <cstdint>

// Seed the generator as srand48 does: the high 32 bits of the state are the low 32 bits of
// seed, the low 16 bits are 0x330E.
void seedrng(long seed);

// Advance the generator and return its new state scaled to [0, 1), as drand48 does.
double uniform();

// The raw 48-bit state, for tests that follow the stream.
std::uint64_t rngstate();
