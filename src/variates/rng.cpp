#include "variates/rng.h"

std::uint64_t rngx = 0x1234ABCD330EULL; // drand48's state before any seeding

void seedrng(long seed) {
    std::uint64_t s = static_cast<std::uint64_t>(seed) & 0xFFFFFFFFULL;
    rngx = (s << 16) | 0x330EULL;
}

std::uint64_t rngstate() { return rngx; }
