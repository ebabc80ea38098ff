// Many random valid lines, simulated event by event with every invariant of the state checked
// after every event, and the flow through every buffer conserved over every run.

#include <cmath>
#include <random>
#include <sstream>

#include "engine/driver.h"
#include "engine/init.h"
#include "report/stats.h"
#include "support/linetest.h"

// Moments of one random time: every fit family, the deterministic time included.
static std::string randommoments(std::mt19937_64 &g, const char *kind) {
    std::uniform_real_distribution<double> u(0, 1);
    double mean = std::exp(std::log(0.5) + u(g) * std::log(400.0)); // 0.5 .. 200
    double cv2, m3 = 0;
    switch (g() % 6) {
    case 0: // exponential
        cv2 = 1;
        m3 = 6 * mean * mean * mean;
        break;
    case 1: // mixed Erlang, up to 50 phases
        cv2 = 0.02 + 0.98 * u(g);
        break;
    case 2: // hyperexponential on two moments
        cv2 = 1.1 + 8 * u(g);
        break;
    case 3: { // hyperexponential on three moments
        cv2 = 1.1 + 8 * u(g);
        double m2 = (cv2 + 1) * mean * mean;
        m3 = 1.5 * m2 * m2 / mean * (1 + u(g));
        break;
    }
    case 4: // fixed
        cv2 = 0;
        break;
    default: // a rough, mostly Erlang mix of the above
        cv2 = 0.25;
        break;
    }
    std::ostringstream s;
    s.precision(17);
    s << kind << "mean " << mean << " " << kind << "sd " << mean * std::sqrt(cv2) << " " << kind
      << "m3 " << m3 << " ";
    return s.str();
}

static std::string randomline(std::mt19937_64 &g) {
    std::uniform_real_distribution<double> u(0, 1);
    int N = 1 + static_cast<int>(g() % 20);
    bool equalrates = g() % 3 == 0;
    bool yields = g() % 2 == 0;
    std::ostringstream s;
    s.precision(17);
    s << "length " << N << "\n";
    for (int i = 0; i <= N; i++) {
        double vmax = equalrates ? 1 : 0.5 + 1.5 * u(g);
        double q = yields ? 0.6 + 0.8 * u(g) : 1;
        if (yields && g() % 4 == 0)
            q = 1;
        s << "machine " << i << " " << randommoments(g, "uptime") << randommoments(g, "downtime")
          << "ratemax " << vmax << " q " << q << "\n";
    }
    for (int j = 1; j <= N; j++) {
        double K;
        switch (g() % 5) {
        case 0:
            K = 0;
            break;
        case 1:
            K = 1e-9 * u(g);
            break;
        case 2:
            K = u(g);
            break;
        default:
            K = 1 + 100 * u(g);
        }
        s << "buffer " << j << " capacity " << K << "\n";
    }
    s << "seed " << static_cast<int>(g() % 100000) << " runlength " << 2000 << " nrrun " << 2
      << "\n";
    return s.str();
}

// Simulate line as the driver does, checking the state after every event. Returns "" or the
// first broken invariant with the event that broke it.
static std::string simulatechecked(long *events) {
    initialization();
    std::string bad = brokeninvariant();
    if (!bad.empty())
        return "initial state: " + bad;
    for (int run = 0; run <= line.nrrun; run++) {
        Slots start = line.b, in{}, out{};
        while (line.runlength > line.t) {
            const Slots v = line.v; // the speeds that hold until the event
            handleevent();
            double dt = line.t - line.tprev;
            for (int j = 1; j <= line.N; j++) {
                in[j] += dt * (line.q[j - 1] * v[j - 1]);
                out[j] += dt * v[j];
            }
            ++*events;
            bad = brokeninvariant();
            if (!bad.empty())
                return "run " + std::to_string(run) + ", t " + std::to_string(line.t) + ": " + bad;
        }
        for (int j = 1; j <= line.N; j++) {
            double change = line.b[j] - start[j];
            double flow = in[j] - out[j];
            double tol = 1e-9 * std::fmax(1, std::fmax(in[j], out[j]));
            if (std::fabs(change - flow) > tol)
                return "run " + std::to_string(run) + ": flow through buffer " + std::to_string(j) +
                       " not conserved";
        }
        updatestat(run);
    }
    return "";
}

TEST(Invariants, HoldAfterEveryEventOnRandomLines) {
    std::mt19937_64 g(20261222);
    long events = 0;
    for (int n = 0; n < 300; n++) {
        std::string text = randomline(g);
        resetstate();
        ASSERT_EQ(acceptstext(text), "") << text;
        std::string bad = simulatechecked(&events);
        ASSERT_EQ(bad, "") << "line " << n << ":\n" << text;
        for (int j = 1; j <= line.N; j++) {
            long total = 0;
            for (int bin = 0; bin < HISTO_BINS; bin++)
                total += line.histo[j][bin];
            ASSERT_EQ(total, line.nrsample);
        }
    }
    EXPECT_GT(events, 100000); // the lines exercise the engine, not just its start
}
