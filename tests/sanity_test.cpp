// Whole simulations whose long-run answer is known.

#include <cmath>

#include "engine/driver.h"
#include "engine/init.h"
#include "support/linetest.h"

// Mean throughput over the recorded runs and its standard error.
static void throughput(double *mean, double *se) {
    double s1 = 0, s2 = 0;
    int n = line.nrrun;
    for (int r = 1; r <= n; r++) {
        s1 += line.TH[r];
        s2 += line.TH[r] * line.TH[r];
    }
    *mean = s1 / n;
    *se = std::sqrt((s2 / n - *mean * *mean) / (n - 1));
}

static const char *exponentialpair = "length 1 "
                                     "machine 0 a 100 b 100 c 6e6 d 10 e 10 f 6e3 g %g h 1 "
                                     "machine 1 a 200 b 200 c 48e6 d 20 e 20 f 48e3 g 1 h 1 "
                                     "buffer 1 capacity %g seed 5 runlength %g nrrun 20";

static std::string pair(double vmax0, double K, double runlength) {
    char text[512];
    std::snprintf(text, sizeof text, exponentialpair, vmax0, K, runlength);
    return text;
}

// Through a buffer of capacity 0 the two machines work only together, and a stopped machine
// does not age: the line is up a fraction 1/(1 + sum of MTTR/MTTF) of the time.
TEST(Sanity, ZeroCapacityCouplesTheMachines) {
    resetstate();
    ASSERT_EQ(acceptstext(pair(1, 0, 2e5)), "");
    initialization();
    simulate();
    double mean, se;
    throughput(&mean, &se);
    EXPECT_NEAR(mean, 1 / (1 + 10.0 / 100 + 20.0 / 200), 4 * se);
    EXPECT_LT(se, 0.003);
}

// A buffer too large to fill decouples them: a fast feeder keeps the slower machine busy, and
// the line delivers that machine's availability times its rate.
TEST(Sanity, HugeBufferDecouplesTheMachines) {
    resetstate();
    ASSERT_EQ(acceptstext(pair(2, 1e9, 2e5)), "");
    initialization();
    simulate();
    double mean, se;
    throughput(&mean, &se);
    EXPECT_NEAR(mean, 200.0 / 220, 4 * se);
    EXPECT_LT(se, 0.003);
}
