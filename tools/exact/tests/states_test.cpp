// The simulator's state split on two-machine lines beside the exact solution: the fractions
// down, blocked, starved, at maximum rate, and of the buffer empty and full, and the bottleneck
// against the machine whose improvement raises the exact throughput most.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/driver.h"
#include "engine/init.h"
#include "exact.h"
#include "model/linestate.h"
#include "report/states.h"
#include "support/linetest.h"
#include "testlines.h"

namespace {

// Read text into line; "" when read and checked, else the message.
std::string load(const std::string &text) {
    resetstate();
    return acceptstext(text);
}

ExactFigures exact() {
    ExactFigures fig;
    char msg[512] = "";
    EXPECT_TRUE(exactline(fig, msg, sizeof msg)) << msg;
    return fig;
}

// Simulate the line held in line with the split kept.
void simulatestates() {
    initialization();
    statesbegin();
    simulate();
    stateson = false;
}

struct Line {
    const char *what;
    Mach m0, m1;
    double K;
};

} // namespace

TEST(ExactStates, FractionsAgreeWithTheExactOnes) {
    // Every fit family, q != 1, no buffer and a huge one.
    const Line lines[] = {
        {"exponential", expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25},
        {"Erlang", {100, 50, 0, 10, 5, 0, 1.2, 1}, {120, 40, 0, 8, 4, 0, 1, 1}, 15},
        {"hyperexponential", {50, 100, 0, 10, 30, 0, 1, 1}, {60, 90, 0, 10, 5, 0, 1.1, 1}, 5},
        {"three-moment hyperexponential and Erlang 12",
         {100, 30, 0, 10, 20, 5e4, 1, 1},
         {100, 150, 1e8, 5, 4, 0, 1.3, 0.9},
         30},
        {"q0 = 0.6", {100, 50, 0, 10, 5, 0, 2, 0.6}, {120, 40, 0, 8, 4, 0, 1, 1}, 15},
        {"no buffer", expmach(100, 10, 1, 1), {80, 40, 0, 12, 6, 0, 1, 1}, 0},
        {"huge buffer", expmach(100, 10, 1.3, 1), expmach(100, 20, 1, 1), 2000},
    };
    const int nrrun = 20;
    for (const Line &c : lines) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(describe(c.m0, c.m1, c.K, 5, 1e6, nrrun)), "");
        ExactFigures fig = exact();
        simulatestates();
        struct Pair {
            const char *name;
            double exact;
            bool machine;
            int index, part;
        };
        const Pair pairs[] = {
            {"down 0", fig.fractiondown[0], true, 0, DOWNPART},
            {"down 1", fig.fractiondown[1], true, 1, DOWNPART},
            {"blocked 0", fig.fractionblocked0, true, 0, BLOCKEDPART},
            {"starved 1", fig.fractionstarved1, true, 1, STARVEDPART},
            {"maxrate 0", fig.fractionmaxrate[0], true, 0, MAXRATE},
            {"maxrate 1", fig.fractionmaxrate[1], true, 1, MAXRATE},
            {"empty", fig.probempty, false, 1, EMPTYPART},
            {"full", fig.probfull, false, 1, FULLPART},
        };
        for (const Pair &p : pairs) {
            double s1 = 0, s2 = 0;
            for (int r = 1; r <= nrrun; r++) {
                double x =
                    p.machine ? machfraction(r, p.index, p.part) : buffraction(r, p.index, p.part);
                s1 += x;
                s2 += x * x;
            }
            double mean = s1 / nrrun;
            double sd = std::sqrt(std::fmax(0, (s2 - s1 * mean) / (nrrun - 1)));
            double se = sd / std::sqrt(nrrun);
            if (sd == 0) // a state the line never enters, such as blocked behind a huge buffer
                EXPECT_NEAR(mean, p.exact, 1e-9) << p.name;
            else
                EXPECT_LE(std::fabs(mean - p.exact), 4 * se)
                    << p.name << ": simulated " << mean << ", exact " << p.exact;
        }
    }
}

// The machine that limits a two-machine line, by the exact solution: the one whose up times
// made 5% longer (mean, spread and third moment scaled alike) raise the throughput more, if by
// at least twice as much as the other's; -1 when neither does.
static int limitingmachine(const std::string &text) {
    EXPECT_EQ(load(text), "");
    double base = exact().throughput;
    double gain[2];
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(load(text), "");
        const double s = 1.05;
        line.upmean[i] *= s;
        line.upsd[i] *= s;
        line.upm3[i] *= s * s * s;
        gain[i] = exact().throughput - base;
    }
    return gain[0] >= 2 * gain[1] ? 0 : gain[1] >= 2 * gain[0] ? 1 : -1;
}

TEST(ExactStates, BottleneckIsTheMachineThatLimitsTheExactThroughput) {
    const Line lines[] = {
        {"machine 0 slower", expmach(100, 10, 1, 1), expmach(100, 10, 1.3, 1), 10},
        {"machine 1 slower", expmach(100, 10, 1.3, 1), expmach(100, 10, 1, 1), 10},
        {"machine 0 down longer", expmach(100, 30, 1, 1), expmach(100, 10, 1, 1), 10},
        {"machine 1 down longer, Erlang",
         {100, 50, 0, 10, 5, 0, 1, 1},
         {100, 50, 0, 30, 15, 0, 1, 1},
         20},
        {"machine 0 loses output, q0 = 0.6", expmach(100, 10, 1, 0.6), expmach(100, 10, 1, 1), 5},
        {"identical machines", expmach(100, 10, 1, 1), expmach(100, 10, 1, 1), 10},
    };
    for (const Line &c : lines) {
        SCOPED_TRACE(c.what);
        std::string text = describe(c.m0, c.m1, c.K, 9, 1e5, 10);
        int k = limitingmachine(text);
        ASSERT_EQ(load(text), "");
        simulatestates();
        EXPECT_EQ(bottleneck(), k);
    }
}
