// fluidline._core: the simulator, the exact solver and the sweep, run inside the Python
// process. The library keeps its whole model in one record, so every call here takes the
// record's lock (after letting go of the interpreter's, so that neither waits on the other).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "approx.h"
#include "consistency.h"
#include "exact.h"
#include "exactpoint.h"
#include "inprocess.h"
#include "model/check.h"
#include "model/fatal.h"
#include "model/fields.h"
#include "model/input.h"
#include "model/linestate.h"
#include "model/writer.h"
#include "pool.h"
#include "report/states.h"
#include "report/summary.h"
#include "runner.h"
#include "sweep.h"
#include "table.h"
#include "tquantile.h"
#include "variates/variates.h"

namespace py = pybind11;

namespace {

std::mutex statelock; // guards line and the library's other process-wide state

// The numbers of a machine block, in the reader's order: the machine fields of the table.
using MachineFields = std::vector<double>;

constexpr int machinefieldcount() {
    int n = 0;
    for (const LineField &f : linefields)
        n += f.block == MACHINEBLOCK;
    return n;
}
constexpr int NMACHINEFIELDS = machinefieldcount();

// The parameters of line, taken while its lock is held, turned into Python objects after.
struct Parameters {
    std::vector<MachineFields> machines;
    std::vector<double> capacities;
    int seed = 0;
    double runlength = 0;
    int nrrun = 0;
};

Parameters parameters() {
    Parameters p;
    for (int i = 0; i <= line.N; i++) {
        MachineFields m;
        for (const LineField &f : linefields)
            if (f.block == MACHINEBLOCK)
                m.push_back(realslot(f, i));
        p.machines.push_back(std::move(m));
    }
    for (int j = 1; j <= line.N; j++)
        p.capacities.push_back(line.K[j]);
    p.seed = line.seed;
    p.runlength = line.runlength;
    p.nrrun = line.nrrun;
    return p;
}

py::dict linedict(const Parameters &p) {
    py::list machines, buffers;
    for (const MachineFields &v : p.machines) {
        py::dict m;
        size_t k = 0;
        for (const LineField &f : linefields)
            if (f.block == MACHINEBLOCK)
                m[f.label] = v[k++];
        machines.append(m);
    }
    for (double k : p.capacities) {
        py::dict b;
        b["capacity"] = k;
        buffers.append(b);
    }
    py::dict d;
    d["machines"] = machines;
    d["buffers"] = buffers;
    d["seed"] = p.seed;
    d["runlength"] = p.runlength;
    d["nrrun"] = p.nrrun;
    return d;
}

// A description's parameters as the reader leaves them, or the refusal line. A description
// that leaves some machine or buffer without a block is refused with the check's message, as
// there is nothing to build it from.
py::dict readline(const std::string &text) {
    char msg[INPUT_MSGLEN];
    bool ok;
    Parameters p;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> g(statelock);
        ok = readdescription(text, msg, sizeof msg);
        bool named = true;
        for (int i = 0; ok && i <= line.N; i++)
            named = named && machinenamed(i);
        for (int j = 1; ok && j <= line.N; j++)
            named = named && buffernamed(j);
        if (ok && !named)
            ok = checkline(msg, sizeof msg); // refuses, naming the first block missing
        if (ok)
            p = parameters();
    }
    if (!ok)
        throw py::value_error(std::string("fluidline: input: ") + msg);
    return linedict(p);
}

// The description text of the given parameters, from the library's writer.
std::string writeline(const std::vector<MachineFields> &machines,
                      const std::vector<double> &capacities, long long seed, double runlength,
                      long long nrrun) {
    long long n = static_cast<long long>(capacities.size());
    if (n < 1 || n > MAX_MACHINES - 1)
        throw py::value_error("length: " + std::to_string(n) + " is outside 1.." +
                              std::to_string(MAX_MACHINES - 1));
    if (static_cast<long long>(machines.size()) != n + 1)
        throw py::value_error("a line of " + std::to_string(n) + " buffers has " +
                              std::to_string(n + 1) + " machines, not " +
                              std::to_string(machines.size()));
    for (size_t i = 0; i < machines.size(); i++)
        if (machines[i].size() != NMACHINEFIELDS)
            throw py::value_error("machine " + std::to_string(i) + ": " +
                                  std::to_string(NMACHINEFIELDS) + " fields, not " +
                                  std::to_string(machines[i].size()));
    if (seed < INT32_MIN || seed > INT32_MAX)
        throw py::value_error("seed: " + std::to_string(seed) +
                              " is outside the 32-bit signed range");
    if (nrrun < INT32_MIN || nrrun > INT32_MAX)
        throw py::value_error("nrrun: " + std::to_string(nrrun) + " is outside 1.." +
                              std::to_string(MAX_RUNS - 1));
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> g(statelock);
    resetstate();
    line.N = static_cast<int>(n);
    for (int i = 0; i <= line.N; i++) {
        const MachineFields &m = machines[static_cast<size_t>(i)];
        size_t k = 0;
        for (const LineField &f : linefields)
            if (f.block == MACHINEBLOCK)
                realslot(f, i) = m[k++];
    }
    for (int j = 1; j <= line.N; j++)
        line.K[j] = capacities[static_cast<size_t>(j - 1)];
    line.seed = static_cast<int>(seed);
    line.runlength = runlength;
    line.nrrun = static_cast<int>(nrrun);
    MemoryStream out;
    if (!writedescription(out.file()))
        throw std::runtime_error("the description could not be written");
    return out.text();
}

template <class T> py::array_t<T> array2(size_t rows, size_t cols, const std::vector<T> &v) {
    py::array_t<T> a({rows, cols});
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// One simulation. Returns the program's status, standard output and standard error; on
// status 0 also the per-run values and the histogram counts, straight from the record, and
// with states the state split: its JSON as fluidline --states writes it, and its per-run values.
py::dict simulate(const std::string &text, bool check, bool states) {
    ProgramRun run;
    size_t n = 0, runs = 0;
    std::vector<double> th, l1, ls, fm, vm, capacity;
    // The summaries over runs as the report takes them: [mean, spread] per buffer or machine.
    std::vector<double> sth, sl1, sls, sfm, svm;
    double flowtime = 0;
    std::vector<std::int64_t> counts;
    long long nrsample = 0;
    // The split's per-run values: [run][machine][state], [run][buffer][state], [run][machine].
    std::vector<double> machstates, bufstates, machout;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> g(statelock);
        run = runprogram(text, check, states);
        if (run.status == 0 && states)
            for (int r = 1; r <= line.nrrun; r++) {
                for (int i = 0; i <= line.N; i++) {
                    for (int p = 0; p < MACHPARTS; p++)
                        machstates.push_back(machfraction(r, i, p));
                    machout.push_back(machoutput(r, i));
                }
                for (int j = 1; j <= line.N; j++)
                    for (int p = 0; p < BUFPARTS; p++)
                        bufstates.push_back(buffraction(r, j, p));
            }
        if (run.status == 0) {
            n = static_cast<size_t>(line.N);
            runs = static_cast<size_t>(line.nrrun);
            for (size_t r = 1; r <= runs; r++) {
                th.push_back(line.TH[r]);
                for (size_t j = 1; j <= n; j++) {
                    l1.push_back(line.L1[r][j]);
                    ls.push_back(line.LS[r][j]);
                }
                for (size_t i = 0; i <= n; i++) {
                    fm.push_back(line.FM[r][i]);
                    vm.push_back(line.VM[r][i]);
                }
            }
            for (size_t j = 1; j <= n; j++) {
                capacity.push_back(line.K[j]);
                for (int bin = 0; bin < HISTO_BINS; bin++)
                    counts.push_back(line.histo[j][bin]);
            }
            nrsample = line.nrsample;
            auto put = [](std::vector<double> &to, Summary m) {
                to.push_back(m.mean);
                to.push_back(m.spread);
            };
            put(sth, summarize([](int r) { return line.TH[r]; }));
            for (int j = 1; j <= line.N; j++) {
                put(sl1, summarize([j](int r) { return line.L1[r][j]; }));
                put(sls, summarize([j](int r) { return line.LS[r][j]; }));
            }
            for (int i = 0; i <= line.N; i++) {
                put(sfm, summarize([i](int r) { return line.FM[r][i]; }));
                put(svm, summarize([i](int r) { return line.VM[r][i]; }));
            }
            flowtime = meanflowtime();
        }
    }
    py::dict d;
    d["status"] = run.status;
    d["out"] = run.out;
    d["err"] = run.err;
    if (run.status != 0)
        return d;
    d["throughput"] = py::array_t<double>(static_cast<py::ssize_t>(runs), th.data());
    d["meancontent"] = array2(runs, n, l1);
    d["stdvcontent"] = array2(runs, n, ls);
    d["fractionmaxrate"] = array2(runs, n + 1, fm);
    d["meandurationmaxrate"] = array2(runs, n + 1, vm);
    d["capacity"] = py::array_t<double>(static_cast<py::ssize_t>(n), capacity.data());
    d["counts"] = array2(n, static_cast<size_t>(HISTO_BINS), counts);
    d["nrsample"] = nrsample;
    py::dict summary;
    summary["throughput"] = array2(1, 2, sth);
    summary["meancontent"] = array2(n, 2, sl1);
    summary["stdvcontent"] = array2(n, 2, sls);
    summary["fractionmaxrate"] = array2(n + 1, 2, sfm);
    summary["meandurationmaxrate"] = array2(n + 1, 2, svm);
    d["summary"] = summary;
    d["meanflowtime"] = flowtime;
    if (states) {
        d["states"] = run.states;
        py::array_t<double> m({runs, n + 1, static_cast<size_t>(MACHPARTS)});
        std::copy(machstates.begin(), machstates.end(), m.mutable_data());
        py::array_t<double> b({runs, n, static_cast<size_t>(BUFPARTS)});
        std::copy(bufstates.begin(), bufstates.end(), b.mutable_data());
        d["machinestates"] = m;
        d["bufferstates"] = b;
        d["output"] = array2(runs, n + 1, machout);
    }
    return d;
}

// The exact figures of a two-machine line, in the order of the sweep's exact columns, with
// the solver's sizes; refusals and numeric failures with fluidline-exact's lines.
py::tuple exact(const std::string &text) {
    char msg[512];
    bool readok, solved = false, numeric = false;
    ExactFigures f;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> g(statelock);
        readok = readdescription(text, msg, INPUT_MSGLEN) && checkline(msg, INPUT_MSGLEN);
        if (readok) {
            solved = exactline(f, msg, sizeof msg);
            numeric = !solved && exactnumericfailure();
        }
    }
    if (!readok || (!solved && !numeric))
        throw py::value_error(std::string("fluidline-exact: input: ") + msg);
    if (numeric)
        throw std::runtime_error(std::string("fluidline-exact: ") + msg);
    std::vector<double> values = sweep::exactvalues(f);
    return py::make_tuple(values, f.states, f.modes);
}

// fluidline-approx's figures of a line of any length: their names and values in its order, the
// reasons of a flagged line, the largest block's states and the blocks' throughputs; a refusal
// or a line no block of which could be solved with fluidline-approx's line.
py::dict approx(const std::string &text) {
    char msg[700]; // room for a block's failure
    bool readok, solved = false;
    ApproxFigures f;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> g(statelock);
        // The figures are those of the line alone: the run settings are not checked.
        readok = readdescription(text, msg, sizeof msg) && checkmodel(msg, sizeof msg);
        if (readok)
            solved = approxline(f, msg, sizeof msg);
    }
    if (!readok)
        throw py::value_error(std::string("fluidline-approx: input: ") + msg);
    if (!solved)
        throw std::runtime_error(std::string("fluidline-approx: ") + msg);
    std::vector<std::string> names;
    std::vector<double> values;
    for (const ApproxFigure &x : approxfigurelist(f)) {
        names.push_back(approxfigurename(x));
        values.push_back(x.value);
    }
    py::dict d;
    d["names"] = names;
    d["values"] = values;
    d["flags"] = f.flags;
    d["states"] = f.states;
    d["widened"] = f.widened;
    d["blockthroughput"] =
        std::vector<double>(f.blockthroughput.begin() + 1, f.blockthroughput.end());
    return d;
}

// A point's outcome as bytes, for the way back from a worker: the verdict, the message and the
// report's summary (the judge has dropped its distributions). Its parts are plain structs.
class Packed {
  public:
    std::string bytes;
    template <class T> void put(const T &x) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char *>(&x), sizeof x);
    }
    template <class T> void put(const std::vector<T> &v) {
        static_assert(std::is_trivially_copyable_v<T>);
        put(v.size());
        bytes.append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
    }
    template <class T> void put(const std::vector<std::vector<T>> &v) {
        put(v.size());
        for (const std::vector<T> &x : v)
            put(x);
    }
    void put(const std::string &t) {
        put(t.size());
        bytes.append(t);
    }
};

class Unpacked {
  public:
    explicit Unpacked(const std::string &b) : bytes(b) {}
    template <class T> void get(T &x) {
        static_assert(std::is_trivially_copyable_v<T>);
        take(&x, sizeof x);
    }
    template <class T> void get(std::vector<T> &v) {
        static_assert(std::is_trivially_copyable_v<T>);
        size_t n;
        get(n);
        if (n > (bytes.size() - at) / sizeof(T))
            cutshort();
        v.resize(n);
        take(v.data(), n * sizeof(T));
    }
    template <class T> void get(std::vector<std::vector<T>> &v) {
        size_t n;
        get(n);
        if (n > (bytes.size() - at) / sizeof(size_t))
            cutshort();
        v.resize(n);
        for (std::vector<T> &x : v)
            get(x);
    }
    void get(std::string &t) {
        size_t n;
        get(n);
        if (n > bytes.size() - at)
            cutshort();
        t.resize(n);
        take(t.data(), n);
    }

  private:
    [[noreturn]] static void cutshort() {
        throw std::runtime_error("fluidline-sweep: a worker's result is cut short");
    }
    void take(void *to, size_t n) {
        if (bytes.size() - at < n)
            cutshort();
        std::memcpy(to, bytes.data() + at, n);
        at += n;
    }
    const std::string &bytes;
    size_t at = 0;
};

std::string packoutcome(const sweep::Outcome &o) {
    const report::Report &r = o.rep;
    Packed p;
    p.put(o.ok);
    p.put(o.message);
    p.put(r.length);
    p.put(r.machines);
    p.put(r.buffers);
    p.put(r.seed);
    p.put(r.runlength);
    p.put(r.nrrun);
    p.put(r.throughput);
    p.put(r.meancontent);
    p.put(r.stdvcontent);
    p.put(r.meanflowtime);
    p.put(r.fractionmaxrate);
    p.put(r.meandurationmaxrate);
    const report::Split &s = o.split;
    p.put(s.nrrun);
    p.put(s.machines);
    p.put(s.output);
    p.put(s.buffers);
    p.put(s.bottleneck.has_value());
    p.put(s.bottleneck.value_or(-1));
    p.put(s.verdict);
    p.put(s.arrows.size());
    for (const report::SplitArrow &a : s.arrows) {
        p.put(a.buffer);
        p.put(a.points);
        p.put(a.blockage);
        p.put(a.starvation);
        p.put(a.difference);
    }
    return p.bytes;
}

sweep::Outcome unpackoutcome(const std::string &bytes) {
    sweep::Outcome o;
    report::Report &r = o.rep;
    Unpacked u(bytes);
    u.get(o.ok);
    u.get(o.message);
    u.get(r.length);
    u.get(r.machines);
    u.get(r.buffers);
    u.get(r.seed);
    u.get(r.runlength);
    u.get(r.nrrun);
    u.get(r.throughput);
    u.get(r.meancontent);
    u.get(r.stdvcontent);
    u.get(r.meanflowtime);
    u.get(r.fractionmaxrate);
    u.get(r.meandurationmaxrate);
    report::Split &s = o.split;
    u.get(s.nrrun);
    u.get(s.machines);
    u.get(s.output);
    u.get(s.buffers);
    bool named;
    int machine;
    u.get(named);
    u.get(machine);
    if (named)
        s.bottleneck = machine;
    u.get(s.verdict);
    size_t arrows;
    u.get(arrows);
    for (size_t k = 0; k < arrows; k++) {
        report::SplitArrow a;
        u.get(a.buffer);
        u.get(a.points);
        u.get(a.blockage);
        u.get(a.starvation);
        u.get(a.difference);
        s.arrows.push_back(std::move(a));
    }
    return o;
}

// What a worker makes of a point: its description built again (it was checked before the
// runs), the program's run on it (with the state split if asked for), judged as fluidline-sweep
// judges the process it starts.
std::string runpoint(const sweep::Sweep &sw, long p, bool states) {
    std::string text, err;
    if (!sweep::makepoint(sw, p, text, err))
        return packoutcome(sweep::Outcome{false, err, {}, {}});
    ProgramRun run = runprogram(text, true, states);
    sweep::Outcome o = sweep::judge(sweep::Exit{true, false, run.status}, run.out, run.err);
    if (states)
        sweep::judgesplit(o, true, run.states);
    return packoutcome(o);
}

// Whether a Python signal handler (Ctrl-C) asks to stop; the exception stays set.
bool pythoninterrupted() {
    py::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
}

// A sweep, as fluidline-sweep runs it: either the cross product of grid (PATH=VALUES
// settings) or the given points (each a list of PATH=VALUE settings over the same paths),
// changed from the base description. Returns the table's text and the number of points that
// failed. Bad settings or points raise ValueError with fluidline-sweep's line.
py::tuple runsweep(const std::string &base, const std::vector<std::string> &grid,
                   const std::vector<std::vector<std::string>> &points, int jobs, bool groupseeds,
                   bool exact, bool states) {
    std::string err, csv;
    long failed = 0;
    bool interrupted = false, refused = false;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> g(statelock);
        // The grid, or the settings of each given point, parsed; a given point is run as the one
        // point of a sweep of the base with its settings.
        sweep::Sweep gridsweep;
        std::vector<std::vector<sweep::Setting>> given;
        auto parse = [&](const std::vector<std::string> &texts, std::vector<sweep::Setting> &out) {
            for (const std::string &t : texts) {
                sweep::Setting setting;
                if (!sweep::parsesetting(t, setting, err))
                    return false;
                out.push_back(setting);
            }
            return true;
        };
        auto pointsweep = [&](size_t k) {
            sweep::Sweep sw;
            sw.base = base;
            sw.settings = given[k];
            return sw;
        };
        resetstate();
        refused = !sweep::readtext(base, err);
        if (refused)
            err = "the base description: " + err;
        if (!refused && points.empty()) {
            gridsweep.base = base;
            refused = !parse(grid, gridsweep.settings) || !sweep::countpoints(gridsweep, err);
        }
        if (!refused && static_cast<long>(points.size()) > sweep::MAXPOINTS) {
            refused = true;
            err = std::to_string(points.size()) + " points, more than " +
                  std::to_string(sweep::MAXPOINTS);
        }
        for (size_t k = 0; !refused && k < points.size(); k++) {
            given.emplace_back();
            refused = !parse(points[k], given.back());
            if (!refused) {
                sweep::Sweep sw = pointsweep(k);
                refused = !sweep::countpoints(sw, err); // a path set twice
            }
            if (refused)
                err = "point " + std::to_string(k + 1) + ": " + err;
        }
        const std::vector<sweep::Setting> &first = points.empty() ? gridsweep.settings : given[0];
        std::vector<std::string> paths;
        if (!refused)
            for (const sweep::Setting &s : first)
                paths.push_back(s.path.text);
        int seedcolumn = -1;
        for (size_t k = 0; k < paths.size(); k++)
            if (paths[k] == "seed")
                seedcolumn = static_cast<int>(k);
        if (!refused && groupseeds && seedcolumn < 0) {
            refused = true;
            err = "grouping by seed needs the seed among the varied paths";
        }

        // Every point is built and checked before anything runs, and solved exactly if asked.
        std::vector<sweep::Row> rows;
        int maxlength = 1;
        sweep::ExactCache exactcache;
        auto addpoint = [&](const sweep::Sweep &sw, long p, long number) {
            std::string text;
            if (!sweep::makepoint(sw, p, text, err)) {
                // A given point is the first of its own sweep: give its own number.
                if (!points.empty() && err.rfind("point 1 ", 0) == 0)
                    err = "point " + std::to_string(number) + err.substr(7);
                return false;
            }
            maxlength = std::max(maxlength, line.N);
            sweep::Row r;
            r.point = number;
            std::vector<long> c = sweep::choices(sw, p);
            for (size_t k = 0; k < sw.settings.size(); k++)
                r.values.push_back(sweep::valuetext(sw.settings[k], sw.settings[k].values[c[k]]));
            if (exact)
                r.exact = exactcache.get(text);
            rows.push_back(std::move(r));
            return true;
        };
        if (!refused && points.empty())
            for (long p = 0; !refused && p < gridsweep.points; p++)
                refused = !addpoint(gridsweep, p, p + 1);
        for (size_t k = 0; !refused && k < given.size(); k++)
            refused = !addpoint(pointsweep(k), 0, static_cast<long>(k) + 1);

        std::vector<PoolRun> results;
        int workers = jobs > 0 ? jobs : sweep::cpucount();
        if (!refused) {
            // Point k is point k of the grid, or the one point of the k-th given point's sweep.
            auto work = [&](long k) {
                return points.empty() ? runpoint(gridsweep, k, states)
                                      : runpoint(pointsweep(static_cast<size_t>(k)), 0, states);
            };
            if (!runpool(static_cast<long>(rows.size()), workers, work, results, pythoninterrupted,
                         err)) {
                interrupted = err.empty();
                if (!interrupted)
                    throw std::runtime_error("fluidline-sweep: " + err);
            }
        }
        if (!refused && !interrupted) {
            for (size_t p = 0; p < rows.size(); p++) {
                const PoolRun &r = results[p];
                // A worker that ended while it ran the point: judged as a process that did.
                rows[p].outcome =
                    r.done ? unpackoutcome(r.result)
                           : sweep::judge(sweep::Exit{true, r.signal != 0,
                                                      r.signal != 0 ? r.signal : r.status},
                                          "", "");
                failed += rows[p].outcome.ok ? 0 : 1;
            }
            MemoryStream out;
            if (!sweep::writetable(out.file(), paths, rows, maxlength, groupseeds ? seedcolumn : -1,
                                   exact, states))
                throw std::runtime_error("fluidline-sweep: the table could not be written");
            csv = out.text();
        }
    }
    if (interrupted)
        throw py::error_already_set();
    if (refused)
        throw py::value_error("fluidline-sweep: " + err);
    return py::make_tuple(csv, failed);
}

// Throw the engine's consistency failure with the given text, as the engine would.
void consistencyfailure(const std::string &text) {
    try {
        fatal("%s", text.c_str());
    } catch (const ConsistencyFailure &e) {
        throw std::runtime_error(e.what());
    }
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The fluidline simulator, exact solver and sweep inside the Python process.";
    m.attr("version") = FLUIDLINE_VERSION;
    m.attr("HISTO_BINS") = HISTO_BINS;
    // The state split's states, in its order, as fluidline --states names them.
    m.attr("MACHINE_PARTS") =
        py::tuple(py::cast(std::vector<std::string>(machpartname, machpartname + MACHPARTS)));
    m.attr("BUFFER_PARTS") =
        py::tuple(py::cast(std::vector<std::string>(bufpartname, bufpartname + BUFPARTS)));
    m.def("read", &readline, py::arg("text"));
    m.def("write", &writeline, py::arg("machines"), py::arg("capacities"), py::arg("seed"),
          py::arg("runlength"), py::arg("nrrun"));
    m.def("simulate", &simulate, py::arg("text"), py::arg("check") = true,
          py::arg("states") = false);
    m.def("exact", &exact, py::arg("text"));
    m.def("approx", &approx, py::arg("text"));
    m.def("exactcolumns", []() { return sweep::exactcolumns(); });
    // fluidline-exact's figures in its order, each as (name, the sweep's column).
    py::list exactfigures;
    for (size_t k = 0; k < EXACT_NFIGURES; k++)
        exactfigures.append(py::make_tuple(exactname(EXACT_FIGURES[k]), sweep::exactcolumns()[k]));
    m.attr("EXACT_FIGURES") = py::tuple(exactfigures);
    m.def("sweep", &runsweep, py::arg("base"), py::arg("grid"), py::arg("points"), py::arg("jobs"),
          py::arg("groupseeds"), py::arg("exact"), py::arg("states") = false);
    m.def("cpucount", &sweep::cpucount);
    m.def(
        "tquantile", [](double p, int df) { return report::tquantile(p, df); }, py::arg("p"),
        py::arg("df"));
    m.def(
        "fit",
        [](double mean, double sd, double m3) {
            Fit f = fitmoments(mean, sd, m3);
            static const char *const kinds[] = {"fixed", "erlang", "hyper3", "hyperbal",
                                                "hyperlim"};
            py::dict d;
            d["kind"] = kinds[f.kind];
            d["mean"] = f.mean;
            d["cv2"] = f.cv2;
            d["k"] = f.k;
            d["p"] = f.p;
            d["mu"] = f.mu;
            d["p1"] = f.p1;
            d["mu1"] = f.mu1;
            d["mu2"] = f.mu2;
            return d;
        },
        py::arg("mean"), py::arg("sd"), py::arg("m3"));
    m.def("_consistencyfailure", &consistencyfailure, py::arg("text"));
}
