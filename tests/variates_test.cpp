// The moment fits: their parameters, the number and order of uniform numbers per draw, and
// the moments of the drawn times.

#include <cmath>
#include <cstdint>

#include "engine/machevent.h"
#include "support/linetest.h"
#include "variates/rng.h"
#include "variates/variates.h"

// How many uniform numbers one draw from f takes, found by replaying the stream.
static int drawsused(const Fit &f, long seed) {
    seedrng(seed);
    drawfit(f);
    std::uint64_t after = rngstate();
    seedrng(seed);
    for (int n = 0; n < 100000; n++) {
        if (rngstate() == after)
            return n;
        uniform();
    }
    return -1;
}

TEST(Variates, WorkedFits) {
    const struct {
        double mean, sd, m3;
        int kind, k;
        double p, mu, p1, mu1, mu2;
        int mindraws, maxdraws;
    } cases[] = {
        {1, 1, 0, FIT_ERLANG, 2, 1, 1, 0, 0, 0, 2, 2},
        {2, 1, 7, FIT_ERLANG, 4, 0, 2, 0, 0, 0, 5, 5},
        {2, 1.5, 0, FIT_ERLANG, 2, 0.121335, 0.939333, 0, 0, 0, 2, 3},
        {1, 0.3, 0, FIT_ERLANG, 12, 0.673018, 11.326982, 0, 0, 0, 12, 13},
        {1, 2, 0, FIT_HYPERBAL, 0, 0, 0, 0.887298, 1.774597, 0.225403, 2, 2},
        {1, 2, 50, FIT_HYPER3, 0, 0, 0, 0.805329, 2.513553, 0.286447, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mean << " " << c.sd << " " << c.m3);
        Fit f = fitmoments(c.mean, c.sd, c.m3);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.k, c.k);
        EXPECT_NEAR(f.p, c.p, 1e-6);
        EXPECT_NEAR(f.mu, c.mu, 1e-6);
        EXPECT_NEAR(f.p1, c.p1, 1e-6);
        EXPECT_NEAR(f.mu1, c.mu1, 1e-6);
        EXPECT_NEAR(f.mu2, c.mu2, 1e-6);
        int lo = 1 << 30, hi = 0;
        for (long seed = 1; seed <= 200; seed++) {
            int n = drawsused(f, seed);
            lo = std::min(lo, n);
            hi = std::max(hi, n);
        }
        EXPECT_EQ(lo, c.mindraws);
        EXPECT_EQ(hi, c.maxdraws);
    }
}

// The search for k stops at cv2 = 1/k exactly (strict comparison) and p is then 0.
TEST(Variates, ErlangSearchBoundaries) {
    const struct {
        double mean, sd;
        int k;
    } cases[] = {{1, 1, 2},          {2, std::sqrt(2.0), 2},  {4, 2, 4},       {1, 0.999999, 2},
                 {10, 5.0000001, 4}, {1, 0.0316227766, 1001}, {1, 0.01, 10000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mean << " " << c.sd);
        Fit f = fitmoments(c.mean, c.sd, 0);
        EXPECT_EQ(f.kind, FIT_ERLANG);
        EXPECT_EQ(f.k, c.k);
        EXPECT_LE(1.0 / f.k, f.cv2);
        EXPECT_GE(1.0 / (f.k - 1), f.cv2);
    }
    EXPECT_EQ(fitmoments(4, 2, 0).p, 0); // cv2 = 1/4 exactly
}

// A draw consumes its numbers in the fixed order: for the Erlang fit the k-1 phases come
// before the mixing number, for the hyperexponential the choice comes first.
TEST(Variates, OrderOfUniformNumbers) {
    Fit erl = fitmoments(2, 1.5, 0); // k = 2, p = 0.121335
    Fit hyp = fitmoments(1, 2, 50);
    for (long seed = 1; seed <= 50; seed++) {
        seedrng(seed);
        double u1 = uniform(), u2 = uniform(), u3 = uniform();
        double phase1 = -std::log(u1) / erl.mu;
        double want = u2 > erl.p ? phase1 + -std::log(u3) / erl.mu : phase1;
        seedrng(seed);
        EXPECT_NEAR(drawfit(erl), want, 1e-12 * want);
        double wanth = u1 < hyp.p1 ? -std::log(u2) / hyp.mu1 : -std::log(u2) / hyp.mu2;
        seedrng(seed);
        EXPECT_NEAR(drawfit(hyp), wanth, 1e-12 * wanth);
    }
}

// Sample moments about zero over n draws against the fit's targets, within 5 standard errors
// estimated from the sample itself.
TEST(Variates, DrawsHaveTheTargetMoments) {
    const struct {
        const char *what;
        double mean, sd, m3;
        bool third; // whether the fit matches the third moment
    } cases[] = {
        {"exponential", 10, 10, 6000, true}, {"erlang k=2", 2, 1.5, 0, false},
        {"erlang k=12", 1, 0.3, 0, false},   {"erlang k=100", 5, 0.5, 0, false},
        {"hyper balanced", 1, 2, 0, false},  {"hyper three moments", 1, 2, 50, true},
        {"hyper limit", 1, 2, 37.5, true},   {"fixed", 3, 0, 27, true},
    };
    const int n = 400000;
    seedrng(12345);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fit f = fitmoments(c.mean, c.sd, c.m3);
        double s[7] = {0};
        for (int r = 0; r < n; r++) {
            double x = drawfit(f), xp = 1;
            for (int e = 1; e <= 6; e++)
                s[e] += (xp *= x);
        }
        double target[4] = {1, c.mean, c.sd * c.sd + c.mean * c.mean, c.m3};
        for (int e = 1; e <= (c.third ? 3 : 2); e++) {
            double m = s[e] / n;
            double se = std::sqrt(std::fmax(0, s[2 * e] / n - m * m) / n);
            EXPECT_NEAR(m, target[e], 5 * se + 1e-12 * target[e]) << "moment " << e;
        }
    }
}

// Standard deviation 0: the mean itself, drawing nothing. The boundary of the three-moment
// fit: 0 with probability 1 - 2 mean^2/m2, else exponential with mean m2/(2 mean), two draws.
TEST(Variates, TreatmentsOutsideTheFits) {
    Fit fixed = fitmoments(7.5, 0, 123);
    EXPECT_EQ(fixed.kind, FIT_FIXED);
    EXPECT_EQ(drawfit(fixed), 7.5);
    EXPECT_EQ(drawsused(fixed, 3), 0);

    Fit lim = fitmoments(1, 2, 37.5); // m2 = 5, mean*m3 = 1.5*m2^2 exactly
    EXPECT_EQ(lim.kind, FIT_HYPERLIM);
    EXPECT_EQ(lim.p1, 0.6);
    EXPECT_EQ(lim.mu2, 0.4);
    int zeros = 0;
    for (long seed = 1; seed <= 2000; seed++) {
        EXPECT_EQ(drawsused(lim, seed), 2);
        seedrng(seed);
        double u = uniform();
        seedrng(seed);
        double x = drawfit(lim);
        EXPECT_EQ(x == 0, u < 0.6);
        zeros += x == 0;
    }
    EXPECT_NEAR(zeros / 2000.0, 0.6, 5 * std::sqrt(0.24 / 2000));
}

TEST(Variates, UpAndDownTimesUseTheirOwnMoments) {
    resetstate();
    line.upmean[3] = 5;   // fixed up time
    line.downmean[3] = 9; // fixed down time
    EXPECT_EQ(uptime(3), 5);
    EXPECT_EQ(downtime(3), 9);
}
