#include "model/check.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/input.h"
#include "model/linestate.h"
#include "variates/variates.h"

static constexpr double MAXTOTALTIME = NEVER / 10;   // idle entries stay far above real times
static constexpr double MINCV2 = 1.0 / 2147483647.0; // the phase count k must fit 32 bits
static constexpr int SLOWPHASES = 10000;             // phases per draw worth a warning
static constexpr double MINSPEED = 1e-100;           // speeds, and so levels and their squares over
static constexpr double MAXSPEED = 1e100; // the whole run, stay far from under- and overflow
static constexpr double COARSEST = 1e-3;  // the most a clock step may move a level, per
                                          // capacity (or per LEVELTOL for smaller ones)
static constexpr double MAXEVENTS = 1e12; // events no simulation could get through
static constexpr double MAXDRAWS = 1e13;  // phase draws (uniform numbers) no simulation could
                                          // get through: about the time of MAXEVENTS events
// The rough cost of the work, for the warning's time: one event (a machine event with the
// buffer events and samples between) and one phase draw (a uniform number, its logarithm and
// the sum), measured on an AMD EPYC Zen 5 with the sample line and fits of 1,000 and 10,000
// phases. Only the order of magnitude matters.
static constexpr double EVENTSECONDS = 4e-8;
static constexpr double DRAWSECONDS = 5e-9;
static constexpr double LONGSECONDS = 30; // estimated work worth a warning

bool refuse(char *msg, int msglen, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, msglen, fmt, ap);
    va_end(ap);
    return false;
}

static bool positive(double x) { return std::isfinite(x) && x > 0; }

// Whether a fit draws finite, non-negative times with probabilities in 0..1.
static bool usablefit(const Fit &f) {
    auto rate = [](double mu) { return std::isfinite(mu) && mu > 0; };
    auto prob = [](double p) { return p >= 0 && p <= 1; };
    switch (f.kind) {
    case FIT_FIXED:
        return true;
    case FIT_ERLANG:
        return rate(f.mu) && f.p <= 1 && !std::isnan(f.p);
    case FIT_HYPERLIM:
        return rate(f.mu2) && prob(f.p1);
    default:
        return rate(f.mu1) && rate(f.mu2) && prob(f.p1);
    }
}

// The mean of min(X, T) for a time X drawn from f: how far one draw can move the clock within
// a run of length T. Mixed Erlang and fixed times lie close to their mean; a hyperexponential
// may put nearly all its weight on a phase too short to count.
static double truncmean(double mean, double sd, double m3, double T) {
    if (sd == 0 || (sd / mean) * (sd / mean) <= 1)
        return std::fmin(mean, T); // no search for k: this fit needs none of its parameters
    Fit f = fitmoments(mean, sd, m3);
    auto phase = [T](double mu) { return -std::expm1(-mu * T) / mu; };
    switch (f.kind) {
    case FIT_HYPER3:
    case FIT_HYPERBAL:
        return f.p1 * phase(f.mu1) + (1 - f.p1) * phase(f.mu2);
    case FIT_HYPERLIM:
        return (1 - f.p1) * phase(f.mu2);
    default:
        return std::fmin(f.mean, T);
    }
}

// Why the fit of (mean, sd, m3) is unusable, for the refusal's message.
static void fitproblem(double mean, double sd, double m3, char *why, int whylen) {
    Fit f = fitmoments(mean, sd, m3);
    double m2 = sd * sd + mean * mean;
    if (f.kind == FIT_ERLANG || (sd != 0 && (sd / mean) * (sd / mean) <= 1))
        refuse(why, whylen, "its phase rate, about k/mean = %g, is not finite",
               (std::ceil(1 / ((sd / mean) * (sd / mean))) + 1) / mean);
    else if (f.kind == FIT_HYPER3)
        refuse(why, whylen, "mean*m3 is %s 1.5*m2^2 = %.17g, the three-moment fit's limit",
               std::fabs(mean * m3 - 1.5 * (m2 * m2)) <= 1e-9 * (1.5 * (m2 * m2))
                   ? "within rounding of"
                   : "too close to",
               1.5 * (m2 * m2));
    else if (!std::isfinite(m2 * m2) || !std::isfinite(mean * m3))
        refuse(why, whylen, "the moments overflow in the fit (m2 = sd^2 + mean^2 = %g)", m2);
    else
        refuse(why, whylen, "its phase rates %g and %g or its probability %g are out of range",
               f.mu1, f.mu2, f.p1);
}

// How far a failure of machine i and its repair move the clock on average within a run.
static double cycle(int i) {
    double T = line.runlength;
    return truncmean(line.upmean[i], line.upsd[i], line.upm3[i], T) +
           truncmean(line.downmean[i], line.downsd[i], line.downm3[i], T);
}

// About how many events machine i's failures and repairs make over all runs.
static double machineevents(int i) { return 2 * (line.nrrun + 1) * line.runlength / cycle(i); }

// Uniform numbers one draw of the fit of (mean, sd) takes: k + 1 at most for a mixed Erlang
// fit, 2 for a hyperexponential one, none for a fixed time.
static double drawsper(double mean, double sd) {
    double cv2 = (sd / mean) * (sd / mean);
    if (sd == 0)
        return 0;
    if (cv2 > 1)
        return 2;
    return std::fmax(2, std::ceil(1 / cv2)) + 1;
}

// About how many uniform numbers machine i's up and down times take over all runs: one up and
// one down time per failure.
static double machinedraws(int i) {
    return machineevents(i) / 2 *
           (drawsper(line.upmean[i], line.upsd[i]) + drawsper(line.downmean[i], line.downsd[i]));
}

// The rough time the whole simulation takes, in seconds.
static double work() {
    double events = 0, draws = 0;
    for (int i = 0; i <= line.N; i++) {
        events += machineevents(i);
        draws += machinedraws(i);
    }
    return events * EVENTSECONDS + draws * DRAWSECONDS;
}

double roughseconds() { return work(); }

// "40 seconds", "3 hours": a rough time for messages.
static void roughtime(double seconds, char *text, int textlen) {
    static const struct {
        double unit;
        const char *name;
    } units[] = {{86400, "days"}, {3600, "hours"}, {60, "minutes"}, {1, "seconds"}};
    for (const auto &u : units)
        if (seconds >= 2 * u.unit || u.unit == 1) {
            std::snprintf(text, textlen, seconds / u.unit < 10 ? "%.1f %s" : "%.0f %s",
                          seconds / u.unit, u.name);
            return;
        }
}

// Check one machine's (mean, sd, m3) of its up (what = "uptime") or down time.
static bool checkmoments(int i, const char *what, double mean, double sd, double m3, char *msg,
                         int msglen) {
    if (!std::isfinite(mean) || !(mean > 0))
        return refuse(msg, msglen, "machine %d: %smean: %g is not a finite number > 0", i, what,
                      mean);
    if (!std::isfinite(sd))
        return refuse(msg, msglen, "machine %d: %ssd: %g is not a finite number", i, what, sd);
    if (!std::isfinite(m3))
        return refuse(msg, msglen, "machine %d: %sm3: %g is not a finite number", i, what, m3);
    double cv2 = (sd / mean) * (sd / mean);
    if (sd != 0 && cv2 < MINCV2)
        return refuse(msg, msglen,
                      "machine %d: %ssd: squared coefficient of variation %g is below "
                      "1/(2^31-1)",
                      i, what, cv2);
    // A mixed Erlang fit is usable whenever its rate, about k/mean, is finite; its search for
    // k can take long, so it is not run here.
    if (sd != 0 && cv2 <= 1 ? !positive((std::ceil(1 / cv2) + 1) / mean)
                            : !usablefit(fitmoments(mean, sd, m3))) {
        char why[INPUT_MSGLEN / 2];
        fitproblem(mean, sd, m3, why, sizeof why);
        return refuse(msg, msglen,
                      "machine %d: %s: mean %g, sd %g and m3 %g admit no usable fit: %s", i, what,
                      mean, sd, m3, why);
    }
    return true;
}

// A machine held back by an empty or full buffer runs at its neighbour's rate carried through
// the output factors between them: vmax[k] times q[k]..q[i-1] for a feeder k < i, vmax[k]
// divided by q[i]..q[k-1] for a drawer k > i. Every such speed must stay a normal number far
// from overflow, or a speed would round to 0 (a machine stopped while it should run) or a
// level's square overflow. Products are formed in long double, whose range takes any of them.
static bool checkspeeds(char *msg, int msglen) {
    for (int i = 0; i <= line.N; i++) {
        if (line.vmax[i] < MINSPEED || line.vmax[i] > MAXSPEED)
            return refuse(msg, msglen, "machine %d: ratemax: %g is outside %g..%g", i, line.vmax[i],
                          MINSPEED, MAXSPEED);
        long double held = line.vmax[i];
        for (int k = i + 1; k <= line.N; k++) {
            held *= line.q[k - 1];
            if (held < MINSPEED || held > MAXSPEED)
                return refuse(msg, msglen,
                              "machine %d: held to the flow of machine %d it would run at %Lg, "
                              "outside %g..%g",
                              k, i, held, MINSPEED, MAXSPEED);
        }
        held = line.vmax[i];
        for (int k = i - 1; k >= 0; k--) {
            held /= line.q[k];
            if (held < MINSPEED || held > MAXSPEED)
                return refuse(msg, msglen,
                              "machine %d: held to the draw of machine %d it would run at %Lg, "
                              "outside %g..%g",
                              k, i, held, MINSPEED, MAXSPEED);
        }
    }
    return true;
}

// checkline() with run, checkmodel() without the checks of the run settings.
static bool checkall(bool run, char *msg, int msglen) {
    for (int i = 0; i <= line.N; i++)
        if (!machinenamed(i))
            return refuse(msg, msglen, "machine %d: no block names this machine", i);
    for (int j = 1; j <= line.N; j++)
        if (!buffernamed(j))
            return refuse(msg, msglen, "buffer %d: no block names this buffer", j);

    if (run && !positive(line.runlength))
        return refuse(msg, msglen, "runlength: %g is not a finite number > 0", line.runlength);
    if (run && !(line.runlength / 1000 > 0))
        return refuse(msg, msglen, "runlength: %g leaves no time between samples", line.runlength);
    double total = (line.nrrun + 1) * line.runlength;
    if (run && total > MAXTOTALTIME)
        return refuse(msg, msglen,
                      "runlength: the total simulated time (nrrun+1)*runlength = %g is above %g",
                      total, MAXTOTALTIME);

    for (int i = 0; i <= line.N; i++) {
        if (!positive(line.vmax[i]))
            return refuse(msg, msglen, "machine %d: ratemax: %g is not a finite number > 0", i,
                          line.vmax[i]);
        if (!positive(line.q[i]))
            return refuse(msg, msglen, "machine %d: q: %g is not a finite number > 0", i,
                          line.q[i]);
    }
    if (!checkspeeds(msg, msglen))
        return false;
    for (int j = 1; j <= line.N; j++)
        if (!std::isfinite(line.K[j]) || !(line.K[j] >= 0))
            return refuse(msg, msglen, "buffer %d: capacity: %g is not a finite number >= 0", j,
                          line.K[j]);

    // Event times are accurate to a unit in the last place of the clock, which runs up to about
    // the run length; the levels at those times are as accurate as that unit times the rate.
    // A buffer that its fastest neighbour fills or drains by a visible part of its capacity
    // within one such unit cannot be simulated: its levels would be rounding. A capacity of 0
    // is exact: such a buffer only ever settles, its level a rounding error from 0.
    double tick = std::nextafter(line.runlength, INFINITY) - line.runlength;
    for (int j = 1; j <= line.N; j++) {
        double fastest = std::fmax(line.q[j - 1] * line.vmax[j - 1], line.vmax[j]);
        if (run && line.K[j] > 0 && fastest * tick > COARSEST * std::fmax(line.K[j], LEVELTOL))
            return refuse(msg, msglen,
                          "buffer %d: its level moves up to %g per time unit, %g per step of "
                          "the clock near the run length: too coarse for a capacity of %g",
                          j, fastest, fastest * tick, line.K[j]);
    }

    for (int i = 0; i <= line.N; i++) {
        if (!checkmoments(i, "uptime", line.upmean[i], line.upsd[i], line.upm3[i], msg, msglen))
            return false;
        if (!checkmoments(i, "downtime", line.downmean[i], line.downsd[i], line.downm3[i], msg,
                          msglen))
            return false;
        // A machine whose failures and repairs come too often, or nearly all take a few units
        // in the last place of the clock, would need more events than any run gets through:
        // the program would never end.
        if (run && machineevents(i) > MAXEVENTS)
            return refuse(msg, msglen,
                          "machine %d: a failure and its repair take %g on average within a run: "
                          "about %g events, more than %g",
                          i, cycle(i), machineevents(i), MAXEVENTS);
    }
    // Fits of many phases draw a uniform number per phase: a line of few events may still
    // need more draws than any run gets through.
    double draws = 0;
    for (int i = 0; run && i <= line.N; i++)
        draws += machinedraws(i);
    if (draws > MAXDRAWS) {
        char rough[40];
        roughtime(work(), rough, sizeof rough);
        return refuse(msg, msglen,
                      "the fits need about %.2g phase draws over all runs, more than %g (roughly "
                      "%s of work)",
                      draws, MAXDRAWS, rough);
    }
    return true;
}

bool checkline(char *msg, int msglen) { return checkall(true, msg, msglen); }

bool checkmodel(char *msg, int msglen) { return checkall(false, msg, msglen); }

// Phases per draw of a mixed Erlang fit, without its search; 0 for other fits.
static double phases(double mean, double sd) {
    double cv2 = (sd / mean) * (sd / mean);
    if (sd == 0 || cv2 > 1)
        return 0;
    return std::ceil(1 / cv2);
}

int slowwarnings(char *msg, int msglen) {
    int n = 0, used = 0;
    auto add = [&](const char *text) {
        int len = static_cast<int>(std::strlen(text));
        if (used + len < msglen) {
            std::memcpy(msg + used, text, static_cast<size_t>(len) + 1);
            used += len;
        }
        n++;
    };
    if (msglen > 0)
        msg[0] = '\0';
    char text[INPUT_MSGLEN];
    double events = 0, draws = 0;
    for (int i = 0; i <= line.N; i++) {
        events += machineevents(i);
        draws += machinedraws(i);
    }
    double seconds = work();
    if (seconds > LONGSECONDS) {
        char rough[40];
        roughtime(seconds, rough, sizeof rough);
        std::snprintf(text, sizeof text,
                      "warning: about %.2g events and %.2g phase draws to simulate, roughly %s "
                      "of work; the simulation will take long\n",
                      events, draws, rough);
        add(text);
    }
    for (int i = 0; i <= line.N; i++) {
        double k = std::fmax(phases(line.upmean[i], line.upsd[i]),
                             phases(line.downmean[i], line.downsd[i]));
        if (k > SLOWPHASES) {
            std::snprintf(text, sizeof text,
                          "warning: machine %d: a fit needs about %.0f phases per draw; the "
                          "simulation will be slow\n",
                          i, k);
            add(text);
        }
    }
    return n;
}

void warnslowfits(std::FILE *err) {
    char msg[SLOWWARNINGLEN];
    slowwarnings(msg, sizeof msg);
    for (const char *at = msg; *at != '\0';) {
        const char *end = std::strchr(at, '\n');
        std::fprintf(err, "fluidline: %.*s\n", static_cast<int>(end - at), at);
        at = end + 1;
    }
}

void checkinput() {
    char msg[INPUT_MSGLEN];
    if (!checkline(msg, sizeof msg)) {
        std::fprintf(stderr, "fluidline: input: %s\n", msg);
        std::exit(2);
    }
    warnslowfits();
}
