#include "report/states.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "report/tdist.h"

const char *const machpartname[MACHPARTS] = {"maxrate", "slowedbyempty", "slowedbyfull",
                                             "starved", "blocked",       "down"};
const char *const bufpartname[BUFPARTS] = {"empty", "partial", "full"};

bool stateson;

using MachParts = std::array<double, MACHPARTS>;
using BufParts = std::array<double, BUFPARTS>;

// The split's own record, beside line: the states taken at the latest event, the current run's
// time in each, and the fractions of every recorded run (rows 1..nrrun).
struct StatesRecord {
    IntSlots mpart;                            // per machine: part since the last event
    IntSlots bpart;                            // per buffer: part since the last event
    Slots speed;                               // per machine: speed since the last event
    std::array<MachParts, MAX_MACHINES> mtime; // per machine: time in each part this run
    std::array<BufParts, MAX_MACHINES> btime;  // per buffer: time in each part this run
    Slots work;                                // per machine: integral of the speed
    std::array<std::array<MachParts, MAX_MACHINES>, MAX_RUNS> MF; // [run][machine][part]
    std::array<std::array<BufParts, MAX_MACHINES>, MAX_RUNS> BF;  // [run][buffer][part]
    RunTable OUT; // [run][machine]: q times mean speed
};

static StatesRecord st;

// Whether buffer j stands at a bound, level 0 (empty) or K (full) within LEVELTOL relative to
// the capacity, with a net rate that would not move it off by more than that in a whole run.
// Rounding leaves such buffers PARTIAL, a hair from the bound with net rates like 1e-16,
// beside machines held to a neighbour's rate; the initial state leaves one at level 0 with
// net rate 0 whose machine starts at its inflow. They hold their machines as EMPTY and FULL
// ones do. (The engine's own tolerance, which grows with rate times run length, would take a
// buffer left at a low level by two stopped machines for an empty one.)
static bool standsat(int j, double bound) {
    double tol = LEVELTOL * std::fmax(1.0, line.K[j]);
    return line.stbuf[j] == PARTIAL && std::fabs(line.b[j] - bound) <= tol &&
           std::fabs(line.vnet[j]) * line.runlength <= tol;
}

// Whether buffer j holds its downstream machine to the inflow (is empty), or its upstream
// machine to the outflow (is full).
static bool heldempty(int j) { return line.stbuf[j] == EMPTY || standsat(j, 0); }
static bool heldfull(int j) { return line.stbuf[j] == FULL || standsat(j, line.K[j]); }

int machpart(int i) {
    switch (line.stmach[i]) {
    case DOWN:
        return DOWNPART;
    case STARVED:
        return STARVEDPART;
    case BLOCKED:
        return BLOCKEDPART;
    default:
        break;
    }
    if (line.v[i] >= line.vmax[i])
        return MAXRATE;
    bool front = i > 0 && heldempty(i);
    bool back = i < line.N && heldfull(i + 1);
    if (front != back)
        return front ? SLOWEDBYEMPTY : SLOWEDBYFULL;
    if (front) // held both ways: named by the rate it runs at
        return line.v[i] == line.q[i - 1] * line.v[i - 1] ? SLOWEDBYEMPTY : SLOWEDBYFULL;
    // Held by neither, for the instant between a neighbour's change and a buffer event at the
    // same time: named by the buffer at its bound.
    return i > 0 && (line.b[i] <= 0 || i == line.N) ? SLOWEDBYEMPTY : SLOWEDBYFULL;
}

int bufpart(int j) {
    if (heldempty(j))
        return EMPTYPART;
    return heldfull(j) ? FULLPART : PARTIALPART;
}

static void takeparts() {
    for (int i = 0; i <= line.N; i++) {
        st.mpart[i] = machpart(i);
        st.speed[i] = line.v[i];
    }
    for (int j = 1; j <= line.N; j++)
        st.bpart[j] = bufpart(j);
}

static void clearrun() {
    for (int i = 0; i <= line.N; i++) {
        st.mtime[i].fill(0);
        st.work[i] = 0;
    }
    for (int j = 1; j <= line.N; j++)
        st.btime[j].fill(0);
}

void statesbegin() {
    stateson = true;
    clearrun();
    takeparts();
}

void statesstep() {
    double dt = line.t - line.tprev;
    for (int i = 0; i <= line.N; i++) {
        st.mtime[i][st.mpart[i]] += dt;
        st.work[i] += dt * st.speed[i];
    }
    for (int j = 1; j <= line.N; j++)
        st.btime[j][st.bpart[j]] += dt;
    takeparts();
}

void statesrun(int run) {
    if (run > 0) {
        for (int i = 0; i <= line.N; i++) {
            for (int p = 0; p < MACHPARTS; p++)
                st.MF[run][i][p] = st.mtime[i][p] / line.t;
            st.OUT[run][i] = line.q[i] * (st.work[i] / line.t);
        }
        for (int j = 1; j <= line.N; j++)
            for (int p = 0; p < BUFPARTS; p++)
                st.BF[run][j][p] = st.btime[j][p] / line.t;
    }
    clearrun();
}

double machfraction(int run, int i, int p) { return st.MF[run][i][p]; }
double buffraction(int run, int j, int p) { return st.BF[run][j][p]; }
double machoutput(int run, int i) { return st.OUT[run][i]; }

// t(0.975, n-1), remembered for the latest n: every figure of a split needs it, and computing it
// took a quarter of a short run's time with the split.
static double t975(int n) {
    static int known = 0;
    static double t;
    if (n != known) {
        t = tquantile(0.975, n - 1);
        known = n;
    }
    return t;
}

// Mean, spread and interval of x(1..nrrun); the spread from the deviations about the mean, so
// that equal values give 0, not the root of a rounding error below 0.
template <class PerRun> static StatFigure overruns(PerRun x) {
    int n = line.nrrun;
    double s = 0;
    for (int r = 1; r <= n; r++)
        s += x(r);
    double mean = s / n, ss = 0;
    for (int r = 1; r <= n; r++)
        ss += (x(r) - mean) * (x(r) - mean);
    double stdev = std::sqrt(ss / n);
    double ci = n > 1 ? t975(n) * stdev / std::sqrt(static_cast<double>(n - 1)) : NAN;
    return {mean, stdev, ci};
}

static double blockage(int r, int i) {
    return st.MF[r][i][BLOCKEDPART] + st.MF[r][i][SLOWEDBYFULL];
}
static double starvation(int r, int i) {
    return st.MF[r][i][STARVEDPART] + st.MF[r][i][SLOWEDBYEMPTY];
}

Arrow bufarrow(int j) {
    Arrow a;
    a.blockage = overruns([j](int r) { return blockage(r, j - 1); });
    a.starvation = overruns([j](int r) { return starvation(r, j); });
    a.difference = overruns([j](int r) { return blockage(r, j - 1) - starvation(r, j); });
    const StatFigure &d = a.difference;
    a.points = d.mean - d.ci95 > 0 ? 1 : d.mean + d.ci95 < 0 ? -1 : 0;
    return a;
}

// Whether the arrows next to machine i point to it (all arrows known clear).
static bool pointedto(int i, const int *points) {
    return (i == 0 || points[i] == 1) && (i == line.N || points[i + 1] == -1);
}

int bottleneck() {
    int points[MAX_MACHINES];
    for (int j = 1; j <= line.N; j++) {
        points[j] = bufarrow(j).points;
        if (points[j] == 0)
            return -1;
    }
    int found = -1;
    for (int i = 0; i <= line.N; i++) {
        if (!pointedto(i, points))
            continue;
        if (found >= 0)
            return -1;
        found = i;
    }
    return found;
}

// JSON output. Numbers in shortest round-trip form would need more than printf; %.17g reads
// back exactly. Not-a-number and infinite values are written null.
static void number(std::FILE *f, double x) {
    if (std::isfinite(x))
        std::fprintf(f, "%.17g", x);
    else
        std::fputs("null", f);
}

static void figure(std::FILE *f, const char *name, const StatFigure &s) {
    std::fprintf(f, "\"%s\": {\"mean\": ", name);
    number(f, s.mean);
    std::fputs(", \"stdev\": ", f);
    number(f, s.stdev);
    std::fputs(", \"ci95\": ", f);
    number(f, s.ci95);
    std::fputs("}", f);
}

static const char *direction(int points) {
    return points > 0 ? "downstream" : points < 0 ? "upstream" : "unclear";
}

// Why bottleneck() found no machine: the first unclear arrow, or the machines pointed to.
static const char *whynone() {
    static char why[64 + 4 * MAX_MACHINES];
    if (line.nrrun < 2)
        return "one run gives no intervals";
    for (int j = 1; j <= line.N; j++)
        if (bufarrow(j).points == 0) {
            std::snprintf(why, sizeof why, "the arrow at buffer %d is unclear", j);
            return why;
        }
    int points[MAX_MACHINES];
    for (int j = 1; j <= line.N; j++)
        points[j] = bufarrow(j).points;
    int n = std::snprintf(why, sizeof why, "the arrows point to machines");
    const char *sep = " ";
    for (int i = 0; i <= line.N; i++)
        if (pointedto(i, points)) {
            n += std::snprintf(why + n, sizeof why - n, "%s%d", sep, i);
            sep = ", ";
        }
    return why;
}

bool writestates(std::FILE *f) {
    std::fprintf(f, "{\"format\": \"fluidline-states\", \"version\": 1, \"nrrun\": %d,\n",
                 line.nrrun);
    std::fputs(" \"machines\": [\n", f);
    for (int i = 0; i <= line.N; i++) {
        std::fprintf(f, "  {\"machine\": %d", i);
        for (int p = 0; p < MACHPARTS; p++) {
            std::fputs(",\n   ", f);
            figure(f, machpartname[p], overruns([i, p](int r) { return st.MF[r][i][p]; }));
        }
        std::fputs(",\n   ", f);
        figure(f, "output", overruns([i](int r) { return st.OUT[r][i]; }));
        std::fputs(i < line.N ? "},\n" : "}\n", f);
    }
    std::fputs(" ],\n \"buffers\": [\n", f);
    for (int j = 1; j <= line.N; j++) {
        std::fprintf(f, "  {\"buffer\": %d", j);
        for (int p = 0; p < BUFPARTS; p++) {
            std::fputs(",\n   ", f);
            figure(f, bufpartname[p], overruns([j, p](int r) { return st.BF[r][j][p]; }));
        }
        std::fputs(j < line.N ? "},\n" : "}\n", f);
    }
    int k = bottleneck();
    std::fputs(" ],\n \"bottleneck\": {\"machine\": ", f);
    if (k >= 0)
        std::fprintf(f, "%d, \"verdict\": \"machine %d limits the line\"", k, k);
    else
        std::fprintf(f, "null, \"verdict\": \"no single machine limits the line: %s\"", whynone());
    std::fputs(",\n  \"arrows\": [", f);
    for (int j = 1; j <= line.N; j++) {
        Arrow a = bufarrow(j);
        std::fprintf(f, "%s\n   {\"buffer\": %d, \"points\": \"%s\",\n    ", j > 1 ? "," : "", j,
                     direction(a.points));
        figure(f, "blockage", a.blockage);
        std::fputs(",\n    ", f);
        figure(f, "starvation", a.starvation);
        std::fputs(",\n    ", f);
        figure(f, "difference", a.difference);
        std::fputs("}", f);
    }
    std::fputs(line.N > 0 ? "\n  ]}}\n" : "]}}\n", f);
    return std::fflush(f) == 0 && !std::ferror(f);
}

// The file statesopen made ready: its path, the temporary path beside it (empty when written
// directly) and the stream.
static char statespath[PATH_MAX], statestemp[PATH_MAX + 8];
static std::FILE *statesout;

static void removetemp() {
    if (statestemp[0] != '\0')
        std::remove(statestemp);
}

// A run ended by a signal (an interrupted sweep, a ^C) removes the temporary file too, then
// ends as the signal would have ended it.
static void removetempandend(int sig) {
    if (statestemp[0] != '\0')
        unlink(statestemp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool statesopen(const char *path) {
    if (std::strlen(path) >= sizeof statespath) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(statespath, path);
    struct stat sb;
    if (stat(path, &sb) == 0 && !S_ISREG(sb.st_mode)) {
        statesout = std::fopen(path, "w");
        return statesout != nullptr;
    }
    std::snprintf(statestemp, sizeof statestemp, "%s.XXXXXX", path);
    int fd = mkstemp(statestemp);
    if (fd < 0) {
        statestemp[0] = '\0';
        return false;
    }
    std::atexit(removetemp);
    for (int sig : {SIGHUP, SIGINT, SIGTERM})
        std::signal(sig, removetempandend);
    // The permissions a new file would get, not mkstemp's owner-only ones.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    statesout = fdopen(fd, "w");
    return statesout != nullptr;
}

bool statessave() {
    bool ok = writestates(statesout);
    int err = errno;
    if (std::fclose(statesout) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && statestemp[0] != '\0') {
        ok = std::rename(statestemp, statespath) == 0;
        err = errno;
        if (ok)
            statestemp[0] = '\0';
    }
    errno = err;
    return ok;
}
