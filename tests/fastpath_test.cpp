// The engine's fast paths against plain references kept here: the kept fits, the event
// selection, the advance and the histogram must give the same bits as the straightforward
// procedures on many random and boundary states.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <unistd.h>
#include <vector>

#include "engine/advance.h"
#include "engine/driver.h"
#include "engine/lanes.h"
#include "engine/machevent.h"
#include "report/histo.h"
#include "support/linetest.h"
#include "variates/crlog.h"
#include "variates/rng.h"
#include "variates/variates.h"

using FastPath = LineTest;

static constexpr double INF = std::numeric_limits<double>::infinity();
static constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();

static std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// One moment set per fit family, and a few where the search for k is long.
static const struct {
    double mean, sd, m3;
} families[] = {
    {1, 1, 6},       {2, 1, 0},      {1, 0.3, 0},    {100, 14.2, 0}, {5, 0.05, 0},
    {2, 1.5, 0},     {1, 2, 50},     {1, 2, 0},      {1, 2, 37.5},   {7.5, 0, 0},
    {200, 100, 1e7}, {50, 100, 1e7}, {3, 6, 1012.5},
};

// Every up and down time drawn through the kept fits is the one a fit made afresh draws, for
// many seeds, and a change of the moments is seen at the next draw.
TEST_F(FastPath, KeptFitsDrawTheTimesOfFreshFits) {
    for (const auto &c : families) {
        SCOPED_TRACE(testing::Message() << c.mean << " " << c.sd << " " << c.m3);
        for (int seed = 1; seed <= 40; seed++) {
            line.upmean[4] = line.downmean[7] = c.mean;
            line.upsd[4] = line.downsd[7] = c.sd;
            line.upm3[4] = line.downm3[7] = c.m3;
            double want[64], got[64];
            seedrng(seed);
            for (int n = 0; n < 64; n++)
                want[n] = drawfit(fitmoments(c.mean, c.sd, c.m3));
            std::uint64_t after = rngstate();
            seedrng(seed);
            for (int n = 0; n < 64; n++)
                got[n] = n % 3 == 0 ? downtime(7) : uptime(4);
            EXPECT_EQ(rngstate(), after);
            for (int n = 0; n < 64; n++)
                ASSERT_EQ(bits(got[n]), bits(want[n])) << "seed " << seed << ", draw " << n;
        }
    }
    // New moments on the same machine: the next draw uses them.
    resetstate();
    line.upmean[2] = 1;
    line.upsd[2] = 0;
    EXPECT_EQ(uptime(2), 1);
    line.upmean[2] = 3;
    EXPECT_EQ(uptime(2), 3);
    line.upsd[2] = 3;
    line.upm3[2] = 162;
    seedrng(9);
    double want = drawfit(fitmoments(3, 3, 162));
    seedrng(9);
    EXPECT_EQ(bits(uptime(2)), bits(want));
}

// An Erlang draw phase by phase: k-1 exponentials added in stream order, then the mixing
// number and the k-th phase when it exceeds p.
static double referlang(const Fit &f) {
    double sum = 0;
    for (int n = 1; n < f.k; n++)
        sum = sum + -crlog(uniform()) / f.mu;
    if (uniform() > f.p)
        sum = sum + -crlog(uniform()) / f.mu;
    return sum;
}

// The state from which the generator's n-th number is exactly 0: the state 0 stepped back n
// times.
static std::uint64_t zerobefore(int n) {
    std::uint64_t ainv = 1; // RNG_A^-1 mod 2^48 by Newton's iteration
    for (int i = 0; i < 6; i++)
        ainv = ainv * (2 - RNG_A * ainv) & RNG_MASK;
    std::uint64_t x = 0;
    for (int i = 0; i < n; i++)
        x = (x - RNG_C) * ainv & RNG_MASK;
    return x;
}

// The Erlang draws, whose phases' logarithms are taken a group at a time, give the bits of the
// phase by phase draw and leave the generator where it does, for numbers of phases on both
// sides of the group sizes, on every evaluation of the logarithms; and with the generator set
// to return exactly 0 at one phase or another (ln 0 = -inf must reach the sum too).
TEST_F(FastPath, ErlangDrawsAreTheirPhasesInOrder) {
    // k-1 = 1, 2, 3, 4, 5, 11, 14, 15, 16, 17, 24, 30, 32, 33, 51 and 99 phases.
    const double sds[] = {0.99,  0.7,  0.55, 0.47, 0.43,  0.3,   0.26, 0.25,
                          0.245, 0.24, 0.2,  0.18, 0.175, 0.173, 0.14, 0.1};
    const CrLogPath paths[] = {CrLogPath::scalar, CrLogPath::sse2, CrLogPath::avx2,
                               CrLogPath::avx512, CrLogPath::automatic};
    for (CrLogPath path : paths) {
        if (!crlogn_usepath(path))
            continue;
        for (double sd : sds) {
            Fit f = fitmoments(1, sd, 0);
            ASSERT_EQ(f.kind, FIT_ERLANG);
            SCOPED_TRACE(testing::Message() << "path " << int(path) << ", k " << f.k);
            for (int seed = 1; seed <= 30; seed++) {
                seedrng(seed);
                double want[20];
                for (double &w : want)
                    w = referlang(f);
                std::uint64_t after = rngstate();
                seedrng(seed);
                for (double w : want)
                    ASSERT_EQ(bits(drawfit(f)), bits(w)) << "seed " << seed;
                EXPECT_EQ(rngstate(), after);
            }
            for (int at = 0; at < f.k; at++) {
                std::uint64_t x = zerobefore(at + 1);
                rngx = x;
                double want = referlang(f);
                rngx = x;
                ASSERT_EQ(bits(drawfit(f)), bits(want)) << "zero at phase " << at;
            }
        }
    }
    crlogn_usepath(CrLogPath::automatic);
}

// A draw of any fit with one crlog call per phase, in the order drawfit documents.
static double refdraw(const Fit &f) {
    switch (f.kind) {
    case FIT_ERLANG:
        return referlang(f);
    case FIT_HYPER3:
    case FIT_HYPERBAL:
        if (uniform() < f.p1)
            return -crlog(uniform()) / f.mu1;
        return -crlog(uniform()) / f.mu2;
    case FIT_HYPERLIM:
        if (uniform() < f.p1) {
            uniform();
            return 0;
        }
        return -crlog(uniform()) / f.mu2;
    default:
        return f.mean;
    }
}

// The logarithms taken ahead of their draws are those of the numbers the draws get, whatever
// moves the generator between draws: numbers drawn and used as they are, a seeding back to an
// earlier state (whose later states the logarithms taken ahead hold), a state set by hand far
// off, or one whose next number is 0. Draws of every family and lone exponentials, on every
// evaluation of the logarithms, give the bits of the draws phase by phase, and leave the
// generator where those do.
TEST_F(FastPath, LogarithmsTakenAheadAreThoseOfTheNumbersDrawn) {
    static const struct {
        const char *name;
        void (*move)(long seed);
    } moves[] = {
        {"none", [](long) {}},
        {"one uniform", [](long) { uniform(); }},
        {"three uniforms", [](long) { uniform(), uniform(), uniform(); }},
        {"seeded again", [](long seed) { seedrng(seed); }},
        {"set far off", [](long seed) { rngx = (0x9E3779B97F4AULL * seed) & RNG_MASK; }},
        {"next number 0", [](long) { rngx = zerobefore(1); }},
        {"second number 0", [](long) { rngx = zerobefore(2); }},
    };
    const CrLogPath paths[] = {CrLogPath::scalar, CrLogPath::sse2, CrLogPath::avx2,
                               CrLogPath::avx512, CrLogPath::automatic};
    for (CrLogPath path : paths) {
        if (!crlogn_usepath(path))
            continue;
        for (const auto &c : families) {
            Fit f = fitmoments(c.mean, c.sd, c.m3);
            for (const auto &m : moves) {
                SCOPED_TRACE(testing::Message() << "path " << int(path) << ", fit " << c.mean << " "
                                                << c.sd << " " << c.m3 << ", move " << m.name);
                for (long seed = 1; seed <= 8; seed++) {
                    // Draws of the fit, a lone exponential after every third, the move after
                    // every fifth.
                    double want[48], got[48];
                    seedrng(seed);
                    for (int n = 0; n < 48; n++) {
                        want[n] = n % 3 == 2 ? -crlog(uniform()) / 0.25 : refdraw(f);
                        if (n % 5 == 4)
                            m.move(seed);
                    }
                    std::uint64_t after = rngstate();
                    seedrng(seed);
                    for (int n = 0; n < 48; n++) {
                        got[n] = n % 3 == 2 ? exponential(0.25) : drawfit(f);
                        if (n % 5 == 4)
                            m.move(seed);
                    }
                    EXPECT_EQ(rngstate(), after) << "seed " << seed;
                    for (int n = 0; n < 48; n++)
                        ASSERT_EQ(bits(got[n]), bits(want[n])) << "seed " << seed << ", draw " << n;
                }
            }
        }
    }
    crlogn_usepath(CrLogPath::automatic);
}

// The engine's vector paths this build and CPU have, the scalar one first; a test of a fast
// path runs on each (and the CPU here should have them all, so none is passed over unseen).
static std::vector<LanePath> lanepaths() {
    std::vector<LanePath> paths;
    for (LanePath p : {LanePath::scalar, LanePath::sse2, LanePath::avx2, LanePath::avx512})
        if (lanes_usepath(p))
            paths.push_back(p);
        else
            std::printf("note: lane path %d not available here, not tested\n", int(p));
    lanes_usepath(LanePath::automatic);
    return paths;
}

// Restores the automatic path when a test ends, also by a failed assertion.
struct PathGuard {
    ~PathGuard() { lanes_usepath(LanePath::automatic); }
};

// Every slot of the state's double arrays outside a line's range (slot 0 of a buffer array,
// the slots past N) filled with numbers, infinities and NaNs that would change a result if a
// lane outside the range took part.
static void fillpadding(std::mt19937_64 &g) {
    static const double junk[] = {-1e300, -5, 0, 1e300, INF, -INF, QNAN, -0.0, 1e-310};
    auto fill = [&](Slots &s, int lo) {
        for (int i = 0; i < SLOTS; i++)
            if (i < lo || i > line.N)
                s[i] = junk[g() % 9];
    };
    for (Slots *s : {&line.v, &line.vmax, &line.evmach, &line.vmaxlength})
        fill(*s, 0);
    for (Slots *s : {&line.K, &line.b, &line.vnet, &line.evbuf, &line.area1, &line.area2})
        fill(*s, 1);
}

// The paths this build offers are those the CPU has, and the automatic choice is the widest.
TEST(LanePaths, PathsOfThisBuildAndCpu) {
    PathGuard guard;
    EXPECT_TRUE(lanes_usepath(LanePath::scalar));
    EXPECT_EQ(lanes_path(), LanePath::scalar);
#if defined(__x86_64__)
    bool avx2 = __builtin_cpu_supports("avx2"), avx512 = __builtin_cpu_supports("avx512f");
    EXPECT_TRUE(lanes_usepath(LanePath::sse2));
    EXPECT_EQ(lanes_usepath(LanePath::avx2), avx2);
    EXPECT_EQ(lanes_usepath(LanePath::avx512), avx512);
    EXPECT_TRUE(lanes_usepath(LanePath::automatic));
    EXPECT_EQ(lanes_path(), avx512 ? LanePath::avx512 : avx2 ? LanePath::avx2 : LanePath::sse2);
#else
    EXPECT_FALSE(lanes_usepath(LanePath::sse2));
    EXPECT_FALSE(lanes_usepath(LanePath::avx2));
    EXPECT_FALSE(lanes_usepath(LanePath::avx512));
    EXPECT_TRUE(lanes_usepath(LanePath::automatic));
    EXPECT_EQ(lanes_path(), LanePath::scalar);
#endif
    // A path the CPU lacks leaves the one in use.
    lanes_usepath(LanePath::scalar);
    if (!lanes_usepath(LanePath::avx512)) {
        EXPECT_EQ(lanes_path(), LanePath::scalar);
    }
}

// The selection as a plain scan: the earliest machine, the earliest buffer (buffer 1 the first
// candidate), the buffer winning a tie with the machine, the sample winning a tie with either.
static int refnextevent(int &index) {
    int im = 0;
    for (int i = 1; i <= line.N; i++)
        if (line.evmach[i] < line.evmach[im])
            im = i;
    int jb = 1;
    for (int j = 1; j <= line.N; j++)
        if (line.evbuf[j] < line.evbuf[jb])
            jb = j;
    int kind;
    double first;
    if (line.evmach[im] < line.evbuf[jb]) {
        index = im;
        kind = MACH;
        first = line.evmach[im];
    } else {
        index = jb;
        kind = BUF;
        first = line.evbuf[jb];
    }
    return first < line.tsample ? kind : SAMPLE;
}

// Event times drawn from a small set, so that ties are common, with signed zeros, infinities
// and NaNs among them.
static double randomtime(std::mt19937_64 &g) {
    static const double special[] = {0.0, -0.0, INF, -INF, QNAN, NEVER, 1e-300, 5, 5, 5};
    if (g() % 8 == 0)
        return special[g() % 10];
    return static_cast<double>(g() % 16) * 0.5;
}

TEST_F(FastPath, SelectionMakesTheChoicesOfTheScan) {
    PathGuard guard;
    std::mt19937_64 g(7);
    const std::vector<LanePath> paths = lanepaths();
    for (int round = 0; round < 40000; round++) {
        line.N = static_cast<int>(g() % MAX_MACHINES);
        bool nans = g() % 4 == 0;
        for (int i = 0; i < MAX_MACHINES; i++) {
            line.evmach[i] = randomtime(g);
            line.evbuf[i] = randomtime(g);
            if (!nans && line.evmach[i] != line.evmach[i])
                line.evmach[i] = 3;
            if (!nans && line.evbuf[i] != line.evbuf[i])
                line.evbuf[i] = 3;
        }
        if (g() % 3 == 0) // one clear winner somewhere
            line.evmach[g() % (line.N + 1)] = -1;
        line.tsample = randomtime(g);
        if (g() % 2 == 0)
            fillpadding(g);
        int want = -1;
        int wantkind = refnextevent(want);
        for (LanePath p : paths) {
            lanes_usepath(p);
            int got = -2;
            int gotkind = nextevent(got);
            ASSERT_EQ(gotkind, wantkind)
                << "round " << round << ", N " << line.N << ", path " << int(p);
            ASSERT_EQ(got, want) << "round " << round << ", N " << line.N << ", path " << int(p);
        }
    }
}

// The advance as plain scalar code, checking each level as soon as it is advanced.
static bool refupdate() {
    double dt = line.t - line.tprev;
    for (int j = 1; j <= line.N; j++) {
        double bold = line.b[j];
        double bnew = bold + dt * line.vnet[j];
        line.b[j] = bnew;
        double tol = leveltol(j);
        if (bnew < -tol || bnew > line.K[j] + tol)
            return false;
        line.area1[j] += (dt * (bnew + bold)) / 2;
        line.area2[j] += (dt * (bnew * bnew + bnew * bold + bold * bold)) / 3;
    }
    if (line.stmach[line.N] == UP)
        line.totalprod += dt * line.q[line.N] * line.v[line.N];
    for (int i = 0; i <= line.N; i++)
        if (line.v[i] >= line.vmax[i])
            line.vmaxlength[i] += dt;
    return true;
}

// A random state between events: levels inside their buffers or on and near the tolerance
// bounds, rates of both signs, speeds at, below and above the maximum rate.
static void randomstate(std::mt19937_64 &g) {
    std::uniform_real_distribution<double> u(0, 1);
    line.N = static_cast<int>(g() % MAX_MACHINES);
    line.tprev = 1000 * u(g);
    line.t = line.tprev + (g() % 5 == 0 ? -1e-12 : u(g) * (g() % 2 == 0 ? 1e-3 : 10));
    for (int i = 0; i <= line.N; i++) {
        line.stmach[i] = static_cast<int>(g() % 4);
        line.vmax[i] = 1 + u(g);
        line.q[i] = 0.5 + u(g);
        double v[] = {line.vmax[i], 0, line.vmax[i] * u(g), line.vmax[i] * 2, -0.0};
        line.v[i] = v[g() % 5];
        line.vmaxlength[i] = g() % 4 == 0 ? 0 : 100 * u(g);
    }
    for (int j = 1; j <= line.N; j++) {
        double K[] = {0, 1, 10 * u(g), 1e6 * u(g), 1e9};
        line.K[j] = K[g() % 5];
        line.vnet[j] = g() % 4 == 0 ? 0 : (u(g) - 0.5) * 1e-3;
        double dt = line.t - line.tprev;
        double b[] = {line.K[j] * u(g), 0, line.K[j], -LEVELTOL, line.K[j] + LEVELTOL,
                      -LEVELTOL * 0.5};
        // b + dt*vnet lands where the list says: inside, on a bound, near the tolerance
        line.b[j] = b[g() % 6] - dt * line.vnet[j];
        line.area1[j] = 10 * u(g);
        line.area2[j] = 100 * u(g);
    }
}

// The fields the advance writes, whole (padding included: the advance leaves it alone).
struct Advanced {
    Slots b, area1, area2, vmaxlength;
    double totalprod;
};

static void expectsame(const Slots &got, const Slots &want, const char *what, int round) {
    for (int i = 0; i < SLOTS; i++)
        ASSERT_EQ(bits(got[i]), bits(want[i])) << what << " slot " << i << ", round " << round;
}

static Advanced advanced() {
    return {line.b, line.area1, line.area2, line.vmaxlength, line.totalprod};
}

static void restore(const Advanced &a) {
    line.b = a.b;
    line.area1 = a.area1;
    line.area2 = a.area2;
    line.vmaxlength = a.vmaxlength;
    line.totalprod = a.totalprod;
}

TEST_F(FastPath, AdvanceGivesTheBitsOfTheScalarFormulas) {
    PathGuard guard;
    std::mt19937_64 g(11);
    const std::vector<LanePath> paths = lanepaths();
    int feasible = 0;
    for (int round = 0; round < 20000; round++) {
        randomstate(g);
        fillpadding(g);
        Advanced start = advanced();
        bool ok = refupdate();
        Advanced want = advanced();
        if (!ok)
            continue;
        feasible++;
        for (LanePath p : paths) {
            SCOPED_TRACE(testing::Message() << "path " << int(p) << ", N " << line.N);
            restore(start);
            lanes_usepath(p);
            update();
            expectsame(line.b, want.b, "b", round);
            expectsame(line.area1, want.area1, "area1", round);
            expectsame(line.area2, want.area2, "area2", round);
            expectsame(line.vmaxlength, want.vmaxlength, "vmaxlength", round);
            ASSERT_EQ(bits(line.totalprod), bits(want.totalprod)) << "round " << round;
        }
    }
    EXPECT_GT(feasible, 10000);
}

// An infeasible level stops the run with the message of the first infeasible buffer, however
// many buffers follow it and whichever lane of the vector code it falls in.
TEST_F(FastPath, AdvanceNamesTheFirstInfeasibleBuffer) {
    PathGuard guard;
    const std::vector<LanePath> paths = lanepaths();
    const struct {
        int N, first, second;
        double over;
    } cases[] = {
        {1, 1, 0, 1e-6},     {2, 2, 0, 1e-6},   {7, 3, 6, -1e-6},   {8, 6, 7, 1e-3},
        {99, 98, 99, -1e-6}, {99, 99, 0, 1e-6}, {99, 1, 2, 1.1e-7}, {30, 17, 16, 2e-7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " " << c.first);
        quietline(c.N, 1);
        line.t = line.tprev = line.runlength = 0.5; // a tolerance of LEVELTOL
        int lowest = c.second != 0 && c.second < c.first ? c.second : c.first;
        line.b[c.first] = c.over < 0 ? c.over : 1 + c.over;
        if (c.second != 0)
            line.b[c.second] = c.over < 0 ? c.over : 1 + c.over;
        std::string want = "^level of buffer " + std::to_string(lowest) + " is .*: infeasible$";
        for (LanePath p : paths) {
            SCOPED_TRACE(testing::Message() << "path " << int(p));
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    lanes_usepath(p);
                    update();
                },
                testing::ExitedWithCode(1), want);
        }
    }
    // Beyond LEVELTOL but within the tolerance of a large buffer: no stop.
    quietline(9, 1e6);
    line.b[5] = 1e6 + 0.05;
    line.b[8] = -0.05;
    for (LanePath p : paths) {
        lanes_usepath(p);
        update();
        EXPECT_EQ(line.b[5], 1e6 + 0.05) << "path " << int(p);
    }
}

// The histogram as the plain count of the bins' lower edges that the level reaches.
static int refbin(double b, double K) {
    int bin = 1;
    while (bin <= HISTO_BINS - 1 && b >= bin * K / 100)
        bin++;
    return bin - 1;
}

TEST_F(FastPath, HistogramBinsAreTheCountedEdges) {
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int round = 0; round < 2000; round++) {
        for (int j = 1; j < MAX_MACHINES; j++)
            line.histo[j].fill(0);
        line.N = 1 + static_cast<int>(g() % 99);
        line.runlength = 1000;
        for (int j = 1; j <= line.N; j++) {
            double K[] = {0, 1, 3, 7.77, 1e-300, 5e-324, 1e300, 100 * u(g), 0.1, 1e15};
            line.K[j] = K[g() % 10];
            int edge = static_cast<int>(g() % 101);
            double at = edge * line.K[j] / 100;
            double b[] = {line.K[j] * u(g),
                          at,
                          std::nextafter(at, -INF),
                          std::nextafter(at, INF),
                          -1e-7,
                          line.K[j] + 1e-7,
                          QNAN,
                          INF,
                          -INF,
                          0,
                          -0.0,
                          line.K[j] * (1 + u(g))};
            line.b[j] = b[g() % 12];
        }
        updatehisto();
        for (int j = 1; j <= line.N; j++) {
            int want = refbin(line.b[j], line.K[j]);
            ASSERT_EQ(line.histo[j][want], 1)
                << "round " << round << ", level " << line.b[j] << ", capacity " << line.K[j];
        }
    }
}
