// The inline generator yields exactly the stream of the platform's srand48/drand48.

#include <cstdlib>

#include <gtest/gtest.h>

#include "variates/rng.h"

// Holds seedrng() and uniform() to the C library's srand48() and drand48(), draw by draw with
// exact equality, then checks the state that seeding alone leaves in rngstate().
TEST(Rng, MatchesPlatformDrand48) {
    const long seeds[] = {0, 1, 17, 939804, -1, -2147483648L, 2147483647L};
    for (long seed : seeds) {
        SCOPED_TRACE(seed);
        srand48(seed);
        seedrng(seed);
        for (int n = 0; n < 1000000; n++) {
            double want = drand48();
            double got = uniform();
            if (got != want) {
                ADD_FAILURE() << "draw " << n << ": " << got << " != " << want;
                break;
            }
        }
    }
}

TEST(Rng, SeedSetsTheDocumentedState) {
    seedrng(17);
    EXPECT_EQ(rngstate(), (17ULL << 16) | 0x330E);
    // Only the low 32 bits of the seed count: -1 gives 0xFFFFFFFF above 0x330E, with no sign bits
    // beyond bit 47.
    seedrng(-1);
    EXPECT_EQ(rngstate(), (0xFFFFFFFFULL << 16) | 0x330E);
}
