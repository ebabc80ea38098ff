// fluidline-approx against exact theory: two-machine lines reproduce the exact solver, lines
// without buffers Buzacott's product form, lines with huge buffers the slowest machine, a line
// of identical machines is symmetric, and every block conserves the state probabilities.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "approx.h"
#include "exact.h"
#include "model/linestate.h"
#include "support/linetest.h"
#include "testlines.h"

// Read a description into line; the refusal message, empty when accepted.
static std::string load(const std::string &text) {
    resetstate();
    return acceptstext(text);
}

// The description of machines ms with buffers of capacities Ks between them.
static std::string describeline(const std::vector<Mach> &ms, const std::vector<double> &Ks) {
    std::string s = "length " + std::to_string(Ks.size()) + "\n";
    char buf[512];
    for (size_t i = 0; i < ms.size(); i++) {
        const Mach &m = ms[i];
        std::snprintf(buf, sizeof buf,
                      "machine %zu uptimemean %.17g uptimesd %.17g uptimem3 %.17g downtimemean "
                      "%.17g downtimesd %.17g downtimem3 %.17g ratemax %.17g q %.17g\n",
                      i, m.um, m.us, m.u3, m.dm, m.ds, m.d3, m.vmax, m.q);
        s += buf;
    }
    for (size_t b = 0; b < Ks.size(); b++) {
        std::snprintf(buf, sizeof buf, "buffer %zu capacity %.17g\n", b + 1, Ks[b]);
        s += buf;
    }
    return s + "seed 1 runlength 1000\nnrrun 2\n";
}

static ApproxFigures approx(const std::vector<Mach> &ms, const std::vector<double> &Ks,
                            const ApproxShortcuts &how = {}) {
    EXPECT_EQ(load(describeline(ms, Ks)), "");
    ApproxFigures fig;
    char msg[700];
    EXPECT_TRUE(approxline(fig, msg, sizeof msg, how)) << msg;
    return fig;
}

static void expectrel(double got, double want, double tol, const char *what) {
    EXPECT_NEAR(got, want, tol * std::fmax(1e-300, std::fabs(want))) << what;
}

// Erlang-like (cv 0.5) and hyperexponential (cv 2) times with gamma third moments.
static Mach gammamach(double mttf, double cvu, double mttr, double cvd, double vmax, double q) {
    auto m3 = [](double m, double cv) { return m * m * m * (1 + cv * cv) * (1 + 2 * cv * cv); };
    return {mttf, cvu * mttf, m3(mttf, cvu), mttr, cvd * mttr, m3(mttr, cvd), vmax, q};
}

TEST(Approx, TwoMachinesAreTheExactSolution) {
    struct Case {
        Mach m0, m1;
        double K;
    };
    const Case cases[] = {
        {expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25},
        {expmach(100, 10, 1, 1), expmach(80, 8, 1, 1), 10},
        {gammamach(100, 0.5, 10, 2, 1.3, 0.6), gammamach(150, 2, 20, 0.5, 1, 0.9), 15},
        {{100, 80, limitm3(100, 80) * 1.5, 10, 10, 6000, 1, 1}, expmach(90, 12, 1.1, 1), 0},
        {expmach(60, 6, 1, 0.5), expmach(60, 6, 0.5, 1), 12},
    };
    for (const Case &c : cases) {
        ApproxFigures a = approx({c.m0, c.m1}, {c.K});
        ASSERT_EQ(load(describe(c.m0, c.m1, c.K)), "");
        ExactFigures e;
        char msg[512];
        ASSERT_TRUE(exactline(e, msg, sizeof msg)) << msg;
        EXPECT_TRUE(a.flags.empty());
        expectrel(a.throughput, e.throughput, 1e-10, "throughput");
        EXPECT_NEAR(a.meancontent[1], e.meancontent, 1e-10 * std::fmax(1, c.K)) << "meancontent";
        for (int i = 0; i < 2; i++) {
            EXPECT_NEAR(a.fractionmaxrate[i], e.fractionmaxrate[i], 1e-10) << "fractionmaxrate";
            EXPECT_NEAR(a.fractiondown[i], e.fractiondown[i], 1e-10) << "fractiondown";
        }
        EXPECT_NEAR(a.fractionblocked[0], e.fractionblocked0, 1e-10);
        EXPECT_NEAR(a.fractionstarved[1], e.fractionstarved1, 1e-10);
    }
}

TEST(Approx, NoBuffersGiveBuzacottsProductForm) {
    // Every capacity 0, equal rates, q = 1, exponential machines: the line stops as one, and
    // its throughput is vmax / (1 + sum MTTR / MTTF) for every length.
    const double mttf[] = {100, 80, 200, 50, 120, 90, 300, 70, 110, 60};
    const double mttr[] = {10, 5, 30, 4, 9, 12, 20, 3, 15, 6};
    for (int len : {2, 4, 9}) {
        std::vector<Mach> ms;
        double s = 0;
        for (int i = 0; i <= len; i++) {
            ms.push_back(expmach(mttf[i], mttr[i], 1.25, 1));
            s += mttr[i] / mttf[i];
        }
        ApproxFigures a = approx(ms, std::vector<double>(size_t(len), 0));
        expectrel(a.throughput, 1.25 / (1 + s), 1e-10, "throughput");
    }
}

TEST(Approx, HugeBuffersGiveTheSlowestMachine) {
    // With buffers that never fill the line's output is the least of v_m e_m times the yields
    // from machine m on, e_m the machine's availability.
    const std::vector<Mach> ms = {expmach(100, 10, 1.2, 1), expmach(80, 5, 0.9, 0.95),
                                  expmach(200, 30, 1.5, 1), gammamach(50, 0.5, 4, 2, 1, 0.9),
                                  expmach(120, 9, 1.1, 1)};
    double want = HUGE_VAL;
    for (size_t m = 0; m < ms.size(); m++) {
        double p = ms[m].vmax * ms[m].um / (ms[m].um + ms[m].dm);
        for (size_t k = m; k < ms.size(); k++)
            p *= ms[k].q;
        want = std::fmin(want, p);
    }
    // The block around the slowest machine gives it exactly; the blocks away from it see the
    // stops of their neighbours through fitted remote modes and agree to within a percent.
    ApproxFigures a = approx(ms, {1e7, 1e7, 1e7, 1e7});
    expectrel(a.throughput, want, 0.01, "throughput");
    EXPECT_LT(a.residual, 0.01);
}

TEST(Approx, IdenticalMachinesAreSymmetric) {
    // Reversing a line of identical machines (q = 1) turns material into space: the throughput
    // stays, buffer b's content becomes K - content of the mirrored buffer.
    for (const Mach &m : {expmach(100, 10, 1, 1), gammamach(100, 0.5, 10, 2, 1, 1)}) {
        const std::vector<double> Ks = {5, 10, 3, 10, 5};
        ApproxFigures a = approx(std::vector<Mach>(6, m), Ks);
        EXPECT_TRUE(a.flags.empty());
        for (size_t b = 1; b <= Ks.size(); b++)
            EXPECT_NEAR(a.meancontent[b], Ks[b - 1] - a.meancontent[Ks.size() + 1 - b],
                        1e-7 * Ks[b - 1])
                << b;
        for (size_t i = 0; i + 1 < Ks.size(); i++) {
            EXPECT_NEAR(a.fractionmaxrate[i], a.fractionmaxrate[Ks.size() - i], 1e-7) << i;
            EXPECT_NEAR(a.fractionstarved[i + 1], a.fractionblocked[Ks.size() - 1 - i], 1e-7);
        }
    }
}

TEST(Approx, SplitMachinesKeepTheirBlocksInAgreement) {
    // On lines of equal rates (no held states) the blocks agree to the sweeps' settling: a
    // pseudo-machine reproduces its neighbouring block's classes. Machines whose stops are
    // variable have their full speed split by the level; their rates, taken phase by phase,
    // must keep that (one rate for all phases left these blocks 5e-4 apart, those of 20 such
    // machines 2e-3 to 7e-3).
    const Mach hyp = gammamach(90, 1.8, 12, 2, 1, 1), erl = gammamach(150, 0.75, 15, 0.8, 1, 1);
    const struct {
        const char *what;
        std::vector<Mach> ms;
    } cases[] = {
        {"hyperexponential", std::vector<Mach>(8, hyp)},
        {"Erlang and hyperexponential",
         {erl, hyp, erl, hyp, gammamach(120, 2.2, 9, 1.5, 1, 1), erl, hyp, erl}},
    };
    const std::vector<double> Ks = {5, 10, 3, 10, 5, 8, 6};
    for (const auto &c : cases) {
        const ApproxFigures a = approx(c.ms, Ks);
        EXPECT_LT(a.residual, 1e-6) << c.what;
        for (size_t b = 1; b <= Ks.size(); b++)
            expectrel(a.blockthroughput[b], a.throughput, 1e-6, c.what);
    }
}

TEST(Approx, StatesAddUpOnEveryMachine) {
    // Whatever the line, each machine is at maximum rate, held, down, starved or blocked: no
    // fraction is negative and the named ones never exceed the whole; a machine's down fraction
    // follows from its own up and down means and the time it is stopped.
    const std::vector<Mach> ms = {gammamach(100, 0.5, 10, 2, 1.3, 1), expmach(80, 5, 0.9, 0.95),
                                  gammamach(200, 2, 30, 0.5, 1.5, 1), expmach(50, 4, 1, 1)};
    ApproxFigures a = approx(ms, {8, 0, 20});
    for (size_t m = 0; m < ms.size(); m++) {
        double named =
            a.fractionmaxrate[m] + a.fractiondown[m] + a.fractionstarved[m] + a.fractionblocked[m];
        EXPECT_GE(a.fractionmaxrate[m], 0);
        EXPECT_GE(a.fractionstarved[m], 0);
        EXPECT_GE(a.fractionblocked[m], 0);
        EXPECT_LE(named, 1 + 1e-9) << m;
        // Up time runs only while the machine works: down / (1 - stopped) = MTTR / (MTTF + MTTR).
        double stopped = a.fractionstarved[m] + a.fractionblocked[m];
        EXPECT_NEAR(a.fractiondown[m] / (1 - stopped), ms[m].dm / (ms[m].um + ms[m].dm), 0.02) << m;
    }
    const double Ks[] = {0, 8, 0, 20};
    for (size_t b = 1; b <= 3; b++) {
        EXPECT_GE(a.meancontent[b], 0);
        EXPECT_LE(a.meancontent[b], Ks[b] + 1e-12);
    }
}

TEST(Approx, OverlapSumWeighsStarvedTimesBlockedByTheStopsLengths) {
    // On three machines the middle one is starved only by machine 0's repairs and blocked only by
    // machine 2's, so the weights are known: exponential repairs give stops with cv^2 = 1 whatever
    // the buffers (weight (1 + 1) / 2 per side), and with no buffers a stop begins with the
    // repair itself, so its cv^2 is that of the repair time, (1 + cv0^2) / 2 + (1 + cv2^2) / 2.
    struct Case {
        Mach m0, m2;
        double K1, K2, cv0, cv2;
    };
    const Case cases[] = {
        {expmach(100, 10, 1.2, 1), expmach(90, 12, 1, 1), 10, 20, 1, 1},
        {expmach(60, 15, 1, 0.9), expmach(70, 20, 1.1, 1), 0, 5, 1, 1},
        {gammamach(100, 0.8, 10, 2, 1, 1), gammamach(90, 1.5, 12, 0.75, 1, 1), 0, 0, 2, 0.75},
        {gammamach(80, 1, 10, 2.5, 1, 1), expmach(90, 12, 1, 1), 0, 0, 2.5, 1},
    };
    for (const Case &c : cases) {
        ApproxFigures a = approx({c.m0, expmach(120, 10, 1, 1), c.m2}, {c.K1, c.K2});
        const double both = a.fractionstarved[1] * a.fractionblocked[1];
        ASSERT_GT(both, 1e-4) << c.K1;
        const double weight = (1 + c.cv0 * c.cv0) / 2 + (1 + c.cv2 * c.cv2) / 2;
        expectrel(a.overlapsum, both * weight, 1e-9, "overlapsum");
        // The ends are never both starved and blocked, so the largest product is the middle's.
        EXPECT_DOUBLE_EQ(a.overlap, both);
    }
}

TEST(Approx, ShortcutsKeepTheSettledFigures) {
    // The cheap start, the resting blocks and the mixing of the views (and of the correction of
    // the contents) change the path of the sweeps, not where they settle: every figure stays
    // within the sweeps' settling of the one found without them (flows to 1e-6 of themselves a
    // sweep, contents to 1e-4 of K). Each shortcut is also taken alone where it applies (the cheap
    // start and the mixing on lines without held states only); two-phase fits keep the blocks
    // small.
    struct Case {
        const char *what;
        std::vector<Mach> ms;
        std::vector<double> Ks;
        std::vector<ApproxShortcuts> alone;
    };
    const Mach erl = gammamach(150, 0.75, 15, 0.8, 1, 1), hyp = gammamach(90, 1.8, 12, 2, 1, 1);
    const Case cases[] = {
        {"equal rates, Erlang and hyperexponential",
         {erl, hyp, expmach(300, 40, 1, 1), erl, hyp, gammamach(120, 2.2, 9, 1.5, 1, 1), erl, hyp},
         {4, 12, 0, 8, 20, 3, 6},
         {{.resting = false, .mixing = false},
          {.cheapstart = false, .mixing = false},
          {.cheapstart = false, .resting = false}}},
        {"equal rates, exponential",
         {expmach(100, 10, 1, 1), expmach(60, 9, 1, 1), expmach(200, 30, 1, 1),
          expmach(90, 5, 1, 1), expmach(150, 25, 1, 1), expmach(70, 7, 1, 1),
          expmach(110, 12, 1, 1), expmach(80, 6, 1, 1), expmach(130, 20, 1, 1),
          expmach(95, 11, 1, 1)},
         {10, 2, 30, 0, 15, 6, 9, 4, 12},
         {}},
        {"unequal rates and yields",
         {gammamach(100, 0.75, 10, 2, 1.3, 1), expmach(80, 5, 0.9, 0.95),
          gammamach(200, 2, 30, 0.75, 1.5, 1), expmach(50, 4, 1, 1),
          gammamach(70, 0.8, 9, 1, 1.1, 0.9), expmach(120, 20, 1.2, 1)},
         {8, 0, 20, 5, 10},
         {}},
    };
    for (const Case &c : cases) {
        const ApproxFigures plain = approx(c.ms, c.Ks,
                                           {.cheapstart = false,
                                            .resting = false,
                                            .mixing = false,
                                            .correctionmixing = false}),
                            fast = approx(c.ms, c.Ks);
        expectrel(fast.throughput, plain.throughput, 2e-6, c.what);
        EXPECT_NEAR(fast.residual, plain.residual, 1e-5) << c.what;
        EXPECT_EQ(fast.flags, plain.flags) << c.what;
        EXPECT_EQ(fast.states, plain.states) << c.what;
        for (size_t b = 1; b <= c.Ks.size(); b++)
            EXPECT_NEAR(fast.meancontent[b], plain.meancontent[b], 1e-4 * c.Ks[b - 1] + 1e-12)
                << c.what << " buffer " << b;
        for (size_t m = 0; m < c.ms.size(); m++) {
            EXPECT_NEAR(fast.fractionmaxrate[m], plain.fractionmaxrate[m], 1e-5) << c.what;
            EXPECT_NEAR(fast.fractionstarved[m], plain.fractionstarved[m], 1e-5) << c.what;
            EXPECT_NEAR(fast.fractionblocked[m], plain.fractionblocked[m], 1e-5) << c.what;
        }
        // Held states (unequal rates, yields) leave the cheap start and the mixing out, and with
        // them the number of sweeps as it was; without them both save solves of blocks of the
        // machines' own chains, and sweeps (on the Erlang and hyperexponential line, whose split
        // blocks agree and settle in 7 plain sweeps, the mixing's confirming sweep, whose blocks
        // all rest, takes the sweep saved back).
        if (c.what == cases[2].what) {
            EXPECT_EQ(fast.sweeps, plain.sweeps) << c.what;
        } else {
            EXPECT_LT(fast.solves, plain.solves) << c.what;
            if (c.what == cases[0].what)
                EXPECT_LE(fast.sweeps, plain.sweeps) << c.what;
            else
                EXPECT_LT(fast.sweeps, plain.sweeps) << c.what;
        }
        for (const ApproxShortcuts &how : c.alone)
            expectrel(approx(c.ms, c.Ks, how).throughput, plain.throughput, 2e-6, c.what);
    }
}

TEST(Approx, LumpedStopsKeepTheFiguresOfTheFullChains) {
    // The stopped phases of machines whose up phases run in series (Erlang-like) are lumped over
    // those phases, each stop ending in an up phase with the share the full pseudo-machine's own
    // steady state gives it: smaller blocks, the same classes' time, figures within the lumping's
    // approximation (on the random lines of the tables at most 0.12% of the throughput and 0.0044
    // of a capacity; the shares taken from the neighbouring block instead moved throughputs by 1
    // to 2%). On lines of equal speeds the blocks still agree to the settling, as the full ones
    // do: a view split by the level seen from a lumped block has its stops scaled to that
    // block's (without it the fourth line's blocks disagreed by 1e-2). A split view never held
    // has its copy near the bound lumped into one state too, by the pseudo-machine's own steady
    // state (weighted evenly instead, the blocks of a line of equal speeds disagreed by 3.6e-2).
    // Hyperexponential up times are not lumped: the same figures to the bit.
    struct Case {
        const char *what;
        std::vector<Mach> ms;
        std::vector<double> Ks;
        bool lumped;
        bool equal; // every buffer's two machines at the same speed
    };
    const Mach erl = gammamach(150, 0.5, 15, 0.6, 1, 1), hyp = gammamach(90, 1.8, 12, 2, 1, 1);
    const Case cases[] = {
        {"Erlang, unequal speeds and yields",
         {gammamach(100, 0.5, 10, 0.7, 1.3, 1), gammamach(150, 0.6, 20, 0.5, 1, 0.95),
          gammamach(200, 0.7, 30, 0.75, 1.5, 1), gammamach(120, 0.5, 15, 0.6, 1.1, 1),
          gammamach(70, 0.8, 9, 1, 1.2, 0.9), gammamach(180, 0.55, 25, 0.6, 1, 1)},
         {8, 0, 20, 5, 10},
         true,
         false},
        {"Erlang and hyperexponential, unequal speeds",
         {erl, gammamach(90, 1.8, 12, 2, 1.2, 1), gammamach(150, 0.5, 15, 0.6, 0.9, 1), hyp,
          gammamach(150, 0.5, 15, 0.6, 1.1, 1)},
         {6, 12, 3, 9},
         true,
         false},
        {"Erlang, equal speeds",
         {erl, erl, gammamach(200, 0.6, 10, 0.5, 1, 1), erl, erl},
         {5, 10, 0, 8},
         true,
         true},
        {"Erlang up times, variable repairs upstream, equal speeds (views split there)",
         {gammamach(150, 0.5, 15, 2, 1, 1), gammamach(120, 0.6, 20, 1.8, 1, 1), erl,
          gammamach(200, 0.5, 10, 0.6, 1, 1), erl},
         {5, 10, 6, 8},
         true,
         true},
        {"hyperexponential, unequal speeds",
         {hyp, gammamach(90, 1.8, 12, 2, 1.3, 1), hyp, gammamach(120, 2.2, 9, 1.5, 0.8, 1)},
         {5, 10, 4},
         false,
         false},
    };
    for (const Case &c : cases) {
        ApproxShortcuts full;
        full.lumping = false;
        const ApproxFigures a = approx(c.ms, c.Ks), f = approx(c.ms, c.Ks, full);
        EXPECT_EQ(a.flags, f.flags) << c.what;
        if (!c.lumped) {
            EXPECT_EQ(a.states, f.states) << c.what;
            EXPECT_EQ(a.throughput, f.throughput) << c.what;
            for (size_t b = 1; b <= c.Ks.size(); b++)
                EXPECT_EQ(a.meancontent[b], f.meancontent[b]) << c.what << " buffer " << b;
            continue;
        }
        EXPECT_LT(a.states, f.states) << c.what;
        expectrel(a.throughput, f.throughput, 3e-3, c.what);
        if (c.equal) {
            EXPECT_LT(f.residual, 1e-6) << c.what;
            EXPECT_LT(a.residual, 1e-6) << c.what;
            EXPECT_LE(a.sweeps, f.sweeps + 1) << c.what; // no correction of the contents
        }
        for (size_t b = 1; b <= c.Ks.size(); b++)
            EXPECT_NEAR(a.meancontent[b], f.meancontent[b], 0.01 * c.Ks[b - 1] + 1e-12)
                << c.what << " buffer " << b;
        for (size_t m = 0; m < c.ms.size(); m++) {
            EXPECT_NEAR(a.fractionmaxrate[m], f.fractionmaxrate[m], 3e-3) << c.what << " " << m;
            EXPECT_NEAR(a.fractiondown[m], f.fractiondown[m], 3e-3) << c.what << " " << m;
            EXPECT_NEAR(a.fractionstarved[m], f.fractionstarved[m], 3e-3) << c.what << " " << m;
            EXPECT_NEAR(a.fractionblocked[m], f.fractionblocked[m], 3e-3) << c.what << " " << m;
        }
    }
}

// The figures of the line in a test data file by the sweeps with these shortcuts (the line is
// left loaded).
static ApproxFigures approxfile(const char *name, const ApproxShortcuts &how) {
    std::ifstream in(std::string(TESTDATA "/") + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(load(text.str()), "") << name;
    ApproxFigures fig;
    char msg[700];
    EXPECT_TRUE(approxline(fig, msg, sizeof msg, how)) << msg;
    return fig;
}

// Every figure of f within the sweeps' settling of want's (flows to 1e-6 of themselves a sweep,
// contents to 1e-4 of K), the same flags.
static void expectsettledalike(const ApproxFigures &f, const ApproxFigures &want) {
    expectrel(f.throughput, want.throughput, 2e-6, "throughput");
    EXPECT_EQ(f.flags, want.flags);
    for (int b = 1; b <= line.N; b++)
        EXPECT_NEAR(f.meancontent[size_t(b)], want.meancontent[size_t(b)], 1e-4 * line.K[b] + 1e-12)
            << "buffer " << b;
    for (int m = 0; m <= line.N; m++) {
        EXPECT_NEAR(f.fractionmaxrate[size_t(m)], want.fractionmaxrate[size_t(m)], 1e-5);
        EXPECT_NEAR(f.fractionblocked[size_t(m)], want.fractionblocked[size_t(m)], 1e-5);
    }
}

TEST(Approx, MixingKeptThroughAMissKeepsTheSettledFigures) {
    // On this 26-machine line of equal rates a sweep begun from mixed views does not shrink the
    // residual while a slow change crosses the line; the mixing goes on through it (the next
    // sweep starts plain) and still settles where the sweeps without any shortcut do, in far
    // fewer sweeps (15 against 33; 26 when the mixing was turned off at the miss).
    const ApproxFigures plain =
                            approxfile("equal-exp-25.txt",
                                       {.cheapstart = false, .resting = false, .mixing = false}),
                        mixing =
                            approxfile("equal-exp-25.txt", {.cheapstart = false, .resting = false}),
                        fast = approxfile("equal-exp-25.txt", {});
    for (const ApproxFigures *f : {&fast, &mixing}) {
        expectsettledalike(*f, plain);
        EXPECT_LT(3 * f->sweeps, 2 * plain.sweeps);
    }
}

TEST(Approx, MixingOnAHeldLineKeepsTheSettledFigures) {
    // On this 9-machine exponential line of unequal rates the held states stay put after a few
    // sweeps and the sweeps then settle linearly; mixed from APPROX_HELDMIXAFTER sweeps of the
    // same kinds on, they settle where the sweeps without any shortcut do, in fewer sweeps and
    // solves than with every other shortcut but that one, and in fewer solves than when the
    // sweeps that wait for the kinds leave the mixing's history empty (15 sweeps and 191 solves
    // against 24 and 321 unmixed, 15 and 196 with the history empty; the mixing alone 15 sweeps
    // against 24 plain).
    const char *file = "held-exp-8.txt";
    const ApproxFigures plain = approxfile(
                            file, {.cheapstart = false, .resting = false, .mixing = false}),
                        unmixed = approxfile(file, {.heldmixing = false}),
                        nohistory = approxfile(file, {.heldhistory = false}),
                        mixing = approxfile(file, {.cheapstart = false, .resting = false}),
                        fast = approxfile(file, {});
    for (const ApproxFigures *f : {&fast, &mixing, &nohistory}) {
        expectsettledalike(*f, plain);
        EXPECT_LT(3 * f->sweeps, 2 * plain.sweeps);
    }
    EXPECT_LT(fast.solves, unmixed.solves);
    EXPECT_LT(fast.solves, nohistory.solves);
}

TEST(Approx, MixedCorrectionKeepsTheCorrectedContents) {
    // The mixing of the correction of the contents changes its path, not its end: lines with
    // held states whose plain correction takes 12 to 25 sweeps. The throughput, the fractions and
    // the residual are those of the uncorrected blocks, to the bit; the contents come within the
    // plain correction's settling of its own (it stops at a worst ratio of 1e-3 and a change of
    // 1e-4 of K a sweep while taking off a few percent a sweep, so up to about 2.5e-3 of K from its
    // limit), in fewer sweeps. The last line's plain correction stalls 1.4e-3 from conserving flow,
    // flagged; mixed, it gets there and the flag goes.
    struct Case {
        const char *file;
        bool plainconserves;
    };
    const Case cases[] = {{"random-exp-10.txt", true},
                          {"random-hyper-5.txt", true},
                          {"held-block-2.txt", true},
                          {"released-exp-5.txt", true},
                          {"flagged-unconserved.txt", false}};
    ApproxShortcuts unmixed;
    unmixed.correctionmixing = false;
    for (const Case &c : cases) {
        const ApproxFigures plain = approxfile(c.file, unmixed), mixed = approxfile(c.file, {});
        EXPECT_EQ(mixed.throughput, plain.throughput) << c.file;
        EXPECT_EQ(mixed.residual, plain.residual) << c.file;
        EXPECT_EQ(mixed.fractionmaxrate, plain.fractionmaxrate) << c.file;
        EXPECT_EQ(mixed.fractionstarved, plain.fractionstarved) << c.file;
        EXPECT_EQ(mixed.fractionblocked, plain.fractionblocked) << c.file;
        EXPECT_EQ(mixed.unconserved, 0) << c.file;
        EXPECT_TRUE(mixed.flags.empty()) << c.file << ": " << approxflagtext(mixed);
        EXPECT_LT(mixed.sweeps, plain.sweeps) << c.file;
        if (c.plainconserves) {
            EXPECT_EQ(plain.flags, mixed.flags) << c.file;
            for (int b = 1; b <= line.N; b++)
                EXPECT_NEAR(mixed.meancontent[size_t(b)], plain.meancontent[size_t(b)],
                            2.5e-3 * line.K[b] + 1e-12)
                    << c.file << " buffer " << b;
        } else {
            EXPECT_GT(plain.unconserved, APPROX_CONSERVED) << c.file;
            EXPECT_NE(approxflagtext(plain).find("conserve flow"), std::string::npos) << c.file;
            // Given up, the plain correction leaves its last sweep's contents, released in two
            // sweeps more: within 2.2e-4 of K of the mixed, conserving ones (the uncorrected
            // contents lie about 2.5% of K from them in buffer 2).
            for (int b = 1; b <= line.N; b++)
                EXPECT_NEAR(plain.meancontent[size_t(b)], mixed.meancontent[size_t(b)],
                            2e-3 * line.K[b] + 1e-12)
                    << c.file << " buffer " << b;
        }
    }
}
