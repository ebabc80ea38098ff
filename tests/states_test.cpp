// The state split: the state taken at every event on random lines, the run fractions against
// the report's figures and the flow through the line, the report and the random stream
// untouched by keeping the split, and the bottleneck on lines whose answer is known.

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "engine/advance.h"
#include "engine/driver.h"
#include "engine/init.h"
#include "report/states.h"
#include "report/stats.h"
#include "support/linetest.h"
#include "variates/rng.h"

namespace {

// A random valid line: 1..6 buffers, exponential, Erlang and hyperexponential times, output
// factors off 1 on half the lines, capacities from 0 to large.
std::string randomline(std::mt19937_64 &g) {
    std::uniform_real_distribution<double> u(0, 1);
    int N = 1 + static_cast<int>(g() % 6);
    bool yields = g() % 2 == 0;
    bool equalrates = g() % 3 == 0;
    std::ostringstream s;
    s.precision(17);
    s << "length " << N << "\n";
    for (int i = 0; i <= N; i++) {
        s << "machine " << i;
        for (const char *kind : {"uptime", "downtime"}) {
            double mean = (kind[0] == 'u' ? 20 : 2) * (0.5 + 4 * u(g));
            double cv2 = std::vector<double>{1, 0.2, 4}[g() % 3];
            double m3 = cv2 == 1 ? 6 * mean * mean * mean : 0;
            s << " " << kind << "mean " << mean << " " << kind << "sd " << mean * std::sqrt(cv2)
              << " " << kind << "m3 " << m3;
        }
        s << " ratemax " << (equalrates ? 1 : 0.5 + u(g)) << " q "
          << (yields ? 0.7 + 0.6 * u(g) : 1) << "\n";
    }
    for (int j = 1; j <= N; j++) {
        double K = std::vector<double>{0, 0.5, 5, 40}[g() % 4];
        s << "buffer " << j << " capacity " << K << "\n";
    }
    s << "seed " << g() % 100000 << " runlength 3000 nrrun 3\n";
    return s.str();
}

// "" when the part taken for every machine agrees with its state, else the first
// disagreement. A slowed machine has the buffer it names at that buffer's bound, within the
// engine's tolerance, and when both buffers are at their bounds it names the one whose rate it
// runs at.
std::string wrongpart() {
    for (int i = 0; i <= line.N; i++) {
        int p = machpart(i), s = line.stmach[i];
        bool atmax = line.v[i] >= line.vmax[i];
        bool emptyfront = i > 0 && line.b[i] <= leveltol(i);
        bool fullback = i < line.N && line.b[i + 1] >= line.K[i + 1] - leveltol(i + 1);
        bool atinflow = i > 0 && line.v[i] == line.q[i - 1] * line.v[i - 1];
        bool both = i > 0 && i < line.N && line.stbuf[i] == EMPTY && line.stbuf[i + 1] == FULL;
        bool ok;
        switch (p) {
        case MAXRATE:
            ok = s == UP && atmax;
            break;
        case SLOWEDBYEMPTY:
            ok = s == UP && !atmax && emptyfront && (!both || atinflow);
            break;
        case SLOWEDBYFULL:
            ok = s == UP && !atmax && fullback && (!both || !atinflow);
            break;
        case STARVEDPART:
            ok = s == STARVED;
            break;
        case BLOCKEDPART:
            ok = s == BLOCKED;
            break;
        default:
            ok = p == DOWNPART && s == DOWN;
        }
        if (!ok)
            return "machine " + std::to_string(i) + " taken as " + machpartname[p];
    }
    return "";
}

// Simulate line as the driver does with the split kept, checking the parts after every event;
// at every sample, an empty buffer must land in the first bin and a full one in the last.
std::string simulatechecked() {
    initialization();
    statesbegin();
    for (int run = 0; run <= line.nrrun; run++) {
        while (line.runlength > line.t) {
            IntSlots first{}, last{};
            for (int j = 1; j <= line.N; j++) {
                first[j] = line.histo[j][0];
                last[j] = line.histo[j][HISTO_BINS - 1];
            }
            int kind = handleevent();
            IntSlots parts{}; // a sample changes no state: these are the parts it finds
            for (int j = 1; j <= line.N; j++)
                parts[j] = bufpart(j);
            statesstep();
            std::string bad = wrongpart();
            if (!bad.empty())
                return "run " + std::to_string(run) + ", t " + std::to_string(line.t) + ": " + bad;
            for (int j = 1; kind == SAMPLE && j <= line.N; j++) {
                if (line.K[j] == 0) // a level a rounding error either side of 0 takes either bin
                    continue;
                int bin = parts[j] == EMPTYPART ? 0 : parts[j] == FULLPART ? HISTO_BINS - 1 : -1;
                int before = bin == 0 ? first[j] : last[j];
                if (bin >= 0 && line.histo[j][bin] != before + 1)
                    return "sample at t " + std::to_string(line.t) + ": buffer " +
                           std::to_string(j) + " is " + bufpartname[parts[j]] + " but not in bin " +
                           std::to_string(bin);
            }
        }
        statesrun(run);
        updatestat(run);
    }
    stateson = false;
    return "";
}

} // namespace

TEST_F(LineTest, StatesAgreeWithTheEngineAndTheReportOnRandomLines) {
    std::mt19937_64 g(20261225);
    for (int n = 0; n < 150; n++) {
        std::string text = randomline(g);
        resetstate();
        ASSERT_EQ(acceptstext(text), "") << text;
        ASSERT_EQ(simulatechecked(), "") << "line " << n << ":\n" << text;
        for (int r = 1; r <= line.nrrun; r++) {
            SCOPED_TRACE("line " + std::to_string(n) + ", run " + std::to_string(r) + ":\n" + text);
            for (int i = 0; i <= line.N; i++) {
                double sum = 0;
                for (int p = 0; p < MACHPARTS; p++)
                    sum += machfraction(r, i, p);
                EXPECT_NEAR(sum, 1, 1e-12) << "machine " << i;
                // The same intervals added in the same order as the report's time at max rate.
                EXPECT_EQ(machfraction(r, i, MAXRATE), line.FM[r][i]) << "machine " << i;
                // Output: at vmax while at max rate, between 0 and vmax while slowed.
                double qv = line.q[i] * line.vmax[i];
                double atmax = qv * machfraction(r, i, MAXRATE);
                double slowed =
                    qv * (machfraction(r, i, SLOWEDBYEMPTY) + machfraction(r, i, SLOWEDBYFULL));
                EXPECT_GE(machoutput(r, i), atmax * (1 - 1e-12)) << "machine " << i;
                EXPECT_LE(machoutput(r, i), (atmax + slowed) * (1 + 1e-12) + 1e-300)
                    << "machine " << i;
                // A starved machine has an empty buffer in front, a blocked one a full one
                // behind. (Not so by the buffers' states around a buffer of capacity 0, which is
                // empty and full at once.)
                bool zero = (i > 0 && line.K[i] == 0) || (i < line.N && line.K[i + 1] == 0);
                if (i > 0 && !zero) {
                    EXPECT_LE(machfraction(r, i, STARVEDPART) + machfraction(r, i, SLOWEDBYEMPTY),
                              buffraction(r, i, EMPTYPART) + 1e-12)
                        << "machine " << i;
                }
                if (i < line.N && !zero) {
                    EXPECT_LE(machfraction(r, i, BLOCKEDPART) + machfraction(r, i, SLOWEDBYFULL),
                              buffraction(r, i + 1, FULLPART) + 1e-12)
                        << "machine " << i;
                }
            }
            EXPECT_NEAR(machoutput(r, line.N), line.TH[r], 1e-12 * line.TH[r]);
            for (int j = 1; j <= line.N; j++) {
                double sum = 0;
                for (int p = 0; p < BUFPARTS; p++)
                    sum += buffraction(r, j, p);
                EXPECT_NEAR(sum, 1, 1e-12) << "buffer " << j;
                // Flow balance: what machine j-1 puts in and machine j takes out over a run
                // differ by the change of the level, at most the capacity.
                double in = machoutput(r, j - 1), out = machoutput(r, j) / line.q[j];
                EXPECT_LE(std::fabs(in - out) * line.runlength,
                          line.K[j] + 1e-9 * line.runlength * std::fmax(in, 1))
                    << "buffer " << j;
            }
        }
    }
}

// The whole record and the generator after a simulation, with the split kept or not.
struct Ending {
    std::vector<unsigned char> bytes;
    std::uint64_t rng;
};

static Ending simulated(const std::string &text, bool withstates) {
    resetstate();
    EXPECT_EQ(acceptstext(text), "");
    initialization();
    if (withstates)
        statesbegin();
    simulate();
    stateson = false;
    const auto *p = reinterpret_cast<const unsigned char *>(&line);
    return {std::vector<unsigned char>(p, p + sizeof line), rngstate()};
}

TEST_F(LineTest, KeepingTheSplitChangesNoBitOfTheRunAndNoDraw) {
    std::mt19937_64 g(7);
    for (int n = 0; n < 10; n++) {
        std::string text = randomline(g);
        Ending plain = simulated(text, false), kept = simulated(text, true);
        EXPECT_EQ(plain.rng, kept.rng) << text;
        EXPECT_TRUE(plain.bytes == kept.bytes) << text;
    }
}

// A line of identical exponential machines (up 100, down 10, rate 1, buffers 10) but for one
// change to machine k.
static std::string oneapart(int N, int k, const char *change, int nrrun = 10) {
    std::ostringstream s;
    s << "length " << N << "\n";
    for (int i = 0; i <= N; i++) {
        std::string m = i == k ? change
                               : "uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 "
                                 "downtimesd 10 downtimem3 6e3 ratemax 1";
        s << "machine " << i << " " << m << " q 1\n";
    }
    for (int j = 1; j <= N; j++)
        s << "buffer " << j << " capacity 10\n";
    s << "seed 3 runlength 20000 nrrun " << nrrun << "\n";
    return s.str();
}

static int bottleneckof(const std::string &text) {
    resetstate();
    EXPECT_EQ(acceptstext(text), "") << text;
    initialization();
    statesbegin();
    simulate();
    stateson = false;
    return bottleneck();
}

TEST_F(LineTest, BottleneckIsTheMachineThatIsClearlyWorse) {
    const char *slower = "uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 downtimesd 10 "
                         "downtimem3 6e3 ratemax 0.8";
    const char *lessup = "uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 30 downtimesd 30 "
                         "downtimem3 1.62e5 ratemax 1";
    const struct {
        int N, k;
        const char *change;
    } cases[] = {{3, 2, slower}, {3, 1, lessup}, {3, 0, slower}, {3, 3, lessup},
                 {1, 0, lessup}, {1, 1, slower}, {5, 4, slower}};
    for (const auto &c : cases) {
        std::string text = oneapart(c.N, c.k, c.change);
        EXPECT_EQ(bottleneckof(text), c.k) << text;
    }
}

// On a line of an even number of identical machines, blockage before the middle buffer and
// starvation after it have the same distribution (the line read backwards is the same line),
// so the middle arrow is not clear, but for the 5% of seeds on which an interval misses its
// mean. (With an odd number the arrows point to the middle machine, and rightly: improving it
// raises the throughput most.)
TEST_F(LineTest, BalancedLineHasNoSingleBottleneck) {
    for (int N : {1, 3})
        for (int seed : {1, 2, 3})
            EXPECT_EQ(bottleneckof(uniformline(N, seed, 20000, 10)), -1)
                << N + 1 << " machines, seed " << seed;
    // One run gives no interval, so no arrow can be clear.
    EXPECT_EQ(bottleneckof(oneapart(2, 1,
                                    "uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 "
                                    "downtimesd 10 downtimem3 6e3 ratemax 0.5",
                                    1)),
              -1);
}
