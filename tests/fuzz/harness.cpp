#include "harness.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/driver.h"
#include "engine/init.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "report/histo.h"
#include "report/report.h"
#include "report/stats.h"
#include "variates/rng.h"
#include "variates/variates.h"

static constexpr int MAXRUNS = 2;           // recorded runs simulated, after the warm-up
static constexpr double MACHEVENTS = 2000;  // expected machine events of the whole simulation
static constexpr double MAXPHASES = 1000;   // skipped: fits needing more phases or draws per draw
static constexpr long BUDGETPERSLOT = 20;   // events allowed per expected event and machine
static constexpr int STALLPERSLOT = 20;     // events at one instant allowed per slot and draw
static constexpr int DRAWS = 4;             // draws taken from each fit by the reader target
static constexpr long SAMPLESPERRUN = 1000; // histogram samples per run, one per runlength/1000

static LineState first; // the state the budgeted loop ended in, for the driver comparison
static Slots perdraw;   // per machine: draws taken for each one that is not zero

[[noreturn]] static void finding(const char *what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

// Zero the parameters of line, all that the reader writes and the check reads; cheaper than
// resetstate() for the whole record.
static void resetparameters() { std::memset(&line, 0, offsetof(LineState, t)); }

// Read data as a description into line, from memory.
static bool readdata(const std::uint8_t *data, std::size_t size, char *msg, int msglen) {
    return readmemory(reinterpret_cast<const char *>(data), size, msg, msglen);
}

// Whether msg is a message of at most msglen-1 characters, and not empty.
static bool wellformed(const char *msg, int msglen) {
    std::size_t n = strnlen(msg, msglen);
    return n > 0 && n < static_cast<std::size_t>(msglen);
}

// Phases per draw of the fit of (mean, sd): k for a mixed Erlang fit, else 1.
static double phases(double mean, double sd) {
    double cv2 = (sd / mean) * (sd / mean);
    return sd != 0 && cv2 <= 1 ? std::ceil(1 / cv2) : 1;
}

static bool slowfits() {
    for (int i = 0; i <= line.N; i++)
        if (phases(line.upmean[i], line.upsd[i]) > MAXPHASES ||
            phases(line.downmean[i], line.downsd[i]) > MAXPHASES)
            return true;
    return false;
}

// How fast the draws of a fit can come. Every draw that is not zero is, in distribution, at
// least as long as an exponential time of rate `rate` (the fastest phase; 1/mean for a fixed
// time), and `perdraw` draws are taken on average for each one that is not zero (more than
// one only for the limit fit, which draws zero with probability p1).
struct Pace {
    double rate, perdraw;
};

static Pace pace(double mean, double sd, double m3) {
    Fit f = fitmoments(mean, sd, m3);
    switch (f.kind) {
    case FIT_FIXED:
        return {1 / mean, 1};
    case FIT_ERLANG:
        return {f.mu, 1};
    case FIT_HYPERLIM:
        return {f.mu2, 1 / (1 - f.p1)};
    default:
        return {std::fmax(f.mu1, f.mu2), 1};
    }
}

// Draw a few times from the fit of (mean, sd, m3): each must be a number >= 0.
static void checkdraws(double mean, double sd, double m3) {
    Fit f = fitmoments(mean, sd, m3);
    for (int n = 0; n < DRAWS; n++) {
        double x = drawfit(f);
        if (std::isnan(x) || x < 0)
            finding("an accepted fit drew a negative time or NaN");
    }
}

int fuzzreader(const std::uint8_t *data, std::size_t size) {
    // A short message buffer first: the same verdict, the message cut to its length.
    char cut[64];
    int cutlen = 1 + static_cast<int>(size % 40);
    resetparameters();
    bool cutok = readdata(data, size, cut, cutlen);
    if (!cutok && strnlen(cut, cutlen) == static_cast<std::size_t>(cutlen))
        finding("refusal message overran a short buffer");
    int cutwarnings = inputwarnings();
    if (cutok)
        cutok = checkline(cut, cutlen);

    char msg[INPUT_MSGLEN];
    resetparameters();
    bool ok = readdata(data, size, msg, sizeof msg);
    if (!ok && !wellformed(msg, sizeof msg))
        finding("reader refused without a well-formed message");
    if (inputwarnings() != cutwarnings)
        finding("a shorter message buffer changed the warnings");
    for (int k = 0; k < inputwarnings() && k < INPUT_MAXWARNINGS; k++)
        if (!wellformed(inputwarning(k), INPUT_MSGLEN))
            finding("reader kept a warning without a well-formed message");
    if (ok &&
        (line.N < 1 || line.N > MAX_MACHINES - 1 || line.nrrun < 1 || line.nrrun > MAX_RUNS - 1))
        finding("reader accepted a count outside the tables");
    if (ok) {
        ok = checkline(msg, sizeof msg);
        if (!ok && !wellformed(msg, sizeof msg))
            finding("check refused without a well-formed message");
    }
    if (ok != cutok)
        finding("a shorter message buffer changed the verdict");
    if (!ok && std::strncmp(msg, cut, cutlen - 1) != 0)
        finding("a shorter message buffer changed the message");
    if (!ok || slowfits())
        return 0;

    seedrng(line.seed);
    for (int i = 0; i <= line.N; i++) {
        checkdraws(line.upmean[i], line.upsd[i], line.upm3[i]);
        checkdraws(line.downmean[i], line.downsd[i], line.downm3[i]);
    }
    return 0;
}

// Read, check and cut data for simulation. False when it is refused or too slow to simulate.
static bool prepare(const std::uint8_t *data, std::size_t size) {
    char msg[INPUT_MSGLEN];
    resetstate();
    if (!readdata(data, size, msg, sizeof msg) || !checkline(msg, sizeof msg) || slowfits())
        return false;
    if (line.nrrun > MAXRUNS)
        line.nrrun = MAXRUNS;
    // Machine i's events, up and down alike, come no faster than a Poisson stream of rate
    // rate[i] over the draws that are not zero, each of those with perdraw[i] draws in all: so
    // a simulated time T brings at most sum_i perdraw[i] * (1 + T * rate[i]) expected events.
    double load = 0;
    for (int i = 0; i <= line.N; i++) {
        Pace up = pace(line.upmean[i], line.upsd[i], line.upm3[i]);
        Pace down = pace(line.downmean[i], line.downsd[i], line.downm3[i]);
        perdraw[i] = std::fmax(up.perdraw, down.perdraw);
        if (perdraw[i] > MAXPHASES)
            return false;
        load += perdraw[i] * std::fmax(up.rate, down.rate);
    }
    double runlength = MACHEVENTS / load / (line.nrrun + 1);
    if (runlength < line.runlength)
        line.runlength = runlength;
    return checkline(msg, sizeof msg);
}

// The loop of simulate(), with an event budget and a check that the clock moves on.
static void budgetedsimulate() {
    double zeros = 0; // perdraw summed: the expected events beyond those that time brings
    double most = 1;  // the largest perdraw: the longest expected run of events at one instant
    for (int i = 0; i <= line.N; i++) {
        zeros += perdraw[i];
        most = std::fmax(most, perdraw[i]);
    }
    long events = 0;
    long budget = BUDGETPERSLOT * (line.N + 1) *
                  (static_cast<long>(MACHEVENTS + zeros) + SAMPLESPERRUN * (line.nrrun + 1));
    long stalled = 0;
    long maxstalled = STALLPERSLOT * (2 * line.N + 2) * static_cast<long>(most);
    for (int run = 0; run <= line.nrrun; run++) {
        while (line.runlength > line.t) {
            if (++events > budget)
                finding("event budget exceeded");
            handleevent();
            stalled = line.t == line.tprev ? stalled + 1 : 0;
            if (stalled > maxstalled)
                finding("the clock stopped advancing");
        }
        updatestat(run);
    }
}

int fuzzsimulation(const std::uint8_t *data, std::size_t size) {
    if (!prepare(data, size))
        return 0;
    initialization();
    budgetedsimulate();
    std::memcpy(&first, &line, sizeof line);

    // The program's own driver, from the same start, must end in the same state.
    prepare(data, size);
    initialization();
    simulate();
    if (std::memcmp(&first, &line, sizeof line) != 0)
        finding("simulate() and the budgeted loop ended in different states");
    output();
    printhisto();
    return 0;
}
