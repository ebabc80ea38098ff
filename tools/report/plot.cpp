#include "plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export.h"
#include "outfile.h"
#include "program/status.h"
#include "tquantile.h"

namespace report {

using nlohmann::json;

PlotData plotdata(const Report &r) {
    PlotData d;
    d.nrrun = r.nrrun;
    d.throughput = r.throughput.mean;
    d.throughputci95 = figurerow("", 0, r.throughput, r.nrrun).ci95;
    for (int b = 0; b < r.length; b++) {
        PlotBuffer pb;
        pb.buffer = b + 1;
        pb.capacity = r.buffers[b].capacity;
        pb.meancontent = r.meancontent[b].mean;
        pb.edges = r.distributions[b].edges;
        pb.fractions = r.distributions[b].fractions;
        d.buffers.push_back(std::move(pb));
    }
    for (int m = 0; m <= r.length; m++)
        d.machines.push_back(
            {m, r.fractionmaxrate[m].mean, figurerow("", 0, r.fractionmaxrate[m], r.nrrun).ci95});
    return d;
}

namespace {

struct JsonError {
    std::string what;
};

const json &member(const json &obj, const std::string &key, const std::string &where) {
    if (!obj.is_object() || !obj.contains(key))
        throw JsonError{where + ": no member \"" + key + "\""};
    return obj[key];
}

const json &array(const json &obj, const std::string &key, const std::string &where) {
    const json &a = member(obj, key, where);
    if (!a.is_array())
        throw JsonError{where + "." + key + " is not an array"};
    return a;
}

// The tables of fluidline-report's JSON, read through its "nonfinite" flags.
struct Tables {
    // (table, row, column) of a flagged null -> its value
    std::map<std::tuple<std::string, size_t, std::string>, double> flagged;

    explicit Tables(const json &j) {
        if (!j.contains("nonfinite"))
            return;
        for (const json &f : array(j, "nonfinite", "top level")) {
            const json &t = member(f, "table", "nonfinite"), &r = member(f, "row", "nonfinite"),
                       &c = member(f, "column", "nonfinite"), &v = member(f, "value", "nonfinite");
            if (!t.is_string() || !r.is_number_unsigned() || !c.is_string() || !v.is_string())
                throw JsonError{"a record of nonfinite is not {table, row, column, value}"};
            double x = v == "inf" ? INFINITY : v == "-inf" ? -INFINITY : std::nan("");
            flagged[{t.get<std::string>(), r.get<size_t>(), c.get<std::string>()}] = x;
        }
    }

    // Row k of table's column as a number; empty for a null without a flag (ci95 of one run).
    std::optional<double> number(const json &rec, const std::string &table, size_t k,
                                 const std::string &column) const {
        std::string where = table + "[" + std::to_string(k) + "]";
        const json &v = member(rec, column, where);
        if (v.is_number())
            return v.get<double>();
        if (!v.is_null())
            throw JsonError{where + "." + column + " is not a number"};
        auto it = flagged.find({table, k, column});
        if (it == flagged.end())
            return std::nullopt;
        return it->second;
    }

    double required(const json &rec, const std::string &table, size_t k,
                    const std::string &column) const {
        std::optional<double> x = number(rec, table, k, column);
        if (!x)
            throw JsonError{table + "[" + std::to_string(k) + "]." + column + " is null"};
        return *x;
    }
};

} // namespace

bool plotdata(const json &j, PlotData &d, std::string &err) {
    d = PlotData{};
    try {
        if (!j.is_object() || !j.contains("format") || j["format"] != "fluidline-report")
            throw JsonError{"not the JSON of fluidline-report (no \"format\": "
                            "\"fluidline-report\")"};
        if (!j.contains("version") || j["version"] != 2)
            throw JsonError{"not version 2 of fluidline-report's JSON: write it again with this "
                            "fluidline-report"};
        Tables t(j);
        const json &p = member(j, "parameters", "top level");
        const json &nr = member(p, "nrrun", "parameters");
        if (!nr.is_number_integer() || nr.get<long>() < 1)
            throw JsonError{"parameters.nrrun is not an integer >= 1"};
        d.nrrun = nr.get<int>();
        const json &len = member(p, "length", "parameters");
        if (!len.is_number_integer() || len.get<long>() < 1 || len.get<long>() > 100000)
            throw JsonError{"the JSON needs N >= 1 buffers (parameters.length)"};
        int n = len.get<int>();
        d.buffers.resize(static_cast<size_t>(n));
        d.machines.resize(static_cast<size_t>(n) + 1);

        // The figures by name and index: the rows the picture shows.
        struct Found {
            std::optional<double> mean, ci95;
        };
        std::map<std::pair<std::string, int>, Found> found;
        const json &fs = array(j, "figures", "top level");
        for (size_t k = 0; k < fs.size(); k++) {
            std::string where = "figures[" + std::to_string(k) + "]";
            const json &name = member(fs[k], "figure", where),
                       &index = member(fs[k], "index", where);
            if (!name.is_string() || !index.is_number_integer())
                throw JsonError{where + " has no figure name or index"};
            found[{name.get<std::string>(), index.get<int>()}] = {
                t.required(fs[k], "figures", k, "mean"), t.number(fs[k], "figures", k, "ci95")};
        }
        auto figure = [&](const std::string &name, int index) -> const Found & {
            auto it = found.find({name, index});
            if (it == found.end())
                throw JsonError{"figures: no row " + name + " " + std::to_string(index)};
            return it->second;
        };
        d.throughput = *figure("throughput", 0).mean;
        d.throughputci95 = figure("throughput", 0).ci95;
        for (int b = 1; b <= n; b++) {
            PlotBuffer &pb = d.buffers[static_cast<size_t>(b - 1)];
            pb.buffer = b;
            pb.meancontent = *figure("meancontent", b).mean;
            pb.edges.assign(HISTO_BINS + 1, std::nan(""));
            pb.fractions.assign(HISTO_BINS, std::nan(""));
        }
        for (int m = 0; m <= n; m++) {
            const Found &f = figure("fractionmaxrate", m);
            d.machines[static_cast<size_t>(m)] = {m, *f.mean, f.ci95};
        }

        const json &ds = array(j, "distributions", "top level");
        std::vector<int> bins(static_cast<size_t>(n), 0);
        for (size_t k = 0; k < ds.size(); k++) {
            std::string where = "distributions[" + std::to_string(k) + "]";
            const json &b = member(ds[k], "buffer", where), &bin = member(ds[k], "bin", where);
            if (!b.is_number_integer() || b.get<long>() < 1 || b.get<long>() > n ||
                !bin.is_number_integer() || bin.get<long>() < 0 || bin.get<long>() >= HISTO_BINS)
                throw JsonError{where + " is not a bin 0.." + std::to_string(HISTO_BINS - 1) +
                                " of a buffer 1.." + std::to_string(n)};
            PlotBuffer &pb = d.buffers[b.get<size_t>() - 1];
            size_t i = bin.get<size_t>();
            pb.edges[i] = t.number(ds[k], "distributions", k, "lower").value_or(std::nan(""));
            pb.edges[i + 1] = t.number(ds[k], "distributions", k, "upper").value_or(std::nan(""));
            pb.fractions[i] =
                t.number(ds[k], "distributions", k, "fraction").value_or(std::nan(""));
            bins[b.get<size_t>() - 1]++;
        }
        for (int b = 1; b <= n; b++) {
            if (bins[static_cast<size_t>(b - 1)] != HISTO_BINS)
                throw JsonError{"distributions: buffer " + std::to_string(b) + " has " +
                                std::to_string(bins[static_cast<size_t>(b - 1)]) + " bins, not " +
                                std::to_string(HISTO_BINS)};
            PlotBuffer &pb = d.buffers[static_cast<size_t>(b - 1)];
            pb.capacity = pb.edges[HISTO_BINS];
        }

        // The split, when fluidline-report was given it.
        if (found.count({std::string("fraction") + splitmachine[1], 0})) {
            for (int m = 0; m <= n; m++) {
                PlotSplit ps;
                for (int s = 0; s < SPLIT_MACHINE; s++) {
                    const Found &f = figure(std::string("fraction") + splitmachine[s], m);
                    ps.fraction[s] = *f.mean;
                    ps.ci95[s] = f.ci95.value_or(NAN);
                }
                d.split.push_back(ps);
            }
            const json &k = member(member(j, "bottleneck", "top level"), "machine", "bottleneck");
            if (k.is_number_integer() && k.get<long>() >= 0 && k.get<size_t>() < d.machines.size())
                d.bottleneck = k.get<int>();
            else if (!k.is_null())
                throw JsonError{"bottleneck.machine is neither a machine of the line nor null"};
        }
    } catch (const JsonError &e) {
        err = e.what;
        return false;
    } catch (const json::exception &e) {
        err = e.what();
        return false;
    }
    return true;
}

void addsplit(PlotData &d, const Split &s) {
    d.split.clear();
    for (const std::vector<Figure> &m : s.machines) {
        PlotSplit ps;
        for (int p = 0; p < SPLIT_MACHINE; p++) {
            ps.fraction[p] = m[p].mean;
            ps.ci95[p] = figurerow("", 0, m[p], d.nrrun).ci95.value_or(NAN);
        }
        d.split.push_back(ps);
    }
    d.bottleneck = s.bottleneck;
}

namespace {

constexpr int MAXCOLUMNS = 4;

// The states' colours in the stacked bars, in the order of splitmachine.
const char *const splitcolour[SPLIT_MACHINE] = {"#5fa36f", "#f2c27b", "#b9a6dd",
                                                "#e07b39", "#6a4fb0", "#c0392b"};

void layout(const PlotData &d, int &rows, int &cols) {
    int panels = static_cast<int>(d.buffers.size()) + 1;
    cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(panels))));
    if (cols > MAXCOLUMNS)
        cols = MAXCOLUMNS;
    rows = (panels + cols - 1) / cols;
}

// A number for the script: "%g" of a finite double, which gnuplot reads back as a number.
std::string g(double x, const char *fmt = "%g") {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, x);
    return buf;
}

// A number in a data file: gnuplot takes "NaN" as a missing value.
std::string datum(double x) {
    if (!std::isfinite(x))
        return "NaN";
    return g(x, "%.17g");
}

bool usablecapacity(const PlotBuffer &b) {
    if (!(std::isfinite(b.capacity) && b.capacity > 0) || b.edges.size() != HISTO_BINS + 1)
        return false;
    for (double e : b.edges)
        if (!std::isfinite(e))
            return false;
    return true;
}

} // namespace

void defaultsize(const PlotData &d, int &width, int &height) {
    int rows, cols;
    layout(d, rows, cols);
    width = 560 * cols;
    height = 400 * rows + 40;
}

bool writeplotdata(const PlotData &d, const std::string &dir, std::string &err) {
    for (const PlotBuffer &b : d.buffers) {
        std::string path = dir + "/buffer" + std::to_string(b.buffer) + ".dat";
        std::ofstream f(path);
        f << "# center fraction width\n";
        bool usable = usablecapacity(b);
        for (int k = 0; k < HISTO_BINS && k < static_cast<int>(b.fractions.size()); k++) {
            // The bar of bin k spans its lower edge up to the next one (the capacity for the
            // last bin); without a usable capacity the bins are numbered instead.
            double lo = usable ? b.edges[k] : k, hi = usable ? b.edges[k + 1] : k + 1;
            f << datum((lo + hi) / 2) << ' ' << datum(b.fractions[k]) << ' ' << datum(hi - lo)
              << '\n';
        }
        if (!f) {
            err = "cannot write " + path;
            return false;
        }
    }
    if (!d.split.empty()) {
        // Per machine, for each state: the bottom and top of its segment and its interval.
        std::string path = dir + "/split.dat";
        std::ofstream f(path);
        f << "# machine, then per state: bottom top ci95\n";
        for (size_t m = 0; m < d.split.size(); m++) {
            f << m;
            double bottom = 0;
            for (int p = 0; p < SPLIT_MACHINE; p++) {
                double x = std::isfinite(d.split[m].fraction[p]) ? d.split[m].fraction[p] : 0;
                f << ' ' << datum(bottom) << ' ' << datum(bottom + x) << ' '
                  << datum(std::isfinite(d.split[m].ci95[p]) ? d.split[m].ci95[p] : 0);
                bottom += x;
            }
            f << '\n';
        }
        if (!f) {
            err = "cannot write " + path;
            return false;
        }
    }
    std::string path = dir + "/machines.dat";
    std::ofstream f(path);
    f << "# machine fraction ci95\n";
    for (const PlotMachine &m : d.machines)
        f << m.machine << ' ' << datum(m.fraction) << ' ' << datum(m.ci95 ? *m.ci95 : 0) << '\n';
    if (!f) {
        err = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {

// The machines' panel with the split: a stacked bar per machine, each state's 95% interval as
// an error bar at the top of its segment (the states side by side), the bottleneck labelled.
std::string splitpanel(const PlotData &d) {
    std::ostringstream s;
    bool intervals = d.nrrun > 1;
    int n = static_cast<int>(d.split.size());
    s << "reset\n";
    s << "set style fill solid 0.85 border rgb \"#404040\"\n";
    s << "set key below horizontal font \",9\" samplen 1.5\n";
    s << "set grid ytics lc rgb \"#d0d0d0\"\n";
    std::string verdict = d.bottleneck ? "bottleneck: machine " + std::to_string(*d.bottleneck)
                                       : std::string("no single machine limits the line");
    s << "set title \"machine states" << (intervals ? " (95% CI)" : " (1 run: no CI)") << "; "
      << verdict << "\"\n";
    s << "set xlabel \"machine\"\n";
    s << "set ylabel \"fraction of time\"\n";
    s << "set xrange [-0.5:" << n - 0.5 << "]\n";
    s << "set yrange [0:1.12]\nset ytics 0,0.2,1\n";
    s << "set xtics " << (n <= 20 ? 1 : n <= 50 ? 5 : 10) << "\n";
    if (d.bottleneck)
        s << "set label \"bottleneck\" at " << *d.bottleneck
          << ", 1.07 center tc rgb \"#b03020\" font \",10\" front\n"
          << "set arrow from " << *d.bottleneck << ", 1.055 to " << *d.bottleneck
          << ", 1.005 head size screen 0.008,30 lw 1.5 lc rgb \"#b03020\" front\n";
    s << "plot ";
    for (int p = 0; p < SPLIT_MACHINE; p++) {
        int b = 2 + 3 * p, t = b + 1;
        s << (p ? ", " : "") << "\"split.dat\" using 1:(($" << b << "+$" << t
          << ")/2):($1-0.3):($1+0.3):" << b << ":" << t << " with boxxyerror lc rgb \""
          << splitcolour[p] << "\" title \"" << splitmachine[p] << "\"";
    }
    if (intervals)
        for (int p = 0; p < SPLIT_MACHINE; p++) {
            int t = 3 + 3 * p;
            s << ", \"\" using ($1-0.25+0.1*" << p << "):($" << t << "-$" << t + 1 << "):(0):(2*$"
              << t + 1
              << ") with vectors heads size screen 0.006,90 lw 1.2 lc rgb \"black\" "
                 "notitle";
        }
    s << "\n";
    return s.str();
}

} // namespace

std::string plotscript(const PlotData &d, const PlotOptions &o) {
    int rows, cols, width = o.width, height = o.height;
    layout(d, rows, cols);
    if (width <= 0 || height <= 0)
        defaultsize(d, width, height);
    std::ostringstream s;
    s << "set encoding utf8\n";
    if (o.format == PlotFormat::SVG)
        s << "set terminal svg size " << width << "," << height
          << " noenhanced font \"Sans,11\" background rgb \"white\"\n";
    else
        s << "set terminal pngcairo size " << width << "," << height
          << " noenhanced font \"Sans,11\" background rgb \"white\"\n";
    // No "set output": the picture goes to standard output, which is the output file.

    std::string title = "throughput " + g(d.throughput);
    if (d.throughputci95 && std::isfinite(*d.throughputci95))
        title += " \u00b1 " + g(*d.throughputci95, "%.3g") + " (95% CI over " +
                 std::to_string(d.nrrun) + " runs)";
    else if (d.nrrun == 1)
        title += " (1 run: no confidence interval)";
    s << "set multiplot layout " << rows << "," << cols << " title \"" << title
      << "\" font \",14\"\n";

    for (const PlotBuffer &b : d.buffers) {
        bool usable = usablecapacity(b);
        s << "reset\n"; // nothing carries over from the previous panel
        s << "set style fill solid 0.7 border rgb \"#1f3f66\"\nunset key\n";
        s << "set grid ytics lc rgb \"#d0d0d0\"\n";
        s << "set title \"buffer " << b.buffer << ": content distribution (capacity "
          << g(b.capacity) << ")\"\n";
        if (usable) {
            s << "set xlabel \"content of buffer " << b.buffer << "\"\n";
            s << "set xrange [0:" << g(b.capacity, "%.17g") << "]\n";
            if (std::isfinite(b.meancontent)) {
                s << "set arrow from " << g(b.meancontent, "%.17g") << ", graph 0 to "
                  << g(b.meancontent, "%.17g")
                  << ", graph 1 nohead dt 2 lw 1.5 lc rgb \"#b03020\" front\n";
                bool left = b.meancontent < b.capacity / 2;
                s << "set label \" mean " << g(b.meancontent) << " \" at "
                  << g(b.meancontent, "%.17g") << ", graph 0.93 " << (left ? "left" : "right")
                  << " tc rgb \"#b03020\" front\n";
            }
        } else {
            s << "set xlabel \"content bin of buffer " << b.buffer << " (0 to 99)\"\n";
            s << "set xrange [0:100]\n";
        }
        s << "set ylabel \"fraction of time\"\n";
        if (o.logy) {
            double lo = 1;
            for (double f : b.fractions)
                if (std::isfinite(f) && f > 0 && f < lo)
                    lo = f;
            s << "set logscale y\n";
            s << "set yrange [" << g(lo / 2, "%.3g") << ":1]\n";
        } else {
            double hi = 0;
            for (double f : b.fractions)
                if (std::isfinite(f) && f > hi)
                    hi = f;
            s << "set yrange [0:" << g(hi > 0 ? hi * 1.08 : 1, "%.3g") << "]\n";
        }
        s << "plot \"buffer" << b.buffer << ".dat\" using 1:2:3 with boxes lc rgb \"#4a7fb8\"\n";
    }

    if (!d.split.empty()) {
        s << splitpanel(d);
        s << "unset multiplot\n";
        return s.str();
    }
    s << "reset\n";
    s << "set style fill solid 0.7 border rgb \"#1f5a2e\"\nunset key\n";
    s << "set grid ytics lc rgb \"#d0d0d0\"\n";
    bool intervals = d.nrrun > 1;
    s << "set title \"fraction of time at maximum rate"
      << (intervals ? ", with 95% CI" : " (1 run: no CI)") << "\"\n";
    s << "set xlabel \"machine\"\n";
    s << "set ylabel \"fraction of time at maximum rate\"\n";
    int n = static_cast<int>(d.machines.size());
    s << "set xrange [-0.5:" << n - 0.5 << "]\n";
    s << "set yrange [0:1.15]\nset ytics 0,0.2,1\n";
    s << "set xtics " << (n <= 20 ? 1 : n <= 50 ? 5 : 10) << "\n";
    s << "set boxwidth 0.6\n";
    s << "plot \"machines.dat\" using 1:2 with boxes lc rgb \"#5fa36f\"";
    if (intervals)
        s << ", \"\" using 1:($2-$3):(0):(2*$3) with vectors heads size screen 0.008,90 "
             "lw 1.5 lc rgb \"black\"";
    // Each bar's value, and its interval, above it when there is room.
    if (n <= 6 && intervals)
        s << ", \"\" using 1:($2+$3):(sprintf(\"%.3g \u00b1 %.2g\", $2, $3)) with labels "
             "offset 0,0.8 font \",10\"";
    else if (n <= 12)
        s << ", \"\" using 1:($2+$3):(sprintf(\"%.3g\", $2)) with labels offset 0,0.8 "
             "font \",10\"";
    s << "\n";
    s << "unset multiplot\n";
    return s.str();
}

namespace {

// A scratch directory removed with its files when the object goes.
class ScratchDir {
  public:
    ScratchDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        std::string tmpl = base + "/fluidline-plot.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // Stop signals wait while it is made and noted, so that none can leave it behind.
        sigset_t stops, saved;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, sig);
        sigprocmask(SIG_BLOCK, &stops, &saved);
        if (mkdtemp(buf.data())) {
            path = buf.data();
            if (!removeonstop(path)) {
                rmdir(path.c_str());
                path.clear();
                error = "too many scratch folders at once";
            }
        }
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (path.empty() && error.empty())
            error = std::string("cannot make a directory in ") + base + ": " + std::strerror(errno);
    }
    ~ScratchDir() {
        if (path.empty())
            return;
        for (const std::string &f : files)
            unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
        keeponstop(path);
    }
    std::string path, error;
    std::vector<std::string> files;
};

bool writeall(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(fd, s.data() + off, s.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

std::string readfile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The first few lines of gnuplot's messages, joined for a one-line report.
std::string firstlines(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line) && n < 4) {
        if (line.find_first_not_of(" \t^") == std::string::npos)
            continue;
        if (!out.empty())
            out += " | ";
        out += line;
        n++;
    }
    return out;
}

// Whether a finished picture is whole: a PNG ends in its IEND chunk, an SVG in its closing
// tag. gnuplot ends with status 0 even when a write of its picture failed (a full disk), so
// its status alone does not tell.
bool pngcomplete(const std::string &file, std::string &err) {
    static const unsigned char head[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const unsigned char tail[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::ifstream f(file, std::ios::binary);
    char a[8] = {}, z[12] = {};
    f.read(a, sizeof a);
    bool ok = f.gcount() == 8 && std::memcmp(a, head, 8) == 0;
    if (ok) {
        f.seekg(-12, std::ios::end);
        f.read(z, sizeof z);
        ok = f.gcount() == 12 && std::memcmp(z, tail, 12) == 0;
    }
    if (!ok)
        err = "gnuplot wrote an incomplete PNG picture (no end chunk; a full disk?)";
    return ok;
}

bool svgcomplete(const std::string &file, std::string &err) {
    std::ifstream f(file, std::ios::binary);
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    std::streamoff from = size > 256 ? size - 256 : 0;
    f.seekg(from);
    std::string last(static_cast<size_t>(size - from), '\0');
    f.read(last.data(), static_cast<std::streamsize>(last.size()));
    size_t end = last.find_last_not_of(" \t\r\n");
    bool ok = f && size > 0 && end != std::string::npos && end >= 5 &&
              last.compare(end - 5, 6, "</svg>") == 0;
    if (!ok)
        err = "gnuplot wrote an incomplete SVG picture (no closing </svg>; a full disk?)";
    return ok;
}

// Run gnuplot in dir, whose data files are written, with script on its standard input and
// its standard output to outpath, through a temporary file beside it. Returns status::DONE when
// it wrote a whole picture, now in place; otherwise outpath is as it was before, and the result
// is status::FAILED (gnuplot missing or failing) or status::WRITEERROR (a file not written in
// full) with a message in err.
int rungnuplot(ScratchDir &dir, const std::string &script, const std::string &outpath,
               PlotFormat format, std::string &err) {
    dir.files.push_back("gnuplot.err");
    OutFile pic;
    if (!pic.open(outpath, err))
        return status::WRITEERROR;
    // A device or FIFO cannot be checked once written: the picture goes to the scratch folder
    // first, and is copied there only when whole.
    std::string scratchpic = dir.path + "/picture";
    int out = pic.fd();
    if (pic.direct()) {
        dir.files.push_back("picture");
        out = open(scratchpic.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            err = "cannot write " + scratchpic + ": " + std::strerror(errno);
            return status::WRITEERROR;
        }
    }
    std::string errpath = dir.path + "/gnuplot.err";
    int errfd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2], execerr[2]; // the script; the child's errno should exec fail
    if (errfd < 0 || pipe2(in, O_CLOEXEC) != 0 || pipe2(execerr, O_CLOEXEC) != 0) {
        err = std::string("cannot set up gnuplot: ") + std::strerror(errno);
        if (errfd >= 0)
            close(errfd);
        return status::FAILED;
    }

    pid_t pid = fork();
    if (pid == 0) {
        int e = 0;
        if (chdir(dir.path.c_str()) != 0 || dup2(in[0], 0) < 0 || dup2(out, 1) < 0 ||
            dup2(errfd, 2) < 0) {
            e = errno;
        } else {
            execlp("gnuplot", "gnuplot", static_cast<char *>(nullptr));
            e = errno;
        }
        ssize_t w = write(execerr[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(in[0]);
    close(execerr[1]);
    close(errfd);
    if (pic.direct())
        close(out);
    if (pid < 0) {
        err = std::string("cannot start gnuplot: ") + std::strerror(errno);
        close(in[1]);
        close(execerr[0]);
        return status::FAILED;
    }

    // gnuplot may stop reading early: a write to it then fails instead of killing us.
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    bool sent = writeall(in[1], script);
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);

    int childerr = 0;
    ssize_t got = read(execerr[0], &childerr, sizeof childerr);
    close(execerr[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }

    if (got == static_cast<ssize_t>(sizeof childerr)) {
        err = std::string("cannot run gnuplot: ") + std::strerror(childerr) +
              (childerr == ENOENT ? " (install gnuplot, e.g. the Debian package gnuplot-nox)" : "");
        return status::FAILED;
    }
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
        std::string msg = firstlines(readfile(errpath));
        err = "gnuplot failed" +
              (WIFEXITED(wstatus) ? " with status " + std::to_string(WEXITSTATUS(wstatus))
                                  : std::string(" on a signal")) +
              (msg.empty() ? "" : ": " + msg);
        return status::FAILED;
    }
    if (!sent) {
        err = "gnuplot did not read the whole script";
        return status::FAILED;
    }
    auto complete = format == PlotFormat::PNG ? pngcomplete : svgcomplete;
    const std::string &made = pic.direct() ? scratchpic : pic.writing();
    struct stat st {};
    if (stat(made.c_str(), &st) != 0 || st.st_size == 0) {
        err = "gnuplot wrote nothing to " + outpath; // its writes failed: a full disk
        return status::WRITEERROR;
    }
    if (pic.direct()) {
        if (!complete(scratchpic, err))
            return status::WRITEERROR;
        std::string bytes = readfile(scratchpic);
        if (std::fwrite(bytes.data(), 1, bytes.size(), pic.stream()) != bytes.size()) {
            err = "write error on " + outpath + ": " + std::strerror(errno);
            return status::WRITEERROR;
        }
        return pic.commit(err) ? status::DONE : status::WRITEERROR;
    }
    return pic.commitchecked(complete, err) ? status::DONE : status::WRITEERROR;
}

} // namespace

int renderplot(const PlotData &d, const PlotOptions &o, const std::string &outpath,
               std::string &err) {
    ScratchDir dir;
    if (dir.path.empty()) {
        err = dir.error;
        return status::WRITEERROR;
    }
    for (const PlotBuffer &b : d.buffers)
        dir.files.push_back("buffer" + std::to_string(b.buffer) + ".dat");
    dir.files.push_back("machines.dat");
    if (!d.split.empty())
        dir.files.push_back("split.dat");
    if (!writeplotdata(d, dir.path, err))
        return status::WRITEERROR;
    return rungnuplot(dir, plotscript(d, o), outpath, o.format, err);
}

bool readcsv(const std::string &text, CsvTable &t, std::string &err) {
    t = CsvTable{};
    size_t at = 0, n = text.size();
    int lineno = 1;
    while (at < n) {
        std::vector<std::string> row;
        t.lines.push_back(lineno);
        while (true) { // one field per turn, at its first byte
            std::string field;
            if (at < n && text[at] == '"') {
                int opened = lineno;
                at++;
                while (true) {
                    if (at == n) {
                        err = "line " + std::to_string(opened) + ": a quoted field is not closed";
                        return false;
                    }
                    char c = text[at++];
                    if (c == '"') {
                        if (at < n && text[at] == '"') {
                            field += '"';
                            at++;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n')
                        lineno++;
                    field += c;
                }
                if (at < n && text[at] == '\r' && at + 1 < n && text[at + 1] == '\n')
                    at++;
                if (at < n && text[at] != ',' && text[at] != '\n') {
                    err = "line " + std::to_string(lineno) + ": text after a quoted field";
                    return false;
                }
            } else {
                while (at < n && text[at] != ',' && text[at] != '\n') {
                    if (text[at] == '"') {
                        err = "line " + std::to_string(lineno) +
                              ": a quote inside a field that does not start with one";
                        return false;
                    }
                    field += text[at++];
                }
                if (!field.empty() && field.back() == '\r' && (at == n || text[at] == '\n'))
                    field.pop_back();
            }
            row.push_back(std::move(field));
            if (at < n && text[at] == ',') {
                at++;
                continue;
            }
            break; // at a line end or the end of the text
        }
        if (at < n) { // the '\n'
            at++;
            lineno++;
        }
        t.rows.push_back(std::move(row));
    }
    return true;
}

namespace {

// A cell as a number: all of it read by strtod ("nan" and "inf" included).
bool cellnumber(const std::string &cell, double &x) {
    if (cell.empty())
        return false;
    char *end;
    x = std::strtod(cell.c_str(), &end);
    return *end == '\0';
}

// Order of two cells of a parameter column: as numbers when both are, else as text.
bool cellless(const std::string &a, const std::string &b) {
    double x, y;
    if (cellnumber(a, x) && cellnumber(b, y))
        return x < y;
    return a < b;
}

bool endswithtext(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Text from the table for the script, inside double quotes: only bytes that can neither end
// the string nor start an escape, a macro or a command substitution.
std::string scripttext(const std::string &s) {
    std::string out;
    for (char c : s) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr(" _.,=[]*+-()", c) != nullptr;
        out += keep && c != '\0' ? c : '?';
    }
    return out;
}

} // namespace

bool sweepdata(const std::string &csv, const std::string &xpath, const std::string &figure,
               SweepData &d, std::string &err) {
    d = SweepData{};
    d.xpath = xpath;
    d.figure = endswithtext(figure, ".mean") ? figure.substr(0, figure.size() - 5) : figure;
    CsvTable t;
    if (!readcsv(csv, t, err))
        return false;
    if (t.rows.empty()) {
        err = "empty: not a table of fluidline-sweep";
        return false;
    }
    const std::vector<std::string> &head = t.rows[0];
    int ncol = static_cast<int>(head.size());
    int status = -1;
    for (int c = 0; c < ncol; c++)
        if (head[c] == "status" && status < 0)
            status = c;
    if (ncol < 3 || head[0] != "kind" || head[1] != "point" || status < 0) {
        err = "line 1: not a table of fluidline-sweep (its header starts with kind,point and "
              "has a status column)";
        return false;
    }
    // Parameters lie between point and status; figures follow nseeds, up to message.
    std::vector<std::string> params(head.begin() + 2, head.begin() + status), figures;
    int xcol = -1, ycol = -1, cicol = -1;
    for (int c = 2; c < status; c++)
        if (head[c] == xpath)
            xcol = c;
    for (int c = status + 1; c < ncol; c++) {
        const std::string &h = head[c];
        if (h == "nseeds" || h == "message" || endswithtext(h, ".stdev") ||
            endswithtext(h, ".ci95"))
            continue;
        std::string name = endswithtext(h, ".mean") ? h.substr(0, h.size() - 5) : h;
        figures.push_back(name);
        if (name == d.figure && ycol < 0)
            ycol = c;
    }
    if (xcol < 0) {
        err = "no parameter column \"" + xpath + "\"; the parameters of this table: " +
              (params.empty() ? std::string("none") : joined(params));
        return false;
    }
    if (ycol < 0) {
        err = "no figure \"" + figure + "\" (column \"" + d.figure +
              ".mean\"); the figures of this table: " + joined(figures);
        return false;
    }
    d.intervals = endswithtext(head[ycol], ".mean");
    if (d.intervals) {
        for (int c = status + 1; c < ncol; c++)
            if (head[c] == d.figure + ".ci95")
                cicol = c;
        d.intervals = cicol >= 0;
    }

    for (size_t r = 1; r < t.rows.size(); r++) {
        const std::vector<std::string> &row = t.rows[r];
        if (row.size() == 1 && row[0].empty())
            continue; // a blank line
        if (static_cast<int>(row.size()) != ncol) {
            err = "line " + std::to_string(t.lines[r]) + ": " + std::to_string(row.size()) +
                  " fields where the header has " + std::to_string(ncol);
            return false;
        }
        if (row[0] != "run" && row[0] != "seeds") {
            err = "line " + std::to_string(t.lines[r]) + ": kind \"" + row[0] +
                  "\" is neither run nor seeds";
            return false;
        }
        if (row[0] == "seeds")
            d.kind = "seeds";
    }
    if (d.kind.empty() || xpath == "seed")
        d.kind = "run";

    // The rows of that kind whose x, y and interval are finite numbers.
    struct Point {
        size_t row;
        double x, y, ci;
    };
    std::vector<Point> points;
    for (size_t r = 1; r < t.rows.size(); r++) {
        const std::vector<std::string> &row = t.rows[r];
        if (row[0] != d.kind)
            continue;
        d.rows++;
        Point p{r, 0, 0, 0};
        if (row[status] != "ok") {
            d.failed++;
        } else if (row[xcol].empty() || row[ycol].empty() || (d.intervals && row[cicol].empty())) {
            d.empty++;
        } else if (!cellnumber(row[xcol], p.x) || !cellnumber(row[ycol], p.y) ||
                   (d.intervals && !cellnumber(row[cicol], p.ci)) || !std::isfinite(p.x) ||
                   !std::isfinite(p.y) || !std::isfinite(p.ci)) {
            d.notfinite++;
        } else {
            points.push_back(p);
        }
    }

    // The other parameters that take more than one value among those rows.
    std::vector<int> others;
    for (int c = 2; c < status; c++) {
        if (c == xcol || (d.kind == "seeds" && head[c] == "seed"))
            continue;
        for (const Point &p : points)
            if (t.rows[p.row][c] != t.rows[points[0].row][c]) {
                others.push_back(c);
                d.others.push_back(head[c]);
                break;
            }
    }
    auto comboless = [&](const Point &a, const Point &b) {
        for (int c : others) {
            const std::string &u = t.rows[a.row][c], &v = t.rows[b.row][c];
            if (u != v)
                return cellless(u, v);
        }
        return false;
    };
    std::vector<Point> kept;
    for (const Point &p : points) {
        bool blank = false;
        for (int c : others)
            blank = blank || t.rows[p.row][c].empty();
        if (blank)
            d.empty++;
        else
            kept.push_back(p);
    }
    if (kept.empty()) {
        err = "no usable " + d.kind + " row to plot (" + std::to_string(d.rows) + " " + d.kind +
              " rows: " + std::to_string(d.failed) + " failed, " + std::to_string(d.empty) +
              " with an empty cell, " + std::to_string(d.notfinite) + " not a finite number)";
        return false;
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const Point &a, const Point &b) {
        if (comboless(a, b) || comboless(b, a))
            return comboless(a, b);
        return a.x < b.x;
    });
    for (size_t k = 0; k < kept.size(); k++) {
        const Point &p = kept[k];
        if (k == 0 || comboless(kept[k - 1], p)) {
            SweepSeries s;
            for (int c : others)
                s.label += (s.label.empty() ? "" : ", ") + head[c] + "=" + t.rows[p.row][c];
            d.series.push_back(std::move(s));
        }
        SweepSeries &s = d.series.back();
        s.x.push_back(p.x);
        s.y.push_back(p.y);
        if (d.intervals)
            s.ci95.push_back(p.ci);
    }
    return true;
}

bool writesweepdata(const SweepData &d, const std::string &dir, std::string &err) {
    for (size_t k = 0; k < d.series.size(); k++) {
        const SweepSeries &s = d.series[k];
        std::string path = dir + "/series" + std::to_string(k + 1) + ".dat";
        std::ofstream f(path);
        f << (d.intervals ? "# x y ci95\n" : "# x y\n");
        for (size_t i = 0; i < s.x.size(); i++) {
            f << datum(s.x[i]) << ' ' << datum(s.y[i]);
            if (d.intervals)
                f << ' ' << datum(s.ci95[i]);
            f << '\n';
        }
        if (!f) {
            err = "cannot write " + path;
            return false;
        }
    }
    return true;
}

std::string sweepscript(const SweepData &d, const PlotOptions &o) {
    static const char *const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                          "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
    static const int points[] = {7, 5, 9, 11, 13, 15};
    int width = o.width > 0 ? o.width : SWEEP_WIDTH,
        height = o.height > 0 ? o.height : SWEEP_HEIGHT;
    std::ostringstream s;
    s << "set encoding utf8\n";
    s << (o.format == PlotFormat::SVG ? "set terminal svg size " : "set terminal pngcairo size ")
      << width << "," << height << " noenhanced font \"Sans,11\" background rgb \"white\"\n";
    // No "set output": the picture goes to standard output, which is the output file.
    std::string fig = scripttext(d.figure), x = scripttext(d.xpath);
    // The title centred on the picture, not on the plot, which a legend on the right shifts.
    s << "set label 1 \"" << fig << " against " << x << (d.intervals ? " (95% intervals)" : "")
      << "\" at screen 0.5, screen 0.96 center font \",14\"\nset tmargin 4\n";
    s << "set xlabel \"" << x << "\"\nset ylabel \"" << fig << "\"\n";
    s << "set grid lt 1 lw 1 lc rgb \"#e4e4e4\"\n";
    s << "set offsets graph 0.04, graph 0.04, graph 0.06, graph 0.06\n";
    // A parameter spread over two decades or more reads better on a logarithmic axis.
    double lo = INFINITY, hi = -INFINITY;
    for (const SweepSeries &ser : d.series)
        for (double v : ser.x) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (lo > 0 && hi / lo >= 100)
        s << "set logscale x\n";
    // A few swept values get a tic each, at the value itself.
    std::vector<double> xs;
    for (const SweepSeries &ser : d.series)
        xs.insert(xs.end(), ser.x.begin(), ser.x.end());
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    if (xs.size() <= 12) {
        s << "set xtics (";
        for (size_t i = 0; i < xs.size(); i++)
            s << (i ? ", " : "") << g(xs[i], "%.17g");
        s << ")\n";
    }
    // The legend right of the plot, or below it when its names are long.
    size_t longest = 0;
    for (const SweepSeries &ser : d.series)
        longest = std::max(longest, ser.label.size());
    if (d.series.size() < 2)
        s << "unset key\n";
    else if (longest <= 30)
        s << "set key outside right top vertical Left reverse samplen 2 spacing 1.2\n";
    else
        s << "set key below center horizontal Left reverse samplen 2 spacing 1.2\n";
    s << "set bars 1.5\n";
    s << "plot ";
    for (size_t k = 0; k < d.series.size(); k++) {
        const char *colour = colours[k % (sizeof colours / sizeof colours[0])];
        int pt = points[k % (sizeof points / sizeof points[0])];
        s << (k ? ", \\\n     " : "") << "\"series" << k + 1 << ".dat\" using "
          << (d.intervals ? "1:2:3 with yerrorlines" : "1:2 with linespoints") << " lw 1.5 pt "
          << pt << " ps 0.8 lc rgb \"" << colour << "\" title \"" << scripttext(d.series[k].label)
          << "\"";
    }
    s << "\n";
    return s.str();
}

int rendersweep(const SweepData &d, const PlotOptions &o, const std::string &outpath,
                std::string &err) {
    ScratchDir dir;
    if (dir.path.empty()) {
        err = dir.error;
        return status::WRITEERROR;
    }
    for (size_t k = 0; k < d.series.size(); k++)
        dir.files.push_back("series" + std::to_string(k + 1) + ".dat");
    if (!writesweepdata(d, dir.path, err))
        return status::WRITEERROR;
    return rungnuplot(dir, sweepscript(d, o), outpath, o.format, err);
}

} // namespace report
