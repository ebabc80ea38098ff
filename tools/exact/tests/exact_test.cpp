// Checks of the exact two-machine solution against an independent level-discretised chain and
// against limiting identities, and of its refusals.

#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dense.h"
#include "exact.h"
#include "model/linestate.h"
#include "stages.h"
#include "support/linetest.h"
#include "testlines.h"

// Read text into line; "" when read and checked, else the message.
static std::string load(const std::string &text) {
    resetstate();
    return acceptstext(text);
}

static ExactFigures solve(const Mach &m0, const Mach &m1, double K) {
    if (const char *e = std::getenv("EXACT_SPECTRALMAX"))
        exactspectralmax = std::atoi(e);
    EXPECT_EQ(load(describe(m0, m1, K)), "");
    ExactFigures fig;
    char msg[512] = "";
    EXPECT_TRUE(exactline(fig, msg, sizeof msg)) << msg;
    return fig;
}

// The figures of a level-discretised version of the line: the level moves between L + 1 cells
// of width K/L at rate |drift|/width; in cell 0 a down machine 0 leaves machine 1 starved with
// its phase frozen, in cell L a down machine 1 leaves machine 0 blocked and frozen, and the
// held machine runs at its neighbour's rate.
struct Cells {
    double throughput, meancontent, fm0, fm1, empty, full;
};

static Cells cellchain(int L) {
    MachineChain c0, c1;
    char msg[512];
    EXPECT_TRUE(machinechain(0, 1000, c0, msg, sizeof msg));
    EXPECT_TRUE(machinechain(1, 1000, c1, msg, sizeof msg));
    const double vmax0 = line.vmax[0], vmax1 = line.vmax[1], q0 = line.q[0], q1 = line.q[1];
    const double K = line.K[1], h = K / L;
    const int n = c0.n * c1.n, m = (L + 1) * n;
    std::vector<Eigen::Triplet<double>> tr; // transposed generator, row m-1 replaced by ones
    auto add = [&](int from, int to, double rate) {
        if (rate == 0)
            return;
        if (to != m - 1)
            tr.emplace_back(to, from, rate);
        if (from != m - 1)
            tr.emplace_back(from, from, -rate);
    };
    for (int i = 0; i <= L; i++)
        for (int a = 0; a < c0.n; a++)
            for (int b = 0; b < c1.n; b++) {
                int s = a * c1.n + b, at = i * n + s;
                bool u0 = a < c0.nup, u1 = b < c1.nup;
                bool frozen1 = i == 0 && !u0 && u1, frozen0 = i == L && u0 && !u1;
                if (!frozen0)
                    for (int a2 = 0; a2 < c0.n; a2++)
                        if (a2 != a)
                            add(at, i * n + a2 * c1.n + b, c0.Q(a, a2));
                if (!frozen1)
                    for (int b2 = 0; b2 < c1.n; b2++)
                        if (b2 != b)
                            add(at, i * n + a * c1.n + b2, c1.Q(b, b2));
                double d = q0 * (u0 ? vmax0 : 0) - (u1 ? vmax1 : 0);
                if (d > 0 && i < L)
                    add(at, at + n, d / h);
                if (d < 0 && i > 0)
                    add(at, at - n, -d / h);
            }
    for (int k = 0; k < m; k++)
        tr.emplace_back(m - 1, k, 1.0);
    Eigen::SparseMatrix<double> G(m, m);
    G.setFromTriplets(tr.begin(), tr.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu(G);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(m);
    rhs(m - 1) = 1;
    Eigen::VectorXd pi = lu.solve(rhs);
    Cells c{};
    const double duu = q0 * vmax0 - vmax1;
    for (int i = 0; i <= L; i++)
        for (int a = 0; a < c0.n; a++)
            for (int b = 0; b < c1.n; b++) {
                double p = pi(i * n + a * c1.n + b);
                bool u0 = a < c0.nup, u1 = b < c1.nup;
                double v0 = u0 ? vmax0 : 0, v1 = u1 ? vmax1 : 0;
                if (i == 0 && u1)
                    v1 = !u0 ? 0 : duu <= 0 ? q0 * vmax0 : vmax1;
                if (i == L && u0)
                    v0 = !u1 ? 0 : duu >= 0 ? vmax1 / q0 : vmax0;
                c.throughput += p * q1 * v1;
                c.meancontent += p * i * h;
                c.fm0 += v0 >= vmax0 ? p : 0;
                c.fm1 += v1 >= vmax1 ? p : 0;
                c.empty += i == 0 ? p : 0;
                c.full += i == L ? p : 0;
            }
    return c;
}

struct CellCase {
    const char *what;
    Mach m0, m1;
    double K;
};

// Small phase counts, so that the cell chains stay small; every fit family and every sign
// of the drift with both machines up.
static const CellCase cellcases[] = {
    {"exponential, machine 0 faster", expmach(100, 10, 1.3, 1), expmach(80, 12, 1, 1), 10},
    {"Erlang mix and three-moment hyperexponential, q0 < 1",
     {100, 60, 0, 10, 8, 0, 1.5, 0.6},
     {90, 120, 1e8, 12, 20, 5e4, 1, 1},
     6},
    {"balanced hyperexponential and zero-phase limit",
     {80, 100, 0, 10, 30, limitm3(10, 30), 1, 1},
     {100, 150, limitm3(100, 150), 10, 10, 6e3, 1, 1},
     8},
    {"tiny buffer, machine 1 faster", expmach(50, 5, 0.9, 1), {60, 40, 0, 6, 5, 0, 1, 1}, 0.4},
    {"zero mean drift, machine 0 faster when both are up",
     expmach(10, 10, 2, 1),
     {40, 20, 0, 10, 10, 6e3, 1.25, 1},
     8},
};

TEST(ExactLevelCells, AgreesWithExtrapolatedCellChain) {
    for (const CellCase &cc : cellcases) {
        SCOPED_TRACE(cc.what);
        ExactFigures fig = solve(cc.m0, cc.m1, cc.K);
        Cells a = cellchain(200), b = cellchain(400);
        auto extra = [](double x, double y) { return 2 * y - x; };
        EXPECT_NEAR(extra(a.throughput, b.throughput), fig.throughput, 2e-5);
        EXPECT_NEAR(extra(a.meancontent, b.meancontent), fig.meancontent, 2e-5 * cc.K);
        EXPECT_NEAR(extra(a.fm0, b.fm0), fig.fractionmaxrate[0], 2e-5);
        EXPECT_NEAR(extra(a.fm1, b.fm1), fig.fractionmaxrate[1], 2e-5);
        EXPECT_NEAR(extra(a.empty, b.empty), fig.probempty, 2e-5);
        EXPECT_NEAR(extra(a.full, b.full), fig.probfull, 2e-5);
    }
}

// Exponential, Erlang and hyperexponential machines of equal rates with q = 1.
static const Mach equalmachs[][2] = {
    {expmach(100, 10, 1, 1), expmach(80, 12, 1, 1)},
    {{100, 50, 0, 10, 5, 0, 2, 1}, {90, 130, 1e8, 12, 25, 0, 2, 1}},
    {{100, 150, limitm3(100, 150), 10, 3, 0, 1, 1}, {70, 70, 0, 9, 30, limitm3(9, 30), 1, 1}},
};

TEST(ExactLimits, NoBufferStopsBothMachinesTogether) {
    for (const auto &mm : equalmachs) {
        ExactFigures fig = solve(mm[0], mm[1], 0);
        double want = 1 / (1 + mm[0].dm / mm[0].um + mm[1].dm / mm[1].um);
        EXPECT_NEAR(fig.throughput / mm[0].vmax, want, 1e-12);
        EXPECT_EQ(fig.meancontent, 0);
    }
}

// Lines for the identities below: every sign of the drift with both machines up, q != 1.
static const CellCase lines[] = {
    {"machine 0 faster", expmach(100, 10, 1.5, 0.9), {80, 30, 0, 12, 20, 0, 1, 1.1}, 20},
    {"machine 1 faster", {100, 50, 0, 10, 30, 0, 1, 0.8}, expmach(80, 12, 1, 1), 7},
    {"balanced", expmach(100, 10, 2, 0.5), {90, 150, 1e8, 10, 4, 0, 1, 1}, 15},
    {"no buffer", {60, 200, 0, 5, 5, 1e3, 1.2, 1}, expmach(80, 12, 1, 1), 0},
    {"zero mean drift", {100, 50, 0, 10, 5, 0, 1.1, 0.5}, {100, 150, 1e8, 20, 4, 0, 0.6, 1}, 9},
};

// Each machine's clock runs except while it waits, so its down time stands to its running
// time as the mean repair to the mean up time.
TEST(ExactLimits, WaitingFreezesOnlyTheUpClock) {
    for (const CellCase &c : lines) {
        SCOPED_TRACE(c.what);
        ExactFigures fig = solve(c.m0, c.m1, c.K);
        EXPECT_NEAR(fig.fractiondown[0], (1 - fig.fractionblocked0) * c.m0.dm / (c.m0.um + c.m0.dm),
                    1e-10);
        EXPECT_NEAR(fig.fractiondown[1], (1 - fig.fractionstarved1) * c.m1.dm / (c.m1.um + c.m1.dm),
                    1e-10);
        EXPECT_NEAR(fig.meanflowtime * fig.throughput, fig.meancontent, 1e-10 * (1 + c.K));
    }
}

// What machine 0 puts in, machine 1 takes out: with machine 1 faster, machine 0 is never held
// and runs at vmax whenever it is at maximum rate.
TEST(ExactLimits, FlowIsConserved) {
    const CellCase &c = lines[1];
    ExactFigures fig = solve(c.m0, c.m1, c.K);
    EXPECT_NEAR(fig.throughput, c.m1.q * c.m0.q * c.m0.vmax * fig.fractionmaxrate[0], 1e-10);
}

// A buffer far larger than any run of failures decouples the machines: the line delivers
// what the slower machine, on its own, would.
TEST(ExactLimits, HugeBufferGivesTheSlowerMachinesOutput) {
    for (const CellCase &c : lines) {
        if (c.K == 0 || c.m0.q * c.m0.vmax == c.m1.vmax)
            continue;
        SCOPED_TRACE(c.what);
        ExactFigures fig = solve(c.m0, c.m1, 1e9);
        double e0 = c.m0.um / (c.m0.um + c.m0.dm), e1 = c.m1.um / (c.m1.um + c.m1.dm);
        double want = c.m1.q * std::fmin(c.m0.q * c.m0.vmax * e0, c.m1.vmax * e1);
        EXPECT_NEAR(fig.throughput, want, 1e-8 * want);
    }
}

// A buffer far deeper than the level ever strays from the bound the slower machine keeps it
// at behaves as an infinite one: the figures at K = 1e9 are those at 1e6 and 1e7 (the level's
// distance from that bound, its spread, the masses) and the line delivers the slower machine's
// isolated output. A line of many phases (found with a mean content of -1832 at 1e9) and one
// of exponential machines, each with its mirror, whose level stays near K; and two whose rates
// span so many orders that the first increments of the Riccati doubling were tiny, which it took
// for settled (both refused as ill-conditioned at 1e9); the first, of a rate over its drift of
// 2e8 beside ones of 0.01, delivers its machine's output only to 3.1e-8.
TEST(ExactLimits, DeepBuffersBehaveAsInfiniteOnes) {
    const Mach tight = {1.9014103651599941,
                        0.19014103651599942,
                        7.0818890205134366,
                        7.1901385452303987,
                        6.4711246907073594,
                        1762.7537309718416,
                        1,
                        1};
    const Mach loose = {10.249686360134886,
                        10.249686360134886,
                        6460.7506359591607,
                        24.174659072591449,
                        24.174659072591449,
                        84768.075735295643,
                        1,
                        1};
    struct Deep {
        const char *what;
        Mach m0, m1;
        bool nearK;
        double rel = 1e-10; // the throughput's distance from the slower machine's output
    };
    const Deep deeps[] = {
        {"many phases, level near 0", tight, loose, false},
        {"many phases, level near K", loose, tight, true},
        {"exponential, level near 0", expmach(80, 12, 1, 1), expmach(100, 10, 1, 1), false},
        {"exponential, level near K", expmach(100, 10, 1, 1), expmach(80, 12, 1, 1), true},
        {"yields of 0.1 and 0.5, a rate over its drift of 2e8, level near 0",
         {61.055286584934521, 61.055286584934521, 1365592.3420535885, 2.3292240091933296,
          2.3292240091933296, 75.820217275033428, 0.99941349560922066, 0.10000000000000001},
         {667.44714727024871, 1001.1707209053731, 4710951411.8784132, 40.618475991431794,
          121.85542797429538, 10052223.436043182, 1.333500171430978, 0.5},
         false,
         1e-7},
        {"down times of cv 10, speeds 2 and 0.07, level near K",
         {274.35359642471536, 411.53039463707307, 327509597.53477037, 126.96948075859571,
          1269.6948075859571, 31320772971.420094, 1.9868949309630297, 1},
         {21.228680369578246, 31.843020554367371, 151574.79020953923, 0.28250981570137151,
          2.825098157013715, 345.35735504136477, 0.068178261865433534, 1},
         true},
    };
    for (const Deep &d : deeps) {
        SCOPED_TRACE(d.what);
        const double e0 = d.m0.um / (d.m0.um + d.m0.dm), e1 = d.m1.um / (d.m1.um + d.m1.dm);
        const double want = d.m1.q * std::fmin(d.m0.q * d.m0.vmax * e0, d.m1.vmax * e1);
        auto distance = [&](const ExactFigures &f, double K) {
            return d.nearK ? K - f.meancontent : f.meancontent;
        };
        const ExactFigures deep = solve(d.m0, d.m1, 1e9);
        EXPECT_NEAR(deep.throughput, want, d.rel * want);
        const double far = d.nearK ? deep.probempty : deep.probfull;
        EXPECT_LT(std::fabs(far), 1e-12);
        for (double K : {1e6, 1e7}) {
            SCOPED_TRACE(K);
            const ExactFigures fig = solve(d.m0, d.m1, K);
            const double dist = distance(fig, K);
            EXPECT_GT(dist, 0);
            EXPECT_LT(dist, 1e3);
            // The mean near 1e9 carries its rounding, some 1e-7, into the distance.
            EXPECT_NEAR(distance(deep, 1e9), dist, 1e-10 * dist + 1e-6);
            EXPECT_NEAR(deep.stdvcontent, fig.stdvcontent, 1e-10 * fig.stdvcontent);
            EXPECT_GT(fig.stdvcontent, 0);
            EXPECT_NEAR(deep.throughput, fig.throughput, 1e-12);
            EXPECT_NEAR(deep.probempty, fig.probempty, 1e-12);
            EXPECT_NEAR(deep.probfull, fig.probfull, 1e-12);
            EXPECT_NEAR(deep.fractionblocked0, fig.fractionblocked0, 1e-12);
            EXPECT_NEAR(deep.fractionstarved1, fig.fractionstarved1, 1e-12);
        }
    }
}

// q0 * vmax0 = vmax1 but for rounding (0.8 * 1.5 = 1.2000000000000002): solved as the
// balanced line it is, the same as with q0 = 1 and vmax0 = 1.2, not refused as ill-conditioned.
// Machine 0 held at K runs at 1.2 / 0.8 = 1.4999999999999998 < vmax0, as in the simulator,
// so only its fraction at maximum rate may differ.
TEST(ExactLimits, RatesEqualUpToRoundingAreBalanced) {
    const Mach m1 = {90, 150, 1e8, 10, 4, 0, 1.2, 1};
    for (double K : {0.0, 5.0}) {
        SCOPED_TRACE(K);
        ExactFigures a = solve({100, 50, 0, 10, 5, 0, 1.5, 0.8}, m1, K);
        ExactFigures b = solve({100, 50, 0, 10, 5, 0, 1.2, 1}, m1, K);
        EXPECT_NEAR(a.throughput, b.throughput, 1e-12);
        EXPECT_NEAR(a.meancontent, b.meancontent, 1e-12 * (1 + K));
        EXPECT_NEAR(a.stdvcontent, b.stdvcontent, 1e-10 * (1 + K));
        EXPECT_NEAR(a.probempty, b.probempty, 1e-12);
        EXPECT_NEAR(a.probfull, b.probfull, 1e-12);
        EXPECT_NEAR(a.fractionmaxrate[1], b.fractionmaxrate[1], 1e-12);
    }
}

// Up means a few 1e-8 apart: the plain Riccati doubling stalls at the rounding level over the
// relative drift and then grows (it refused the 3e-8 line); such a line is solved through the
// shifted pair of the balanced case, whose figures are those of the balanced line to about the
// drift, as are the neighbours' the plain doubling solves.
TEST(ExactLimits, NearlyBalancedLinesAreSolved) {
    const double m3 = 1e6 * 1.25 * 1.5, d3 = 1e3 * 1.25 * 1.5;
    const Mach m1 = {100, 50, m3, 10, 5, d3, 1, 1};
    const ExactFigures balanced = solve(m1, m1, 3);
    for (double eps : {1e-8, 3e-8, 1e-7}) {
        SCOPED_TRACE(eps);
        const double f = 1 + eps;
        const ExactFigures fig = solve({100 * f, 50 * f, m3 * f * f * f, 10, 5, d3, 1, 1}, m1, 3);
        EXPECT_NEAR(fig.throughput, balanced.throughput, 10 * eps);
        EXPECT_NEAR(fig.meancontent, balanced.meancontent, 3 * 10 * eps);
        EXPECT_NEAR(fig.probempty, balanced.probempty, 10 * eps);
        EXPECT_NEAR(fig.probfull, balanced.probfull, 10 * eps);
    }
}

// Every build of the dense kernel gives the same figures to the bit: the lines above and two
// of long fits (about 500 and 1100 non-zero-drift states, matrices of several blocks of the
// kernel), one of them with zero mean drift; all through the invariant-subspace basis, which is
// the one that uses the kernel.
TEST(ExactKernels, EveryBuildGivesTheSameFigures) {
    const DenseKernel saved = densekernel();
    const int savedmax = exactspectralmax;
    std::vector<CellCase> cases(std::begin(cellcases), std::end(cellcases));
    cases.insert(cases.end(), std::begin(lines), std::end(lines));
    cases.push_back({"Erlang 12 and 10",
                     {100, 100 / std::sqrt(12), 0, 10, 10 / std::sqrt(12), 0, 1.2, 1},
                     {90, 30, 0, 10, 10 / std::sqrt(10), 0, 1, 1},
                     20});
    cases.push_back({"Erlang 16, zero mean drift",
                     {100, 25, 0, 10, 2.5, 0, 1.1, 0.5},
                     {100, 25, 0, 10, 2.5, 0, 0.55, 1},
                     9});
    for (const CellCase &c : cases) {
        SCOPED_TRACE(c.what);
        ExactFigures first;
        bool have = false;
        for (int k = 0; k < DENSE_KERNELS; k++) {
            if (!densesupported(DenseKernel(k)))
                continue;
            denseforce(DenseKernel(k));
            ASSERT_EQ(load(describe(c.m0, c.m1, c.K)), "");
            exactspectralmax = 0;
            ExactFigures fig;
            char msg[512] = "";
            ASSERT_TRUE(exactline(fig, msg, sizeof msg)) << msg;
            if (!have) {
                first = fig;
                have = true;
                continue;
            }
            EXPECT_EQ(std::memcmp(&fig, &first, sizeof fig), 0) << densekernelname(DenseKernel(k));
        }
    }
    denseforce(saved);
    exactspectralmax = savedmax;
}

// Loads case c as the line and builds its two machines' chains.
static void loadchains(const CellCase &c, MachineChain &c0, MachineChain &c1) {
    ASSERT_EQ(load(describe(c.m0, c.m1, c.K)), "");
    char msg[512] = "";
    ASSERT_TRUE(machinechain(0, 1000, c0, msg, sizeof msg)) << msg;
    ASSERT_TRUE(machinechain(1, 1000, c1, msg, sizeof msg)) << msg;
}

// A caller's own switch between the bases (fluidline-approx's blocks, and either extreme) gives
// the default's figures to rounding, on lines whose non-zero-drift states (4 to 50) fall on both
// sides of each switch.
TEST(ExactOptions, EveryBasisSwitchGivesTheSameFigures) {
    std::vector<CellCase> cases(std::begin(cellcases), std::end(cellcases));
    cases.insert(cases.end(), std::begin(lines), std::end(lines));
    cases.push_back({"Erlang 4 and hyperexponential, equal rates",
                     {100, 50, 0, 10, 5, 0, 1, 1},
                     {90, 130, 1e8, 12, 25, 0, 1, 1},
                     12});
    cases.push_back({"Erlang 5 and 4, machine 0 faster",
                     {100, 100 / std::sqrt(5), 0, 10, 10 / std::sqrt(5), 0, 1.2, 1},
                     {90, 45, 0, 10, 5, 0, 1, 1},
                     20});
    const ExactOptions options[] = {EXACT_BLOCKOPTIONS, {0, false}, {1000000, false}};
    for (const CellCase &c : cases) {
        SCOPED_TRACE(c.what);
        MachineChain c0, c1;
        ASSERT_NO_FATAL_FAILURE(loadchains(c, c0, c1));
        char msg[512] = "";
        ExactFigures want;
        ASSERT_TRUE(
            exactchains(c0, c1, line.q[0], line.q[1], line.K[1], want, nullptr, msg, sizeof msg))
            << msg;
        for (const ExactOptions &o : options) {
            SCOPED_TRACE(o.spectralmax);
            ExactFigures got;
            ASSERT_TRUE(exactchains(c0, c1, line.q[0], line.q[1], line.K[1], got, nullptr, msg,
                                    sizeof msg, o))
                << msg;
            for (const ExactFigure &x : EXACT_FIGURES)
                EXPECT_NEAR(x.value(got), x.value(want),
                            1e-9 * std::fmax(1, std::fabs(x.value(want))))
                    << exactname(x);
        }
    }
}

TEST(ExactRefusals, NamesTheItemAtFault) {
    struct Bad {
        const char *what, *text, *want;
    };
    std::string fixed = describe(expmach(100, 10, 1, 1), {80, 40, 0, 12, 0, 0, 1, 1}, 5);
    std::string three = "length 2\n";
    for (int i = 0; i < 3; i++)
        three += "machine " + std::to_string(i) +
                 " uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 downtimesd 10 "
                 "downtimem3 6e3 ratemax 1 q 1\n";
    three += "buffer 1 capacity 5 buffer 2 capacity 5 seed 1 runlength 1000 nrrun 2\n";
    std::string many = describe({100, 0.5, 0, 10, 10, 6e3, 1, 1}, expmach(80, 12, 1, 1), 5);
    // cv2 = 1/78.5: k = 79, so 78 or 79 up phases and 2 down phases per machine: 80 x 80 =
    // 6400 states, 4e-10 s x 6400^3 and 16 MB + 120 bytes x 6400^2 by the estimate
    const double sd79 = 100 / std::sqrt(78.5);
    Mach slow{100, sd79, 0, 10, 10, 6e3, 1, 1};
    std::string costly = describe(slow, slow, 5);
    const Bad bads[] = {
        {"fixed repair", fixed.c_str(),
         "machine 1: downtimesd: 0 makes the down time fixed, which has no phase-type form; "
         "give a nonzero sd"},
        {"three machines", three.c_str(),
         "length: N = 2; the exact analysis covers two-machine lines (N = 1) only"},
        {"too many phases", many.c_str(),
         "machine 0: uptimesd: the fit needs about 40000 phases, more than the 6400 the exact "
         "analysis handles"},
        {"beyond the budget", costly.c_str(),
         "machines 0 and 1: 80 x 80 phases give 6400 states: the solve would take about 105 s "
         "and 4.9 GB, beyond the budget of 120 s and 4.0 GB"},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.what);
        ASSERT_EQ(load(b.text), "");
        ExactFigures fig;
        char msg[512] = "";
        EXPECT_FALSE(exactline(fig, msg, sizeof msg));
        EXPECT_STREQ(msg, b.want);
    }
}

// The law near the bounds, asked for by nearshare: within x of level 0 and of K the interior
// probabilities of complementary shares add up to the whole interior, their slopes in x are the
// densities at x and K - x, and the density at a level near 0 or K is the one at the bound
// (which the law gives for the states of non-zero drift).
TEST(ExactNearLaw, IntegralsAndDensitiesAgree) {
    std::vector<CellCase> cases(std::begin(cellcases), std::end(cellcases));
    cases.insert(cases.end(), std::begin(lines), std::end(lines));
    for (const CellCase &c : cases) {
        if (c.K == 0)
            continue; // no interior
        SCOPED_TRACE(c.what);
        MachineChain c0, c1;
        ASSERT_NO_FATAL_FAILURE(loadchains(c, c0, c1));
        char msg[512] = "";
        auto law = [&](double share) {
            ExactOptions o = EXACT_BLOCKOPTIONS;
            o.nearshare = share;
            ExactFigures fig;
            PairSolution sol;
            EXPECT_TRUE(
                exactchains(c0, c1, line.q[0], line.q[1], line.K[1], fig, &sol, msg, sizeof msg, o))
                << msg;
            EXPECT_EQ(sol.near0.size(), sol.prob.size());
            return sol;
        };
        const double K = line.K[1], h = 1e-4;
        for (double share : {0.2, 0.5, 0.7}) {
            SCOPED_TRACE(share);
            const PairSolution a = law(share), b = law(1 - share);
            const PairSolution lo = law(share - h), hi = law(share + h);
            const double scale = a.prob.cwiseAbs().maxCoeff();
            const double dscale =
                std::fmax(a.dens0.cwiseAbs().maxCoeff(), a.densK.cwiseAbs().maxCoeff());
            for (int s = 0; s < int(a.prob.size()); s++) {
                EXPECT_NEAR(a.near0(s) + b.nearK(s), a.prob(s), 1e-9 * scale) << s;
                EXPECT_NEAR(a.densx0(s), b.densxK(s), 1e-8 * dscale) << s;
                EXPECT_NEAR((hi.near0(s) - lo.near0(s)) / (2 * h * K), a.densx0(s), 1e-5 * dscale)
                    << s;
                EXPECT_NEAR((hi.nearK(s) - lo.nearK(s)) / (2 * h * K), a.densxK(s), 1e-5 * dscale)
                    << s;
            }
        }
        const PairSolution e = law(1e-9);
        const double dscale =
            std::fmax(e.dens0.cwiseAbs().maxCoeff(), e.densK.cwiseAbs().maxCoeff());
        for (int s = 0; s < int(e.prob.size()); s++) {
            if (e.drift(s) == 0)
                continue;
            EXPECT_NEAR(e.densx0(s), e.dens0(s), 1e-6 * dscale) << s;
            EXPECT_NEAR(e.densxK(s), e.densK(s), 1e-6 * dscale) << s;
        }
    }
}

// Where K - x is a whole multiple of x (or x of K - x), the law near the bounds takes its
// second level from powers of the first level's exponential: the same law, to rounding, as one
// exponential per level, and the rest of the law as it was.
TEST(ExactNearLaw, PowersOfOneExponentialAgreeWithTwo) {
    const int saved = exactnearpowermax;
    std::vector<CellCase> cases(std::begin(cellcases), std::end(cellcases));
    cases.insert(cases.end(), std::begin(lines), std::end(lines));
    for (const CellCase &c : cases) {
        if (c.K == 0)
            continue;
        SCOPED_TRACE(c.what);
        MachineChain c0, c1;
        ASSERT_NO_FATAL_FAILURE(loadchains(c, c0, c1));
        const double K = line.K[1];
        for (double share : {0.125, 0.25, 0.5, 0.9, 0.3}) {
            SCOPED_TRACE(share);
            PairSolution sol[2];
            for (int k = 0; k < 2; k++) {
                exactnearpowermax = k == 0 ? 0 : EXACT_NEARPOWERMAX;
                ExactOptions o = EXACT_BLOCKOPTIONS;
                o.nearshare = share;
                ExactFigures fig;
                char msg[512] = "";
                ASSERT_TRUE(exactchains(c0, c1, line.q[0], line.q[1], line.K[1], fig, &sol[k], msg,
                                        sizeof msg, o))
                    << msg;
            }
            const double scale = sol[0].prob.cwiseAbs().maxCoeff();
            const double dscale =
                std::fmax(sol[0].dens0.cwiseAbs().maxCoeff(), sol[0].densK.cwiseAbs().maxCoeff());
            ASSERT_EQ(sol[1].near0.size(), sol[0].near0.size());
            const double mscale =
                sol[0].mass0.cwiseAbs().maxCoeff() + sol[0].massK.cwiseAbs().maxCoeff() + scale;
            for (int s = 0; s < int(sol[0].prob.size()); s++) {
                EXPECT_NEAR(sol[1].prob(s), sol[0].prob(s), 1e-12 * scale) << s;
                EXPECT_NEAR(sol[1].first(s), sol[0].first(s), 1e-12 * scale * K) << s;
                EXPECT_NEAR(sol[1].second(s), sol[0].second(s), 1e-10 * scale * K * K) << s;
                EXPECT_NEAR(sol[1].mass0(s), sol[0].mass0(s), 1e-12 * mscale) << s;
                EXPECT_NEAR(sol[1].massK(s), sol[0].massK(s), 1e-12 * mscale) << s;
                EXPECT_NEAR(sol[1].near0(s), sol[0].near0(s), 1e-12 * scale) << s;
                EXPECT_NEAR(sol[1].nearK(s), sol[0].nearK(s), 1e-12 * scale) << s;
                EXPECT_NEAR(sol[1].densx0(s), sol[0].densx0(s), 1e-11 * dscale) << s;
                EXPECT_NEAR(sol[1].densxK(s), sol[0].densxK(s), 1e-11 * dscale) << s;
            }
        }
    }
    exactnearpowermax = saved;
}

// Figures that a law cannot have, beyond rounding, are refused with a line naming the buffer;
// figures within rounding of their bounds pass.
TEST(ExactRefusals, FiguresOutsideTheirBoundsAreRefused) {
    ASSERT_EQ(load(describe(expmach(100, 10, 1, 1), expmach(80, 12, 1, 1), 5)), "");
    MachineChain c0, c1;
    char msg[512] = "";
    ASSERT_TRUE(machinechain(0, 100, c0, msg, sizeof msg)) << msg;
    ASSERT_TRUE(machinechain(1, 100, c1, msg, sizeof msg)) << msg;
    ProductChain pc;
    productchain(c0, c1, 1, 1, 5, pc);
    ExactFigures good;
    PairSolution law;
    ASSERT_TRUE(exactchains(c0, c1, 1, 1, 5, good, &law, msg, sizeof msg)) << msg;
    struct Spoilt {
        const char *what;
        void (*spoil)(ExactFigures &, PairSolution &);
        const char *want; // the message's start, "" for figures that pass
    };
    const Spoilt cases[] = {
        {"as solved", [](ExactFigures &, PairSolution &) {}, ""},
        {"mean below 0", [](ExactFigures &f, PairSolution &) { f.meancontent = -1832; },
         "buffer 1: capacity 5: the mean content comes out at -1832, outside 0..K"},
        {"mean above K", [](ExactFigures &f, PairSolution &) { f.meancontent = 5 + 1e-6; },
         "buffer 1: capacity 5: the mean content comes out at 5.000001, outside 0..K"},
        {"mean at K by rounding",
         [](ExactFigures &f, PairSolution &) { f.meancontent = 5 * (1 + 1e-12); }, ""},
        {"negative variance",
         [](ExactFigures &, PairSolution &l) {
             l.second *= 0;
             l.massK *= 0;
         },
         "buffer 1: capacity 5: the content's variance comes out at "},
        {"probability below 0", [](ExactFigures &f, PairSolution &) { f.probfull = -1e-6; },
         "buffer 1: capacity 5: probfull[1] comes out at -1e-06, outside 0..1"},
        {"probability below 0 by rounding",
         [](ExactFigures &f, PairSolution &) { f.probfull = -1.5e-14; }, ""},
        {"fraction above 1", [](ExactFigures &f, PairSolution &) { f.fractionblocked0 = 1 + 1e-6; },
         "buffer 1: capacity 5: fractionblocked[0] comes out at 1.000001, outside 0..1"},
        {"not a number",
         [](ExactFigures &f, PairSolution &) { f.fractionmaxrate[1] = std::nan(""); },
         "buffer 1: capacity 5: fractionmaxrate[1] comes out at nan, outside 0..1"},
    };
    for (const Spoilt &c : cases) {
        SCOPED_TRACE(c.what);
        ExactFigures fig = good;
        PairSolution l = law;
        c.spoil(fig, l);
        std::snprintf(msg, sizeof msg, "%s", "");
        const bool ok = soundfigures(pc, l, fig, msg, sizeof msg);
        EXPECT_EQ(ok, *c.want == 0) << msg;
        EXPECT_EQ(std::string(msg).rfind(c.want, 0), 0u) << msg;
    }
}
