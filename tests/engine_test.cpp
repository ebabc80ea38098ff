// The engine's procedures on constructed states: the initial state, the advance, machine and
// buffer events, event selection, the close of a run and the histogram.

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/advance.h"
#include "engine/bufevent.h"
#include "engine/driver.h"
#include "engine/init.h"
#include "engine/machevent.h"
#include "report/histo.h"
#include "report/report.h"
#include "report/states.h"
#include "report/stats.h"
#include "support/linetest.h"

using Engine = LineTest;

TEST_F(Engine, InitialSpeedsFollowTheFeeders) {
    const struct {
        double vmax0, vmax1, q0;
        double v1, vnet1, evbuf1;
        int vmaxnr1;
    } cases[] = {
        {1.5, 1.2, 1, 1.2, 1.5 - 1.2, 25 / (1.5 - 1.2), 1},
        {1.0, 2.0, 1, 1.0, 0, NEVER, 0},
        {2.0, 2.0, 0.5, 1.0, 0, NEVER, 0},
    };
    for (const auto &c : cases) {
        resetstate();
        ASSERT_EQ(acceptstext(uniformline(1, 17, 5e5, 10)), "");
        line.vmax[0] = c.vmax0;
        line.vmax[1] = c.vmax1;
        line.q[0] = c.q0;
        line.K[1] = 25;
        initialization();
        EXPECT_EQ(line.t, 0);
        EXPECT_EQ(line.v[0], c.vmax0);
        EXPECT_EQ(line.v[1], c.v1);
        EXPECT_EQ(line.vnet[1], c.vnet1);
        EXPECT_EQ(line.evbuf[1], c.evbuf1);
        EXPECT_EQ(line.stbuf[1], PARTIAL);
        EXPECT_EQ(line.vmaxnr[0], 1);
        EXPECT_EQ(line.vmaxnr[1], c.vmaxnr1);
        EXPECT_EQ(line.tsample, 500);
        EXPECT_GT(line.evmach[0], 0);
    }
}

TEST_F(Engine, AdvanceMovesLevelsAndIntegrals) {
    const struct {
        const char *what;
        double b, vnet, dt, wantb, wantarea1, wantarea2;
    } moves[] = {
        {"rising", 0, 2, 1, 2, 1, 4.0 / 3},
        {"falling", 3, -1, 2, 1, 4, (2 * (1 + 3 + 9)) / 3.0},
        {"same time", 1.5, 5, 0, 1.5, 0, 0},
        {"a hair back in time", 2, 1, -0x1p-40, 2 - 0x1p-40, -0x1p-39, -0x1p-38},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.what);
        quietline(1, 10);
        line.b[1] = m.b;
        line.vnet[1] = m.vnet;
        line.v[1] = 0.5;
        line.vmax[0] = 2; // machine 0 below its maximum rate, machine 1 at it
        line.vmax[1] = 0.5;
        line.q[1] = 0.8;
        line.tprev = 4;
        line.t = 4 + m.dt;
        update();
        EXPECT_EQ(line.b[1], m.wantb);
        EXPECT_NEAR(line.area1[1], m.wantarea1, 1e-15);
        EXPECT_NEAR(line.area2[1], m.wantarea2, 1e-14);
        EXPECT_EQ(line.totalprod, m.dt * 0.8 * 0.5);
        EXPECT_EQ(line.vmaxlength[0], 0);
        EXPECT_EQ(line.vmaxlength[1], m.dt);
    }
    quietline(1, 10);
    line.stmach[1] = STARVED;
    line.tprev = 0;
    line.t = 3;
    update();
    EXPECT_EQ(line.totalprod, 0); // a stopped last machine delivers nothing
}

// Levels on the tolerance boundary pass unclamped; beyond it the run stops. Where the capacity,
// or the distance the level can move in a run (its fastest rate times the run's largest time),
// exceeds 1, the tolerance grows with it, also for a settled buffer early in the next run.
TEST_F(Engine, FeasibilityTolerance) {
    const struct {
        double K, vmax, runlength, t, b;
        bool passes;
    } cases[] = {
        {1, 1, 1, 0.5, -1e-7, true},
        {1, 1, 1, 0.5, 1 + 1e-7, true},
        {1, 1, 1, 0.5, -1.1e-7, false},
        {0, 1, 1, 0.5, 1.1e-7, false},
        {1e6, 1, 1, 0.5, 1e6 + 0.09, true},
        {1e6, 1, 1, 0.5, 1e6 + 0.11, false},
        {1e6, 1000, 1e6, 5e6, 1e6 + 499, true},
        {1e6, 1000, 1e6, 5e6, -499, true},
        {1e6, 1000, 1e6, 5e6, 1e6 + 501, false},
        {10, 1000, 1e4, 3, 10.5, true},
        {10, 1000, 1e4, 3, 11.5, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.K << " " << c.vmax << " " << c.runlength << " " << c.t << " " << c.b);
        quietline(1, c.K);
        line.vmax[0] = line.vmax[1] = c.vmax;
        line.runlength = c.runlength;
        line.b[1] = c.b;
        line.vnet[1] = 0; // settled, or moving: the tolerance is the same
        line.t = line.tprev = c.t;
        if (c.passes) {
            update();
            EXPECT_EQ(line.b[1], c.b);
        } else {
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    update();
                },
                testing::ExitedWithCode(1), "^level of buffer 1 is .*: infeasible$");
        }
    }
}

TEST_F(Engine, FailureBlocksUpstreamThroughFullBuffers) {
    quietline(3, 5);
    for (int j = 1; j <= 3; j++)
        line.stbuf[j] = FULL;
    line.upmean[3] = line.downmean[3] = 7;
    line.downsd[3] = 0; // a fixed repair of 7
    updatemach(3);
    EXPECT_EQ(line.stmach[3], DOWN);
    EXPECT_EQ(line.evmach[3], 107);
    for (int i = 0; i <= 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(line.stmach[i], BLOCKED);
        EXPECT_EQ(line.v[i], 0);
        EXPECT_EQ(line.evres[i], 1000 + i - 100);
        EXPECT_EQ(line.evmach[i], NEVER);
        EXPECT_EQ(line.stbuf[i + 1], FULL);
        EXPECT_EQ(line.vnet[i + 1], 0);
        EXPECT_EQ(line.evbuf[i + 1], NEVER);
    }
}

TEST_F(Engine, FailureStarvesDownstreamThroughEmptyBuffers) {
    quietline(3, 5);
    line.stbuf[1] = line.stbuf[2] = EMPTY;
    line.b[1] = line.b[2] = 0;
    line.b[3] = 2;
    updatemach(0);
    EXPECT_EQ(line.stmach[1], STARVED);
    EXPECT_EQ(line.stmach[2], STARVED);
    EXPECT_EQ(line.stmach[3], UP);
    EXPECT_EQ(line.vnet[3], -1); // the first non-empty buffer drains into machine 3
    EXPECT_EQ(line.evbuf[3], 102);
    EXPECT_EQ(line.stbuf[3], PARTIAL);
}

TEST_F(Engine, FailureBetweenPartialBuffers) {
    quietline(2, 4);
    line.b[2] = 0; // a partial buffer at level 0 drains at once
    updatemach(1);
    EXPECT_EQ(line.vnet[1], 1);
    EXPECT_EQ(line.evbuf[1], 102); // (4 - 2)/1 from now
    EXPECT_EQ(line.vnet[2], -1);
    EXPECT_EQ(line.evbuf[2], 100);
    EXPECT_EQ(line.stbuf[2], PARTIAL);
}

// A zero-capacity buffer settled full a hair below 0 starts to drain: its event is due now,
// not before (the plain drain-time formula would give t - b/vnet < t). Likewise for any
// buffer whose level lies past the bound it moves towards.
TEST_F(Engine, BufferEventsNeverLookBack) {
    quietline(2, 0);
    line.stbuf[2] = FULL;
    line.b[2] = -3.3e-15;
    line.v[2] = 2.2e-16;
    line.vmax[2] = 1;
    updatemach(1); // buffer 2 now drains at -2.2e-16
    EXPECT_EQ(line.stbuf[2], PARTIAL);
    EXPECT_EQ(line.evbuf[2], line.t);

    // An empty zero-capacity buffer a hair above 0 with a trickle in starts to fill when the
    // machine behind it fails: the formula's (0 - 3e-15)/1e-16 lies 30 before now.
    quietline(1, 0);
    line.stbuf[1] = EMPTY;
    line.b[1] = 3e-15;
    line.v[0] = 1e-16;
    line.v[1] = 1e-16;
    updatemach(1);
    EXPECT_EQ(line.stbuf[1], PARTIAL);
    EXPECT_EQ(line.evbuf[1], line.t);

    // Partial buffers fed and drained at extreme rates can pass their bound by rounding: a
    // failure between them makes buffer 1 fill from 1e-6 above its capacity and buffer 2
    // drain from 1e-6 below 0; both are due now.
    quietline(2, 4);
    line.b[1] = 4 + 1e-6;
    line.b[2] = -1e-6;
    updatemach(1);
    EXPECT_EQ(line.vnet[1], 1);
    EXPECT_EQ(line.evbuf[1], line.t);
    EXPECT_EQ(line.vnet[2], -1);
    EXPECT_EQ(line.evbuf[2], line.t);
}

TEST_F(Engine, RepairDecidesThenReleases) {
    // Starved wins over blocked.
    quietline(2, 5);
    line.stmach[1] = DOWN;
    line.v[1] = 0;
    line.stbuf[1] = EMPTY;
    line.stbuf[2] = FULL;
    line.stmach[0] = DOWN;
    line.v[0] = 0;
    line.stmach[2] = DOWN;
    line.v[2] = 0;
    line.upsd[1] = 0; // fixed up time of 10
    updatemach(1);
    EXPECT_EQ(line.stmach[1], STARVED);
    EXPECT_EQ(line.evres[1], 10);
    EXPECT_EQ(line.evmach[1], NEVER);

    // Release upstream: a feeder with vmax above the rate it is held to stays held (buffer
    // FULL, no event, no new period); one capped below it drains the buffer and counts.
    const struct {
        double vmax0;
        int wantst;
        double wantv0, wantvnet, wantevbuf;
        int wantnr;
    } ups[] = {
        {2, FULL, 1, 0, NEVER, 0}, {1, FULL, 1, 0, NEVER, 1}, {0.5, PARTIAL, 0.5, -0.5, 108, 1}};
    for (const auto &c : ups) {
        SCOPED_TRACE(c.vmax0);
        quietline(1, 4);
        line.b[1] = 4;
        line.stbuf[1] = FULL;
        line.stmach[0] = BLOCKED;
        line.v[0] = 0;
        line.evres[0] = 30;
        line.evmach[0] = NEVER;
        line.vmax[0] = c.vmax0;
        line.stmach[1] = DOWN;
        line.v[1] = 0;
        line.upsd[1] = 0;
        updatemach(1);
        EXPECT_EQ(line.stmach[1], UP);
        EXPECT_EQ(line.evmach[1], 110);
        EXPECT_EQ(line.vmaxnr[1], 1);
        EXPECT_EQ(line.stmach[0], UP);
        EXPECT_EQ(line.evmach[0], 130); // the parked remainder, not a fresh draw
        EXPECT_EQ(line.v[0], c.wantv0);
        EXPECT_EQ(line.stbuf[1], c.wantst);
        EXPECT_EQ(line.vnet[1], c.wantvnet);
        EXPECT_EQ(line.evbuf[1], c.wantevbuf);
        EXPECT_EQ(line.vmaxnr[0], c.wantnr);
    }

    // Release downstream: at the inflow the buffer stays EMPTY; capped below a larger inflow
    // it fills from empty, its level not read.
    const struct {
        double vmax1;
        int wantst;
        double wantv1, wantevbuf;
    } downs[] = {{1, EMPTY, 1, NEVER}, {0.5, PARTIAL, 0.5, 108}};
    for (const auto &c : downs) {
        SCOPED_TRACE(c.vmax1);
        quietline(1, 4);
        line.b[1] = 1e-9;
        line.stbuf[1] = EMPTY;
        line.stmach[1] = STARVED;
        line.v[1] = 0;
        line.evres[1] = 5;
        line.evmach[1] = NEVER;
        line.vmax[1] = c.vmax1;
        line.stmach[0] = DOWN;
        line.v[0] = 0;
        line.upsd[0] = 0;
        updatemach(0);
        EXPECT_EQ(line.v[1], c.wantv1);
        EXPECT_EQ(line.evmach[1], 105);
        EXPECT_EQ(line.stbuf[1], c.wantst);
        EXPECT_EQ(line.evbuf[1], c.wantevbuf);
        EXPECT_EQ(line.vmaxnr[1], 1);
    }
}

TEST_F(Engine, BufferRunningEmptyStarvesDownTheLine) {
    quietline(3, 5);
    line.stmach[0] = DOWN;
    line.v[0] = 0;
    line.stbuf[2] = EMPTY;
    line.b[1] = line.b[2] = 0;
    line.vnet[1] = -1;
    line.stbuf[3] = FULL;
    line.stmach[3] = DOWN;
    line.v[3] = 0;
    updatebuf(1);
    EXPECT_EQ(line.stbuf[1], EMPTY);
    EXPECT_EQ(line.vnet[1], 0);
    EXPECT_EQ(line.stmach[1], STARVED);
    EXPECT_EQ(line.evres[1], 901);
    EXPECT_EQ(line.stmach[2], STARVED);
    EXPECT_EQ(line.stbuf[3], FULL); // the walk ends at a full buffer whose net rate is 0
    EXPECT_EQ(line.vnet[3], 0);
}

TEST_F(Engine, BufferRunningFullHoldsTheFeederToItsOutflow) {
    quietline(2, 5);
    line.v[2] = 0.25;
    line.q[1] = 0.5;
    line.vnet[2] = 0.5;
    line.b[2] = 5;
    line.b[1] = 0; // partial at level 0, net rate 0: starts to fill at once
    updatebuf(2);
    EXPECT_EQ(line.stbuf[2], FULL);
    EXPECT_EQ(line.v[1], 0.5); // 0.25 / 0.5
    EXPECT_EQ(line.stmach[1], UP);
    EXPECT_EQ(line.vnet[1], 0.5);
    EXPECT_EQ(line.evbuf[1], 110);

    // Buffer 1 runs empty: machine 1 drops to machine 0's 0.5, and buffer 2, partial at
    // level 0 with net rate 0, now drains at once.
    quietline(2, 5);
    line.v[0] = 0.5;
    line.vnet[1] = -0.5;
    line.b[1] = line.b[2] = 0;
    updatebuf(1);
    EXPECT_EQ(line.stbuf[1], EMPTY);
    EXPECT_EQ(line.v[1], 0.5);
    EXPECT_EQ(line.stmach[1], UP);
    EXPECT_EQ(line.vnet[2], -0.5);
    EXPECT_EQ(line.evbuf[2], 100);
}

TEST_F(Engine, SelectionTieBreaks) {
    const struct {
        const char *what;
        double m0, m1, b1, b2, ts;
        int kind, index;
    } cases[] = {
        {"earliest machine", 5, 3, 9, 9, 9, MACH, 1},
        {"lower machine on a tie", 3, 3, 9, 9, 9, MACH, 0},
        {"buffer before machine on a tie", 3, 4, 3, 9, 9, BUF, 1},
        {"lower buffer on a tie", 9, 9, 2, 2, 9, BUF, 1},
        {"later buffer earlier", 9, 9, 4, 2, 9, BUF, 2},
        {"sample before all on a tie", 2, 9, 2, 9, 2, SAMPLE, 1},
        {"sample first", 5, 5, 5, 5, 1, SAMPLE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quietline(2, 5);
        line.evmach[0] = c.m0;
        line.evmach[1] = c.m1;
        line.evmach[2] = 99;
        line.evbuf[1] = c.b1;
        line.evbuf[2] = c.b2;
        line.tsample = c.ts;
        int index = -1;
        EXPECT_EQ(nextevent(index), c.kind);
        if (c.kind != SAMPLE) {
            EXPECT_EQ(index, c.index);
        }
    }
}

TEST_F(Engine, CloseOfRunStoresResultsAndShiftsTheClock) {
    quietline(2, 5);
    line.t = 1000;
    line.totalprod = 500;
    line.area1[1] = 2000;
    line.area2[1] = 5000;
    line.vmaxlength[0] = 400;
    line.vmaxnr[0] = 4;
    line.vmaxnr[1] = 0; // never at its maximum rate: mean period 0/0
    line.v[2] = 0.5;
    line.evmach[1] = NEVER;
    line.evbuf[2] = 1200;
    line.tsample = 1001;
    updatestat(3);
    EXPECT_EQ(line.TH[3], 0.5);
    EXPECT_EQ(line.L1[3][1], 2);
    EXPECT_EQ(line.LS[3][1], 1);
    EXPECT_EQ(line.LS[3][2], 0); // level 0 all through
    EXPECT_EQ(line.FM[3][0], 0.4);
    EXPECT_EQ(line.VM[3][0], 100);
    EXPECT_TRUE(std::isnan(line.VM[3][1]));
    EXPECT_EQ(line.FM[3][1], 0);
    EXPECT_EQ(line.t, 0);
    EXPECT_EQ(line.evmach[1], NEVER - 1000);
    EXPECT_EQ(line.evbuf[2], 200);
    EXPECT_EQ(line.evbuf[1], NEVER - 1000);
    EXPECT_EQ(line.tsample, 1);
    EXPECT_EQ(line.area1[1], 0);
    EXPECT_EQ(line.vmaxnr[0], 1); // at its maximum rate: a period in progress
    EXPECT_EQ(line.vmaxnr[2], 0);
    EXPECT_EQ(line.vmaxlength[0], 0);

    quietline(1, 5);
    line.t = 10;
    line.TH[0] = 123;
    updatestat(0); // the warm-up stores nothing
    EXPECT_EQ(line.TH[0], 123);
}

// A content that never moves has spread 0. Its mean square less its squared mean is a rounding
// error from 0 on either side; a value below 0 must give 0, not a root that is not a number.
// The spread it stands for is at most sqrt(a few units in the last place of c^2), about
// c * 2^-25; a machine never at its maximum rate keeps its undefined mean period.
TEST_F(Engine, StillContentsHaveSpreadZero) {
    const double levels[] = {25, 0.3, 7, 1e3, 4.1, 1.0 / 3, 1e-5, 123456.789};
    const double times[] = {1000, 3000.0000000001, 777.7, 5e5 + 0.1};
    int below = 0;
    for (double c : levels)
        for (double t : times) {
            SCOPED_TRACE(testing::Message() << "level " << c << ", time " << t);
            quietline(1, 2 * c);
            line.vmaxnr[0] = 0;
            line.t = t;
            line.area1[1] = c * t;
            line.area2[1] = c * c * t;
            double l1 = line.area1[1] / t, l2 = line.area2[1] / t;
            below += l2 - l1 * l1 < 0;
            updatestat(1);
            EXPECT_GE(line.LS[1][1], 0);
            EXPECT_LE(line.LS[1][1], c * 0x1p-25);
            EXPECT_TRUE(std::isnan(line.VM[1][0]));
        }
    EXPECT_GT(below, 0); // the table holds differences that rounding puts below 0
}

// Runs that all give the same figure have spread 0 in the report. The sum of squares over the
// runs, divided, lies a few rounding errors of x^2 from the squared mean, on either side: each
// of the n additions and the two divisions adds at most one, so the spread printed is at most
// x * sqrt((n + 2) * eps), and never a root of a number below 0. A figure that is not a
// number in one run stays not a number.
TEST_F(Engine, EqualRunsReportSpreadZero) {
    const double values[] = {0.1, 1.2, 25, 1.0 / 3, 0.7, 3.3};
    int below = 0;
    for (double x : values)
        for (int n : {3, 6, 7, 10}) {
            SCOPED_TRACE(testing::Message() << x << " in " << n << " runs");
            quietline(1, 5);
            line.nrrun = n;
            double s1 = 0, s2 = 0;
            for (int r = 1; r <= n; r++) {
                line.TH[r] = x;
                line.L1[r][1] = x;
                line.LS[r][1] = x;
                line.FM[r][0] = line.FM[r][1] = x;
                line.VM[r][0] = x;
                line.VM[r][1] = r == 2 ? std::nan("") : x;
                s1 += x;
                s2 += x * x;
            }
            below += s2 / n - (s1 / n) * (s1 / n) < 0;
            testing::internal::CaptureStdout();
            output();
            std::fflush(stdout);
            std::string out = testing::internal::GetCapturedStdout();
            char mean[32];
            std::snprintf(mean, sizeof mean, "%g", s1 / n);
            double most = x * std::sqrt((n + 2) * DBL_EPSILON);
            for (const char *head :
                 {"throughput         ", "mean content buffer 1   ", "stdv content buffer 1   ",
                  "fraction of time machine 0 produces at max rate is        ",
                  "fraction of time machine 1 produces at max rate is        ",
                  "mean duration of period machine 0 produces at max rate is "}) {
                SCOPED_TRACE(head);
                size_t at = out.find(std::string("\n") + head);
                ASSERT_NE(at, std::string::npos);
                std::string figure = out.substr(at + 1 + std::strlen(head));
                figure = figure.substr(0, figure.find('\n'));
                EXPECT_EQ(figure.substr(0, figure.find(' ')), mean);
                size_t stdev = figure.find("stdev ");
                ASSERT_NE(stdev, std::string::npos);
                double spread = std::strtod(figure.c_str() + stdev + 6, nullptr);
                EXPECT_GE(spread, 0) << figure;
                EXPECT_LE(spread, most) << figure;
            }
            int nans = 0;
            for (size_t at = out.find("nan"); at != std::string::npos; at = out.find("nan", at + 1))
                nans++;
            EXPECT_EQ(nans, 2) << out; // the mean period of machine 1 and its spread
            EXPECT_NE(out.find("period machine 1 produces at max rate is "), std::string::npos);
        }
    EXPECT_GT(below, 0); // the table holds sums that rounding puts below the squared mean
}

// One run whose buffer stays full and one in which it moves: the figure over the runs is the
// mean of a spread of 0 and the moving run's spread, not a figure poisoned by the still run.
TEST_F(Engine, AStillRunDoesNotPoisonTheMeanOverRuns) {
    quietline(1, 0.3);
    line.nrrun = 2;
    line.t = 777.7;
    line.area1[1] = 0.3 * line.t;
    line.area2[1] = 0.3 * 0.3 * line.t;
    ASSERT_LT(line.area2[1] / line.t - (line.area1[1] / line.t) * (line.area1[1] / line.t), 0);
    updatestat(1);
    EXPECT_EQ(line.LS[1][1], 0);
    line.t = 1000;
    line.area1[1] = 2000;
    line.area2[1] = 5000; // mean 2, mean square 5: spread 1
    updatestat(2);
    ASSERT_EQ(line.LS[2][1], 1);
    testing::internal::CaptureStdout();
    output();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nstdv content buffer 1   0.5  stdev 0.5\n"), std::string::npos) << out;
}

TEST_F(Engine, HistogramBinsIncludeTheirLowerEdge) {
    const struct {
        double K, b;
        int bin;
    } cases[] = {{100, 0, 0},    {100, 30, 30},   {100, 29.999999, 29},  {100, 99.5, 99},
                 {100, 100, 99}, {100, -1e-8, 0}, {100, 100 + 1e-8, 99}, {0, 0, 99},
                 {0, -1e-15, 0}, {50, 0.5, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.K << " " << c.b);
        quietline(1, c.K);
        line.b[1] = c.b;
        line.tsample = line.t;
        updatehisto();
        EXPECT_EQ(line.histo[1][c.bin], 1);
        EXPECT_EQ(line.nrsample, 1);
        EXPECT_EQ(line.tsample, 1000 / 1000.0 + 100);
    }
    quietline(1, 50);
    line.nrsample = 4;
    line.histo[1][0] = 3;
    line.histo[1][99] = 1;
    testing::internal::CaptureStdout();
    printhisto();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string head = "buffer 1 content distribution\n0, 0.75\n0.5, 0\n1, 0\n1.5, 0\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("\n49.5, 0.25\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 101);
}

// The report of a line run in a process that has run other lines, with the record zeroed in
// between (as the sweep's runners and the Python module do), is the report of its first run:
// the state outside the record (the generator, the logarithms taken ahead, the kept fits,
// the split's switch) carries nothing from one run into the next.
TEST_F(Engine, StateOutsideTheRecordCarriesNothingBetweenRuns) {
    // Every fit family: mixed Erlang, three-moment and balanced hyperexponential, fixed.
    const std::string a = "length 2\n"
                          "machine 0 uptimemean 100 uptimesd 30 uptimem3 1.2e6 downtimemean 10 "
                          "downtimesd 25 downtimem3 1e5 ratemax 1.2 q 1\n"
                          "machine 1 uptimemean 80 uptimesd 160 uptimem3 2e6 downtimemean 8 "
                          "downtimesd 0 downtimem3 512 ratemax 1 q 0.9\n"
                          "machine 2 uptimemean 120 uptimesd 120 uptimem3 1.0368e7 downtimemean 6 "
                          "downtimesd 3 downtimem3 400 ratemax 1.1 q 1\n"
                          "buffer 1 capacity 5 buffer 2 capacity 8 seed 3 runlength 2000 nrrun 3\n";
    auto report = [](const std::string &text, bool split) {
        resetstate();
        EXPECT_EQ(acceptstext(text), "");
        initialization();
        if (split)
            statesbegin();
        simulate();
        stateson = false;
        char *buf = nullptr;
        size_t size = 0;
        std::FILE *out = open_memstream(&buf, &size);
        output(out);
        printhisto(out);
        std::fclose(out);
        std::string s(buf, size);
        std::free(buf);
        return s;
    };
    // The figures of a report, after its echo of the parameters.
    auto figures = [](const std::string &r) { return r.substr(r.find("\nthroughput")); };
    const std::string first = report(a, false);
    // Other lines between: another seed and length with the state split on, and the same line
    // with one moment changed, whose own fit must be drawn from.
    std::string b = uniformline(5, 11, 3000, 2);
    std::string c = a;
    c.replace(c.find("uptimesd 30"), 11, "uptimesd 40");
    const std::string cfirst = report(c, false);
    EXPECT_NE(figures(cfirst), figures(first));
    for (int k = 0; k < 3; k++) {
        report(k == 0 ? b : k == 1 ? c : a, k == 0);
        EXPECT_EQ(report(a, false), first) << "after "
                                           << "bca"[k];
        EXPECT_EQ(report(c, false), cfirst);
    }
}
