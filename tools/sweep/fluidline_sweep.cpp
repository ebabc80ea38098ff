// fluidline-sweep: run a base line description over a grid of parameter changes, on every
// core of this machine or through a job runner elsewhere, and gather the reports into one CSV
// table. docs/sweep.md describes the grammar, the table and the cluster workflow.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cluster.h"
#include "exactpoint.h"
#include "files.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "outfile.h"
#include "program/options.h"
#include "program/status.h"
#include "report/tdist.h"
#include "runner.h"
#include "sweep.h"
#include "table.h"
#include "tquantile.h"

namespace {

// The help of --set: the paths of the description's fields, in lines that end within 80
// columns under the help column (24 at the most), then the sweep's own time paths and the
// values.
const std::string sethelp = sweep::pathusage(80 - 24) +
                            "machine[I].uptime, machine[I].downtime: the whole time, by family,\n"
                            "exponential(MEAN), fixed(VALUE), erlang(K,MEAN), meancv(MEAN,CV)\n"
                            "or moments(MEAN,SD,M3); machine[I].uptime.mean,\n"
                            "machine[I].downtime.mean: the mean, keeping cv and shape\n"
                            "VALUES: comma-separated numbers, ranges a:b:step, integer ranges a..b";

// The entries are matched by name in main's take(), whose final else stands for --collect, so a
// new option needs a branch of its own there. sethelp must stay defined above this table: objects
// of one source file are initialised from top to bottom, and the first entry takes a pointer into
// it.
const options::Option flags[] = {
    {"set", 0, "PATH=VALUES", sethelp.c_str()},
    {"points", 0, "FILE.csv",
     "one point per row, the header naming the paths (seed among them if\n"
     "wanted); with --set, the cross product of the rows and the values"},
    {"jobs", 'j', "JOBS", "runs at once (default: the number of processors)"},
    {"output", 'o', "FILE", "write the table to FILE"},
    {"time-limit", 0, "SECONDS", "end a point's run after SECONDS as failed"},
    {"group-seeds", 0, nullptr, "add a row per group of points that differ only in their seed"},
    {"exact", 0, nullptr,
     "add the exact long-run figures of two-machine points\n"
     "(those of fluidline-exact) as exact.* columns, and of longer\n"
     "ones those of fluidline-approx as approx.* columns"},
    {"states", 0, nullptr,
     "add each point's state split (fluidline --states) as\n"
     "fractionstarved[I], ... columns and its bottleneck"},
    {"precision", 0, "REL",
     "run each point with the base's seed and the seeds after it until the\n"
     "95% interval of the throughput is within REL of its mean (a run row\n"
     "per seed and a seeds row per point, nseeds the seeds it took)"},
    {"precision-of", 0, "FIGURE",
     "the figure of --precision instead of throughput\n"
     "(meancontent[1], meanflowtime, ...)"},
    {"max-seeds", 0, "N", "the most seeds --precision gives a point (default 200)"},
    {"progress", 0, nullptr,
     "show the progress on standard error even when it is not a terminal\n"
     "(then a line every 10 seconds)"},
    {"emit", 0, "DIR",
     "write the descriptions, jobs.txt, parallel.sh and slurm.sh into DIR;\n"
     "run nothing"},
    {"per-task", 0, "K", "points per Slurm array task (default: about 3 minutes of work)"},
    {"fluidline", 0, "PATH", "the fluidline the emitted scripts run (default: the one found)"},
    {"collect", 0, "DIR", "gather the reports left in DIR into the table"},
    {"strict", 0, nullptr, "refuse the base description's warnings, as fluidline --strict does"},
};

const options::Program program{
    "fluidline-sweep",
    "usage: fluidline-sweep BASE.txt [--set PATH=VALUES]... [--points FILE.csv] [-j JOBS]\n"
    "                       [-o results.csv] [--time-limit SECONDS] [--group-seeds] [--exact]\n"
    "                       [--states] [--precision REL [--precision-of FIGURE]\n"
    "                       [--max-seeds N]] [--progress]\n"
    "                       [--emit DIR [--per-task K] [--fluidline PATH]]\n"
    "       fluidline-sweep --collect DIR [-o results.csv] [--group-seeds] [--exact]\n"
    "Runs fluidline on every point of the cross product of the --set values, changed from the\n"
    "base description, and writes one CSV row per point (standard output unless -o).\n",
    flags,
    "A sweep with a failed point writes its table and ends with status 1. An existing -o file\n"
    "is replaced only by a whole table; on a failure or a stop signal it stays as it was.\n"};

// The precision target: the half-width of the 95% interval of a figure over a point's seeds,
// relative to its mean.
struct Precision {
    // Zero can serve as "not asked for" because --precision refuses values that are not above 0.
    double rel = 0; // 0: no target
    std::string figure = "throughput";
    // At least 2, which --max-seeds enforces: precisionrows() divides by the number of seeds less
    // one.
    int maxseeds = 200;
};

// std::exit() does not destroy local objects such as main's Output. That is why runfailure(), and
// finish() after a table that could not be written, discard the output file before coming here.
[[noreturn]] void die(int exitstatus, const std::string &msg) {
    std::fprintf(stderr, "fluidline-sweep: %s\n", msg.c_str());
    std::exit(exitstatus);
}

bool executable(const std::string &path) {
    struct stat st;
    // The test for a regular file is needed because a folder that may be entered passes the X_OK
    // test as well.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The fluidline program: next to this program, else the first on PATH.
std::string findprogram() {
    char self[PATH_MAX];
    // readlink() does not end the text with a zero byte, so the string is built from the returned
    // length. Where the link cannot be read n is -1 and the search goes on with PATH.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string s(self, static_cast<size_t>(n));
        // The part up to and including the last slash is kept, so /opt/bin/fluidline-sweep leads
        // to /opt/bin/fluidline.
        std::string next = s.substr(0, s.rfind('/') + 1) + "fluidline";
        if (executable(next))
            return next;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    // The test is <= so that an empty last entry is looked at too. An empty entry means the
    // current folder: "/usr/bin:" tries /usr/bin/fluidline and then ./fluidline. An unset or empty
    // PATH is one empty entry.
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string d =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (d.empty() ? std::string(".") : d) + "/fluidline";
        if (executable(candidate))
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // The callers treat an empty result differently: --emit warns and writes plain "fluidline"
    // into the scripts, while a sweep run here is refused.
    return "";
}

// The index also serves for Row.values, which runs parallel to paths, and -1 stands for a sweep
// that does not vary the seed.
int seedcolumn(const std::vector<std::string> &paths) {
    for (size_t k = 0; k < paths.size(); k++)
        if (paths[k] == "seed")
            return static_cast<int>(k);
    return -1;
}

// The table's destination, opened before any run so that a bad -o fails at once: standard
// output, or a file that is replaced only by the whole table (see outfile.h).
struct Output {
    std::string path; // empty or "-": standard output
    common::OutFile file;
    // This test for standard output must agree with the ones in name() and openoutput(); otherwise
    // a file that was not opened would be written to.
    std::FILE *stream() const { return path.empty() || path == "-" ? stdout : file.stream(); }
    std::string name() const {
        return path.empty() || path == "-" ? std::string("standard output") : path;
    }
};

void openoutput(Output &out, const std::vector<std::string> &inputs) {
    if (out.path.empty() || out.path == "-")
        return;
    // The inputs are compared before the file is opened, so an -o that names the base description
    // or a file of a collected folder is refused while that file is still untouched.
    std::string same = common::outputisinput(out.path, inputs);
    if (!same.empty())
        die(status::REFUSED, "-o " + same);
    std::string err;
    if (!out.file.open(out.path, err))
        die(status::REFUSED, err);
}

// The lag-1 autocorrelation rho of an AR(1) sequence of runs for which m runs' mean has
// theta times the variance of independent ones: theta(rho) = 1 + 2 sum_{k<m} (1 - k/m) rho^k,
// solved by bisection (it grows with rho over (-1, 1) for the theta that arise here).
double arone(double theta, int m) {
    // pk holds r to the power k, so the sum takes one multiplication a term. For m = 2 the sum is
    // 1 + r, so a theta of 1.5 gives a rho of 0.5.
    auto th = [&](double r) {
        double t = 1, pk = 1;
        for (int k = 1; k < m; k++) {
            pk *= r;
            t += 2 * (1 - static_cast<double>(k) / m) * pk;
        }
        return t;
    };
    double lo = -1, hi = 1;
    // A hundred halvings of an interval of length 2 go beyond the precision of a double, so no
    // tolerance is needed. At rho = 1 the sum is m; a theta above m therefore drives the result to
    // 1.
    for (int k = 0; k < 100; k++) {
        double mid = (lo + hi) / 2;
        (th(mid) < theta ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// Whether the recorded runs of the points look correlated. A point's runs are consecutive
// pieces of one trajectory, and the run rows' intervals take them as independent. Its seeds
// are independent replications: with n seeds of m runs each, R = m s_between^2 / s_within^2
// (the variance of the seeds' means against the runs' variance pooled over the seeds) follows
// F(n-1, n(m-1)) for independent normal runs. For runs with lag-1 autocorrelation rho (an
// AR(1) sequence), m runs' mean has theta(rho) times the variance of independent ones and the
// runs' spread about their mean shrinks by (m - theta)/(m - 1), so R estimates
// theta (m-1)/(m-theta); R's F interval gives theta's and so rho's. A point is flagged when
// R exceeds the F distribution's 97.5% quantile, which a point with independent runs does by
// chance with probability 2.5%.
void correlationcheck(const std::vector<std::string> &paths, const std::vector<sweep::Row> &rows,
                      int seedcol, int maxlength, bool states, const std::string &figure) {
    // The groups hold pointers into rows, which must not change while they are in use. The map
    // sorts its keys as text, so order keeps the sequence in which the points first appear, and
    // the example in the warning is the first flagged point of the table.
    std::map<std::vector<std::string>, std::vector<const sweep::Row *>> groups;
    std::vector<std::vector<std::string>> order;
    for (const sweep::Row &r : rows) {
        std::vector<std::string> key = r.values;
        // Without its seed, a row's key is the same for all replications of one point.
        if (seedcol >= 0 && static_cast<size_t>(seedcol) < key.size())
            key.erase(key.begin() + seedcol);
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh)
            order.push_back(key);
        it->second.push_back(&r);
    }
    long checked = 0, flagged = 0;
    std::string first;
    for (const std::vector<std::string> &key : order) {
        const std::vector<const sweep::Row *> &g = groups[key];
        std::vector<report::Figure> f;
        int m = 0;
        bool usable = true;
        for (const sweep::Row *r : g) {
            std::optional<report::Figure> x =
                sweep::figureof(r->outcome, figure, maxlength, states);
            // One run that lacks the figure, or has another number of runs than those before it,
            // rules out the whole group, because the test needs the same m for all seeds. An m of
            // 0 marks the first row, which has nothing to agree with.
            usable = usable && x && (m == 0 || r->outcome.rep.nrrun == m);
            if (!usable)
                break;
            m = r->outcome.rep.nrrun;
            f.push_back(*x);
        }
        size_t n = f.size();
        // The spread of the means needs several seeds and the spread within a seed at least two
        // runs; smaller groups are passed over and not counted as checked.
        if (!usable || n < 3 || m < 2)
            continue;
        double mean = 0, within = 0, between = 0;
        for (const report::Figure &x : f) {
            mean += x.mean / static_cast<double>(n);
            // The report's stdev has divisor m, so its square times m / (m - 1) is the sample
            // variance. With 10 runs and a stdev of 3 that is 9 * 10 / 9 = 10. The mean over the
            // seeds is the pooled variance.
            within += x.stdev * x.stdev * m / (m - 1) / static_cast<double>(n);
        }
        for (const report::Figure &x : f)
            between += (x.mean - mean) * (x.mean - mean) / static_cast<double>(n - 1);
        // Written as a negated comparison so that a NaN is passed over as well as a zero, which
        // could not be divided by below.
        if (!(within > 0) || !std::isfinite(between))
            continue;
        checked++;
        // Five seeds of 10 runs each give 4 and 5 * 9 = 45 degrees of freedom.
        int d1 = static_cast<int>(n) - 1, d2 = static_cast<int>(n) * (m - 1);
        // The variance of a mean of m independent runs is the runs' variance over m, so
        // multiplying by m makes this ratio lie near 1 when the runs are independent.
        double ratio = m * between / within;
        double hi = fquantile(0.975, d1, d2), lo = fquantile(0.025, d1, d2);
        if (!(ratio > hi))
            continue;
        flagged++;
        // Later flagged points are counted but not worked out, since the warning shows one
        // example.
        if (!first.empty())
            continue;
        // Solves R = theta (m - 1) / (m - theta) for theta, which gives R m / (m - 1 + R), and
        // passes it to arone(). R = 1 gives theta = 1 and so rho = 0. The low end of the interval
        // comes from dividing the ratio by the high quantile, and the high end from the low one.
        auto rho = [&](double r) { return arone(r * m / (m - 1 + r), m); };
        std::string label;
        // k walks the paths with the seed among them, while v walks the key, from which the seed
        // was removed, so v advances only on the other paths.
        for (size_t k = 0, v = 0; k < paths.size(); k++)
            if (static_cast<int>(k) != seedcol)
                label += (label.empty() ? "" : ", ") + paths[k] + "=" + key[v++];
        char buf[256];
        std::snprintf(
            buf, sizeof buf,
            "lag-1 autocorrelation of the runs' %s about %.2g (95%% interval %.2g to %.2g)",
            figure.c_str(), rho(ratio), rho(ratio / hi), rho(ratio / lo));
        first = (label.empty() ? std::string("the base") : label) + ": " + buf;
    }
    if (flagged == 0)
        return;
    std::fprintf(
        stderr,
        "fluidline-sweep: warning: the runs of %ld of %ld points look correlated (their "
        "seeds' means spread more than independent runs allow; by chance about %.2g "
        "points would), e.g. %s; their run rows' intervals are too narrow (the seeds rows' "
        "are not): lengthen runlength\n",
        flagged, checked, 0.025 * static_cast<double>(checked), first.c_str());
}

// Common end of the three ways to a table: a collected folder, a precision run and a plain sweep.
// It warns about correlated runs, writes the table, makes it final and turns the number of failed
// rows into the exit status.
int finish(Output &out, const std::vector<std::string> &paths, const std::vector<sweep::Row> &rows,
           int maxlength, bool groupseeds, bool exact, bool states = false,
           const std::string &figure = "throughput") {
    if (groupseeds)
        correlationcheck(paths, rows, seedcolumn(paths), maxlength, states, figure);
    std::FILE *f = out.stream();
    // A seed column of -1 is passed when no grouping was asked for. The callers make sure that a
    // seed column exists before they set groupseeds.
    bool ok = sweep::writetable(f, paths, rows, maxlength, groupseeds ? seedcolumn(paths) : -1,
                                exact, states);
    if (f == stdout) {
        // Standard output is buffered, so a full disk may show only at the flush. The flush stands
        // first in the condition so that it is done even when writetable() has already failed.
        ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
        if (!ok)
            die(status::WRITEERROR,
                "write error on standard output: " + std::string(std::strerror(errno)));
    } else {
        std::string err;
        if (!ok) {
            // errno is saved first because discard() may change it before the message is made.
            int e = errno;
            out.file.discard();
            die(status::WRITEERROR, "write error on " + out.name() + ": " + std::strerror(e));
        }
        // Reached only with a whole table; until this call an older file of the same name is still
        // in place.
        if (!out.file.commit(err))
            die(status::WRITEERROR, err);
    }
    // Failed rows do not stop the table from being written, but a single one is enough for the
    // exit status FAILED. In a precision run a row is one seed of a point, so the numbers count
    // runs.
    long failed = 0;
    for (const sweep::Row &r : rows)
        failed += r.outcome.ok ? 0 : 1;
    if (failed > 0)
        std::fprintf(stderr, "fluidline-sweep: %ld of %zu points failed\n", failed, rows.size());
    return failed > 0 ? status::FAILED : status::DONE;
}

// The warnings of the points (slow fits, long runs), each distinct one shown once before
// anything runs, with the first point that has it and the number of others.
class Warnings {
  public:
    // slowwarnings() takes no point as an argument, so this must be called while the point built
    // last is p, straight after makepoint() in main's loop.
    void add(const sweep::Sweep &sw, long p) {
        char msg[SLOWWARNINGLEN];
        if (slowwarnings(msg, sizeof msg) == 0)
            return;
        // Cuts the buffer at its line ends. It relies on a line end after the last warning too,
        // since strchr() would otherwise return null.
        for (const char *at = msg; *at != '\0';) {
            const char *end = std::strchr(at, '\n');
            std::string w(at, static_cast<size_t>(end - at));
            at = end + 1;
            // seen maps a warning's text to its place in order, so a repeated text only raises the
            // count of the entry made by the first point that had it.
            auto [it, fresh] = seen.emplace(w, order.size());
            if (fresh)
                order.push_back({w, p, sw.settings.empty() ? "" : sweep::pointlabel(sw, p), 0});
            else
                order[it->second].others++;
        }
    }
    void print() const {
        constexpr size_t SHOWN = 20; // distinct warnings shown; the rest are counted
        for (size_t k = 0; k < order.size() && k < SHOWN; k++) {
            const Seen &w = order[k];
            std::string others =
                w.others > 0 ? " (and " + std::to_string(w.others) + " more points)" : "";
            // Points are stored from 0 and shown from 1, as in the table and the file names.
            std::fprintf(stderr, "fluidline-sweep: point %ld%s: %s%s\n", w.point + 1,
                         w.label.empty() ? "" : (" (" + w.label + ")").c_str(), w.text.c_str(),
                         others.c_str());
        }
        if (order.size() > SHOWN)
            std::fprintf(stderr, "fluidline-sweep: %zu more distinct warnings not shown\n",
                         order.size() - SHOWN);
    }

  private:
    struct Seen {
        std::string text;
        long point;
        std::string label;
        long others;
    };
    std::map<std::string, size_t> seen;
    std::vector<Seen> order;
};

// A progress line for work before the runs: on a terminal kept up to date, elsewhere a line
// every ten seconds once it takes that long.
class Progress {
  public:
    // last can be set from start because members are initialised in the order of their
    // declaration, in which start comes first. The 2 is the descriptor of standard error, where
    // the progress goes.
    Progress(const char *what, long total, bool on)
        : what(what), total(total), on(on), tty(isatty(2)), start(std::chrono::steady_clock::now()),
          last(start) {}
    void show(long done) {
        if (!on)
            return;
        auto now = std::chrono::steady_clock::now();
        double elapsed = std::chrono::duration<double>(now - start).count();
        if (tty) {
            // The carriage return writes over the line before, and the blanks at the end cover
            // what is left of a longer one.
            std::fprintf(stderr, "\rfluidline-sweep: %s: %ld/%ld points, %.0f s elapsed   ", what,
                         done, total, elapsed);
            shown = true;
        } else if (std::chrono::duration<double>(now - last).count() >= 10) {
            std::fprintf(stderr, "fluidline-sweep: %s: %ld/%ld points, %.0f s elapsed\n", what,
                         done, total, elapsed);
            // last moves only when a line is printed, so there are at least ten seconds between
            // lines, and work that ends sooner prints none.
            last = now;
        }
    }
    // Closes the line that the terminal form left open, so that the next message starts on a line
    // of its own.
    void end() {
        if (shown)
            std::fputc('\n', stderr);
    }

  private:
    const char *what;
    long total;
    bool on, tty, shown = false;
    std::chrono::steady_clock::time_point start, last;
};

// Every file in dir, for the check that -o does not name one of a collected folder's files.
std::vector<std::string> folderfiles(const std::string &dir) {
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list and no message; collect() has already
    // read files from it by the time this is called.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        files.push_back(e.path().string());
    return files;
}

// Stop a sweep whose runs cannot go on, as the plain sweep does.
[[noreturn]] void runfailure(Output &out, const sweep::Failure &err) {
    out.file.discard(); // the old table, if any, stays as it was
    die(err.exitstatus, err.message);
}

// Every point run with seeds baseseed, baseseed + 1, ... until the 95% interval of the figure
// over its seeds, t(0.975, n-1) s / sqrt(n) as the table's seeds row gives it, is within rel
// of the mean, or maxseeds. The first round gives every point MINSEEDS seeds; each later
// round gives a point short of the target the seeds its spread says it needs, at least one
// more and at most twice as many as it has. A point with a failed run gets no more seeds.
// The rows: a run row per point and seed, numbered in that order.
std::vector<sweep::Row> precisionrows(const sweep::Sweep &sw, sweep::RunOptions opt,
                                      const Precision &prec, int baseseed, int maxlength,
                                      bool states, std::vector<sweep::ExactCells> &exacts,
                                      Output &out, int jobs) {
    constexpr int MINSEEDS = 5;
    const size_t n = static_cast<size_t>(sw.points);
    // The state of the rounds, by point: reps holds the outcomes so far, with entry r run on seed
    // baseseed + r; want is the number of seeds to reach next; done takes the point out of later
    // rounds. A point that is done but neither reached nor failed has used up maxseeds.
    std::vector<std::vector<sweep::Outcome>> reps(n);
    std::vector<int> want(n, std::min(MINSEEDS, prec.maxseeds));
    std::vector<bool> done(n, false), reached(n, false), failed(n, false);
    std::vector<double> relhalf(n, 0);
    sweep::Failure err;
    while (true) {
        std::vector<long> plist;
        std::vector<int> slist;
        // Starting at the number of outcomes already held asks only for the missing seeds. A point
        // that has 5 and wants 10 adds seeds baseseed + 5 to baseseed + 9, and a point that is
        // done adds none.
        for (size_t p = 0; p < n; p++)
            for (int r = static_cast<int>(reps[p].size()); !done[p] && r < want[p]; r++) {
                plist.push_back(static_cast<long>(p));
                slist.push_back(baseseed + r);
            }
        // Nothing left to run means that all points are done, since a point that is not done
        // leaves the update below with want above what it has.
        if (plist.empty())
            break;
        // The round is a sweep of its own with one entry per pair of point and seed. Its outcomes
        // are matched to plist by position, which appends a point's outcomes in the order of their
        // seeds.
        sweep::Sweep round = sweep::pointlist(sw, plist, slist);
        opt.jobs = static_cast<int>(std::min<long>(jobs, round.points));
        std::vector<sweep::Outcome> outs;
        if (!sweep::runpoints(round, opt, outs, err))
            runfailure(out, err);
        for (size_t k = 0; k < plist.size(); k++)
            reps[static_cast<size_t>(plist[k])].push_back(std::move(outs[k]));
        for (size_t p = 0; p < n; p++) {
            if (done[p])
                continue;
            std::vector<double> v;
            // Stops at the first outcome without the figure. v is then shorter than the list of
            // outcomes, which is the sign of a failed point in the next test.
            for (const sweep::Outcome &o : reps[p]) {
                std::optional<double> x = sweep::figuremean(o, prec.figure, maxlength, states);
                if (!x)
                    break;
                v.push_back(*x);
            }
            if (v.size() < reps[p].size()) {
                done[p] = failed[p] = true;
                continue;
            }
            double mean = 0, ss = 0;
            for (double x : v)
                mean += x;
            mean /= static_cast<double>(v.size());
            for (double x : v)
                ss += (x - mean) * (x - mean);
            // There are at least two values here, because the first round gives the smaller of
            // MINSEEDS and maxseeds, and maxseeds is 2 or more.
            double sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
            double t = report::tquantile(0.975, static_cast<int>(v.size()) - 1);
            double half = t * sd / std::sqrt(static_cast<double>(v.size()));
            // Kept for the closing message only. The decision below compares half with rel times
            // the mean instead, so a mean of 0 needs no division there.
            relhalf[p] = half / std::fabs(mean);
            int have = static_cast<int>(v.size());
            if (half <= prec.rel * std::fabs(mean)) {
                done[p] = reached[p] = true;
            } else if (have >= prec.maxseeds) {
                done[p] = true;
            } else {
                // Solves t s / sqrt(n) = rel |mean| for n, with the present t and spread. For 5
                // seeds with mean 10, s = 1 and rel = 0.05, t is 2.776, the ratio 5.55 and the
                // need 30.8; the cap of 2 * 5 = 10 wins, so the next round brings the point to 10
                // seeds.
                double ratio = t * sd / (prec.rel * std::fabs(mean));
                double need = ratio * ratio;
                int cap = std::min(prec.maxseeds, 2 * have);
                // The cap is compared in double before the cast, so an infinite need, as from a
                // mean of 0, becomes the cap. The floor of have + 1 covers a need that rounding
                // brings down to have: without it the point would get no new seed and the loop
                // could end with it undecided.
                want[p] = need >= cap ? cap : std::max(have + 1, static_cast<int>(std::ceil(need)));
            }
        }
    }
    std::vector<sweep::Row> rows;
    long reachedcount = 0, runs = 0;
    int fewest = INT_MAX, most = 0;
    for (size_t p = 0; p < n; p++) {
        std::vector<long> c = sweep::choices(sw, static_cast<long>(p));
        int have = static_cast<int>(reps[p].size());
        for (int r = 0; r < have; r++) {
            sweep::Row row;
            // Rows are numbered through all points and seeds, so with 5 seeds for the first point
            // the second one starts at 6.
            row.point = ++runs;
            for (size_t k = 0; k < sw.settings.size(); k++)
                row.values.push_back(sweep::valuetext(sw.settings[k], sw.settings[k].values[c[k]]));
            // The seed comes last among the values, matching the "seed" that main appends to paths
            // before the call.
            row.values.push_back(std::to_string(baseseed + r));
            row.outcome = std::move(reps[p][static_cast<size_t>(r)]);
            // The seed does not enter the exact figures, so the rows of one point share a copy. An
            // empty exacts means that they were not asked for.
            if (!exacts.empty())
                row.exact = exacts[p];
            rows.push_back(std::move(row));
        }
        fewest = std::min(fewest, have);
        most = std::max(most, have);
        if (reached[p]) {
            reachedcount++;
            // Points that met the target need no message of their own and are covered by the
            // summary at the end.
            continue;
        }
        std::string where = sw.settings.empty() ? std::string("the base")
                                                : sweep::pointlabel(sw, static_cast<long>(p));
        if (failed[p])
            std::fprintf(stderr,
                         "fluidline-sweep: %s: a run failed after %d seeds, no more given\n",
                         where.c_str(), have);
        else
            std::fprintf(stderr,
                         "fluidline-sweep: %s: the 95%% interval of %s is %.3g of the mean after "
                         "%d seeds, the most --max-seeds gives, not %g\n",
                         where.c_str(), prec.figure.c_str(), relhalf[p], have, prec.rel);
    }
    std::fprintf(stderr,
                 "fluidline-sweep: the 95%% interval of %s within %g of the mean at %ld of %zu "
                 "points, with %d to %d seeds (%ld runs; nseeds in each seeds row)\n",
                 prec.figure.c_str(), prec.rel, reachedcount, n, fewest, most, runs);
    return rows;
}

} // namespace

int main(int argc, char **argv) {
    std::string basepath, output, emitdir, collectdir, pointsfile, fluidlinepath;
    bool groupseeds = false, havejobs = false, exact = false, strict = false, states = false;
    bool progress = false;
    int jobs = 0;
    double timelimit = 0;
    Precision prec;
    bool haveprecisionof = false, havemaxseeds = false;
    long pertask = 0; // 0: from the points' rough time
    sweep::Sweep sw;
    std::vector<std::string> setargs;

    // A number option's value, whole: a long in lo..hi or a double the check accepts.
    auto integer = [](const char *v, long lo, long hi, long &n) {
        char *end = nullptr;
        // strtol() reports an overflow through errno alone, which it does not clear on success,
        // hence the reset. An empty value passes the test of end and reads as 0; the lower limits
        // used below are 1 or more and refuse it.
        errno = 0;
        n = std::strtol(v, &end, 10);
        return *end == '\0' && errno == 0 && n >= lo && n <= hi;
    };
    // strtod() also accepts nan and inf. The callers therefore test with !(x > 0), which is true
    // for nan, and set an upper limit, which stops inf.
    auto real = [](const char *v, double &x) {
        char *end = nullptr;
        errno = 0;
        x = std::strtod(v, &end);
        return *end == '\0' && errno == 0;
    };
    std::vector<std::string> operands;
    // Returns an empty text when the option is accepted, else the message of the refusal. --set
    // adds to a list; for the other options with a value, the last one given counts.
    auto take = [&](const options::Option &o, const char *v) -> std::string {
        const std::string name = o.name;
        long n = 0;
        double x = 0;
        if (name == "set") {
            setargs.push_back(v);
        } else if (name == "jobs") {
            if (!integer(v, 1, 4096, n))
                return "-j " + std::string(v) + ": expected a number of jobs from 1 to 4096";
            jobs = static_cast<int>(n);
            havejobs = true;
        } else if (name == "time-limit") {
            if (!real(v, x) || !(x > 0) || x > 1e9)
                return "--time-limit " + std::string(v) +
                       ": expected a number of seconds > 0, at most 1e9";
            timelimit = x;
        } else if (name == "output") {
            output = v;
        } else if (name == "group-seeds") {
            groupseeds = true;
        } else if (name == "exact") {
            exact = true;
        } else if (name == "strict") {
            strict = true;
        } else if (name == "states") {
            states = true;
        } else if (name == "points") {
            pointsfile = v;
        } else if (name == "precision-of") {
            prec.figure = v;
            haveprecisionof = true;
        } else if (name == "precision") {
            if (!real(v, x) || !(x > 0) || !(x < 1))
                return "--precision " + std::string(v) +
                       ": expected the interval's half-width relative to the mean, a number "
                       "> 0 and < 1 (0.01 for 1%)";
            prec.rel = x;
        } else if (name == "max-seeds") {
            if (!integer(v, 2, 100000, n))
                return "--max-seeds " + std::string(v) +
                       ": expected a number of seeds from 2 to 100000";
            prec.maxseeds = static_cast<int>(n);
            havemaxseeds = true;
        } else if (name == "progress") {
            progress = true;
        } else if (name == "per-task") {
            if (!integer(v, 1, sweep::MAXPOINTS, n))
                return "--per-task " + std::string(v) + ": expected a number of points from 1 to " +
                       std::to_string(sweep::MAXPOINTS);
            pertask = n;
        } else if (name == "fluidline") {
            fluidlinepath = v;
        } else if (name == "emit") {
            emitdir = v;
        } else {
            collectdir = v;
        }
        return "";
    };
    // The options are combined and checked only after all have been read, so their order on the
    // command line does not matter.
    if (std::optional<int> done = options::parse(program, argc, argv, take, operands))
        return *done;
    if (operands.size() > 1)
        return options::refuse(program, "one base description only: \"" + operands[0] +
                                            "\" and \"" + operands[1] + "\"");
    if (!operands.empty())
        basepath = operands[0];

    if (states && (!collectdir.empty() || !emitdir.empty()))
        return options::refuse(
            program, "--states goes with runs on this machine, not with --emit or --collect");
    // A rel still at 0 shows that --precision was not given, as 0 itself is refused as its value.
    if ((haveprecisionof || havemaxseeds) && prec.rel == 0)
        return options::refuse(program,
                               std::string(haveprecisionof ? "--precision-of" : "--max-seeds") +
                                   " goes with --precision");
    if ((pertask > 0 || !fluidlinepath.empty()) && emitdir.empty())
        return options::refuse(program, std::string(pertask > 0 ? "--per-task" : "--fluidline") +
                                            " goes with --emit");
    // Gathering needs neither a base description nor the fluidline program, so this branch returns
    // before either is looked for.
    if (!collectdir.empty()) {
        if (!basepath.empty() || !setargs.empty() || havejobs || !emitdir.empty() || strict ||
            timelimit > 0 || !pointsfile.empty() || prec.rel > 0 || progress)
            return options::refuse(program, "--collect takes only -o, --group-seeds and --exact");
        std::vector<std::string> paths;
        std::vector<sweep::Row> rows;
        int maxlength = 1;
        std::string err;
        if (!sweep::collect(collectdir, paths, rows, maxlength, err, exact))
            die(status::REFUSED, err);
        if (groupseeds && seedcolumn(paths) < 0)
            die(status::REFUSED,
                "--group-seeds: the sweep in " + collectdir + " does not vary the seed");
        Output out{output, {}};
        // Opened only after the folder has been read and checked, with all its files as inputs, so
        // the table cannot replace a report or points.csv.
        openoutput(out, folderfiles(collectdir));
        return finish(out, paths, rows, maxlength, groupseeds, exact);
    }

    if (basepath.empty())
        return options::refuse(program, "no base description");
    if (!emitdir.empty() &&
        (havejobs || !output.empty() || exact || timelimit > 0 || prec.rel > 0 || progress))
        return options::refuse(
            program,
            "--emit runs nothing: -j, -o, --time-limit, --precision, --progress and --exact do "
            "not apply (--exact goes with --collect)");
    std::string err;
    if (!common::readall(basepath, sw.base, err))
        die(status::REFUSED, err);
    // The result is held back until after the strict test and the warnings, so that warnings about
    // a description that cannot be read are still shown before the error.
    bool read = sweep::readtext(sw.base, err);
    if (strict && inputwarnings() > 0)
        die(status::REFUSED, basepath + ": " + inputwarning(0));
    printinputwarnings("fluidline-sweep", basepath.c_str());
    if (!read)
        die(status::REFUSED, basepath + ": " + err);
    // Taken now because makepoint() puts the points, one after another, into line, and the base's
    // own seed is gone after the first.
    const int baseseed = line.seed;
    if (!pointsfile.empty()) {
        std::string text;
        if (!common::readall(pointsfile, text, err))
            die(status::REFUSED, err);
        if (!sweep::parsepoints(text, pointsfile, sw.settings, err))
            die(status::REFUSED, err);
    }
    // The number of settings that came from the points file. The loop below compares a --set path
    // with these alone, as the list grows with each --set.
    const size_t columns = sw.settings.size();
    for (const std::string &s : setargs) {
        sweep::Setting setting;
        if (!sweep::parsesetting(s, setting, err))
            die(status::REFUSED, err);
        for (size_t k = 0; k < columns; k++)
            if (sw.settings[k].path.text == setting.path.text)
                die(status::REFUSED, "--set " + s + ": " + setting.path.text + " is a column of " +
                                         pointsfile + " already");
        // The file's columns come first and the --set paths after them in the order given, which
        // is also the order of the table's parameter columns.
        sw.settings.push_back(setting);
    }
    // Sets the number of points, so it must follow the last change to sw.settings and come before
    // sw.points is used.
    if (!sweep::countpoints(sw, err))
        die(status::REFUSED, err);
    std::vector<std::string> paths;
    for (const sweep::Setting &s : sw.settings)
        paths.push_back(s.path.text);
    if (prec.rel > 0 && seedcolumn(paths) >= 0)
        return options::refuse(program,
                               "--precision chooses the seeds itself: do not vary seed as well");
    if (groupseeds && seedcolumn(paths) < 0 && prec.rel == 0)
        return options::refuse(program, "--group-seeds needs a --set seed=...");
    std::string note = sweep::shapenote(sw);
    if (!note.empty())
        std::fprintf(stderr, "fluidline-sweep: %s\n", note.c_str());

    // Every point is built and checked before anything runs, its warnings shown, and solved
    // exactly if asked. The descriptions are kept for the runs unless they grow too many to
    // keep.
    int maxlength = 1;
    // Stays empty without --exact, which precisionrows() takes as the sign to leave the exact
    // cells alone.
    std::vector<sweep::ExactCells> exacts(exact ? static_cast<size_t>(sw.points) : 0);
    sweep::ExactCache exactcache;
    Warnings warnings;
    Progress solving("exact figures", sw.points, exact);
    std::vector<std::string> texts;
    const size_t keepbytes = size_t(256) << 20;
    size_t kept = 0;
    // With --emit nothing is kept, because emitfiles() builds the descriptions again as it writes
    // them.
    bool keep = emitdir.empty();
    double rough = 0; // seconds of work of all the points, roughly
    for (long p = 0; p < sw.points; p++) {
        std::string text;
        // Leaves point p in line. The length, the rough time, the warnings and the exact solver
        // below read it from there and so must come before the next point is built. A point that
        // cannot be built ends the sweep here, before the output is opened or a run started.
        if (!sweep::makepoint(sw, p, text, err))
            die(status::REFUSED, err);
        maxlength = std::max(maxlength, line.N);
        rough += roughseconds();
        warnings.add(sw, p);
        if (exact) {
            exacts[static_cast<size_t>(p)] = exactcache.get(text);
            solving.show(p + 1);
        }
        kept += text.size();
        // Once the texts pass 256 MiB all are dropped and keep stays off for the remaining points.
        // Swapping with an empty vector gives the memory back, which clear() would not.
        if (keep && kept > keepbytes) {
            keep = false;
            std::vector<std::string>().swap(texts);
        }
        if (keep)
            texts.push_back(std::move(text));
    }
    solving.end();
    warnings.print();

    if (prec.rel > 0) {
        std::vector<std::string> names = sweep::figurenames(maxlength, states);
        // The figure's name can be checked only now, because the indexed names depend on the
        // longest line among the points.
        if (std::find(names.begin(), names.end(), prec.figure) == names.end())
            die(status::REFUSED,
                "--precision-of " + prec.figure +
                    ": not a figure of the table (throughput, meancontent[J], stdvcontent[J], "
                    "meanflowtime, fractionmaxrate[I], meandurationmaxrate[I]" +
                    (states ? ", the state split's fractions" : "") + ")");
        // The sum is made in long long because it may not fit an int. A base seed of 2147483600
        // with 200 seeds would end at 2147483799, above the largest int, 2147483647.
        if (static_cast<long long>(baseseed) + prec.maxseeds - 1 > INT_MAX)
            die(status::REFUSED, "--precision: the base's seed " + std::to_string(baseseed) +
                                     " leaves no room for " + std::to_string(prec.maxseeds) +
                                     " seeds below " + std::to_string(INT_MAX));
    }

    if (!emitdir.empty()) {
        sweep::EmitOptions eo;
        eo.pertask = pertask > 0 ? pertask : sweep::defaultpertask(rough, sw.points);
        if (!fluidlinepath.empty()) {
            eo.program = fluidlinepath;
        } else {
            // The path found is made absolute, since the scripts change to the emitted folder
            // before they run it. A path given with --fluidline is written as it stands.
            std::string found = findprogram();
            if (found.empty())
                std::fprintf(stderr, "fluidline-sweep: the fluidline program is not next to "
                                     "fluidline-sweep or on PATH: the scripts run \"fluidline\" "
                                     "(--fluidline PATH names another)\n");
            else
                eo.program = std::filesystem::absolute(found).lexically_normal().string();
        }
        sweep::Failure failure;
        if (!sweep::emit(sw, emitdir, failure, eo))
            die(failure.exitstatus, failure.message);
        std::fprintf(stderr,
                     "fluidline-sweep: %ld points in %s: run jobs.txt there, then "
                     "fluidline-sweep --collect %s\n",
                     sw.points, sweep::shellquote(emitdir).c_str(),
                     sweep::shellquote(emitdir).c_str());
        return status::DONE;
    }

    sweep::RunOptions opt;
    opt.program = findprogram();
    if (opt.program.empty())
        die(status::REFUSED,
            "cannot find the fluidline program next to fluidline-sweep or on PATH");
    // No more jobs than points are asked for; precisionrows() applies the same limit again for the
    // points of each round.
    opt.jobs = static_cast<int>(std::min<long>(havejobs ? jobs : sweep::cpucount(), sw.points));
    opt.tty = isatty(2);
    // Without --progress a log file or a pipe on standard error gets no progress, while a terminal
    // does.
    opt.progress = opt.tty || progress;
    opt.timelimit = timelimit;
    opt.states = states;
    // The points' descriptions built above; the rounds of a precision target are sweeps of
    // their own, with seeds of their own, and build theirs.
    opt.texts = prec.rel > 0 ? nullptr : &texts;
    Output out{output, {}};
    // Opened after all points have passed their checks and the program has been found, so a
    // refused sweep does not touch the output file. The base description is given as the input
    // that -o must not name.
    openoutput(out, {basepath});
    if (prec.rel > 0) {
        // The seeds are chosen by the rounds and are not a setting of sw, so their column is added
        // here. finish() finds it by this name when it groups the rows, and grouping is therefore
        // passed as true whether or not --group-seeds was given.
        paths.push_back("seed");
        std::vector<sweep::Row> rows =
            precisionrows(sw, opt, prec, baseseed, maxlength, states, exacts, out,
                          havejobs ? jobs : sweep::cpucount());
        return finish(out, paths, rows, maxlength, true, exact, states, prec.figure);
    }
    std::vector<sweep::Outcome> outcomes;
    sweep::Failure failure;
    if (!sweep::runpoints(sw, opt, outcomes, failure))
        runfailure(out, failure);

    // Puts the outcomes, which runpoints() gives by point index, beside the values that choices()
    // picks for the same index. The outcomes and exact cells are moved out, as nothing reads them
    // afterwards.
    std::vector<sweep::Row> rows(static_cast<size_t>(sw.points));
    for (long p = 0; p < sw.points; p++) {
        sweep::Row &r = rows[static_cast<size_t>(p)];
        r.point = p + 1;
        std::vector<long> c = sweep::choices(sw, p);
        for (size_t k = 0; k < sw.settings.size(); k++)
            r.values.push_back(sweep::valuetext(sw.settings[k], sw.settings[k].values[c[k]]));
        r.outcome = std::move(outcomes[static_cast<size_t>(p)]);
        if (exact)
            r.exact = std::move(exacts[static_cast<size_t>(p)]);
    }
    return finish(out, paths, rows, maxlength, groupseeds, exact, states);
}
