/*
 * Turns a report, parsed or as JSON, into a PlotData, and that into a gnuplot script with the data
 * files it reads. Both plotdata overloads fill the same structure; addsplit puts the state split
 * into one already filled. renderplot hands rungnuplot the file names, a callback to writeplotdata
 * and the text of plotscript. The script picks its data by file name and column number, so
 * writeplotdata, plotscript, splitpanel and the list in renderplot have to change together.
 */
#include "plot.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "export.h"
#include "program/status.h"
#include "tquantile.h"

namespace report {

using nlohmann::json;

// The report's vectors count from 0 and its buffers from 1, hence b + 1. Of what figurerow returns
// only ci95 is taken, so the name and index passed to it are blank.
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
    // A line of length buffers has length + 1 machines, numbered from 0, so the bound is
    // inclusive.
    for (int m = 0; m <= r.length; m++)
        d.machines.push_back(
            {m, r.fractionmaxrate[m].mean, figurerow("", 0, r.fractionmaxrate[m], r.nrrun).ci95});
    return d;
}

namespace {

// Thrown by the JSON helpers below and caught in plotdata, which turns it into err and a false
// result.
struct JsonError {
    std::string what;
};

// The check comes first because operator[] on a const json must not be given a missing key. The
// result refers into obj and lasts no longer than obj does.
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

    // Without a "nonfinite" member the map stays empty, and number then reads each null as no
    // value.
    explicit Tables(const json &j) {
        if (!j.contains("nonfinite"))
            return;
        for (const json &f : array(j, "nonfinite", "top level")) {
            const json &t = member(f, "table", "nonfinite"), &r = member(f, "row", "nonfinite"),
                       &c = member(f, "column", "nonfinite"), &v = member(f, "value", "nonfinite");
            // The row must be unsigned because it becomes a size_t key, compared with a position
            // in the table.
            if (!t.is_string() || !r.is_number_unsigned() || !c.is_string() || !v.is_string())
                throw JsonError{"a record of nonfinite is not {table, row, column, value}"};
            // A string other than "inf" and "-inf" reads as NaN.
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
        // The key's row is the record's position in its table: a flag {figures, 3, mean, inf}
        // makes a null in figures[3].mean read as infinity. Flags matter for nulls alone, since a
        // plain number has already been returned.
        auto it = flagged.find({table, k, column});
        if (it == flagged.end())
            return std::nullopt;
        return it->second;
    }

    // Accepts a null only when it is flagged, so the result can still be infinite or NaN.
    double required(const json &rec, const std::string &table, size_t k,
                    const std::string &column) const {
        std::optional<double> x = number(rec, table, k, column);
        if (!x)
            throw JsonError{table + "[" + std::to_string(k) + "]." + column + " is null"};
        return *x;
    }
};

} // namespace

// d is cleared at the start and filled along the way, so after a false result it may hold part of
// a picture and is not to be drawn.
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
        // Checked before the resizes below, so the number in the file cannot ask for more than
        // 100000 buffers.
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
            // Each row is read, also those the picture does not show, so an unflagged null mean
            // anywhere in figures refuses the JSON. ci95 may stay empty. Of two rows with the same
            // name and index the later one stands.
            found[{name.get<std::string>(), index.get<int>()}] = {
                t.required(fs[k], "figures", k, "mean"), t.number(fs[k], "figures", k, "ci95")};
        }
        // Throws for a missing row, so callers need no test. The reference stays good because
        // found is not changed after this point.
        auto figure = [&](const std::string &name, int index) -> const Found & {
            auto it = found.find({name, index});
            if (it == found.end())
                throw JsonError{"figures: no row " + name + " " + std::to_string(index)};
            return it->second;
        };
        // The mean is dereferenced without a test: rows enter found through required, which throws
        // rather than leave it empty.
        d.throughput = *figure("throughput", 0).mean;
        d.throughputci95 = figure("throughput", 0).ci95;
        for (int b = 1; b <= n; b++) {
            PlotBuffer &pb = d.buffers[static_cast<size_t>(b - 1)];
            pb.buffer = b;
            pb.meancontent = *figure("meancontent", b).mean;
            // Sized in advance, so that the rows of distributions can come in any order and be
            // stored by bin number.
            pb.edges.assign(HISTO_BINS + 1, std::nan(""));
            pb.fractions.assign(HISTO_BINS, std::nan(""));
        }
        for (int m = 0; m <= n; m++) {
            const Found &f = figure("fractionmaxrate", m);
            d.machines[static_cast<size_t>(m)] = {m, *f.mean, f.ci95};
        }

        const json &ds = array(j, "distributions", "top level");
        // Rows seen per buffer, compared with HISTO_BINS once all have been read.
        std::vector<int> bins(static_cast<size_t>(n), 0);
        for (size_t k = 0; k < ds.size(); k++) {
            std::string where = "distributions[" + std::to_string(k) + "]";
            const json &b = member(ds[k], "buffer", where), &bin = member(ds[k], "bin", where);
            // The ranges are checked before the values are used, since both index vectors directly
            // below.
            if (!b.is_number_integer() || b.get<long>() < 1 || b.get<long>() > n ||
                !bin.is_number_integer() || bin.get<long>() < 0 || bin.get<long>() >= HISTO_BINS)
                throw JsonError{where + " is not a bin 0.." + std::to_string(HISTO_BINS - 1) +
                                " of a buffer 1.." + std::to_string(n)};
            PlotBuffer &pb = d.buffers[b.get<size_t>() - 1];
            size_t i = bin.get<size_t>();
            // A row writes both of its edges, so the edge between two bins is written twice, as
            // upper of one and lower of the next, and the later row stands. The last bin's upper
            // edge fills the extra element edges[HISTO_BINS]. A null without a flag becomes NaN.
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
            // The capacity is not looked up elsewhere: it is the upper edge of the last bin, and
            // is NaN or infinite when that edge is.
            pb.capacity = pb.edges[HISTO_BINS];
        }

        // The split, when fluidline-report was given it.
        if (found.count({std::string("fraction") + splitmachine[1], 0})) {
            // The condition looks for state 1 because the row of state 0, fractionmaxrate, is
            // required above even without a split. Once that one row is found, every machine 0..n
            // needs a row for each state, or figure throws.
            for (int m = 0; m <= n; m++) {
                PlotSplit ps;
                for (int s = 0; s < SPLIT_MACHINE; s++) {
                    const Found &f = figure(std::string("fraction") + splitmachine[s], m);
                    ps.fraction[s] = *f.mean;
                    // PlotSplit holds plain doubles, so a missing interval is kept as NaN;
                    // writeplotdata later writes it as 0.
                    ps.ci95[s] = f.ci95.value_or(NAN);
                }
                d.split.push_back(ps);
            }
            const json &k = member(member(j, "bottleneck", "top level"), "machine", "bottleneck");
            // machines has n + 1 elements, so machine n is accepted and n + 1 refused. A null
            // leaves bottleneck empty, which the picture words as no single limiting machine.
            if (k.is_number_integer() && k.get<long>() >= 0 && k.get<size_t>() < d.machines.size())
                d.bottleneck = k.get<int>();
            else if (!k.is_null())
                throw JsonError{"bottleneck.machine is neither a machine of the line nor null"};
        }
    } catch (const JsonError &e) {
        err = e.what;
        return false;
    } catch (const json::exception &e) {
        // The library's own errors, such as a failed conversion, end the same way as a JsonError.
        err = e.what();
        return false;
    }
    return true;
}

// Call it after plotdata, since the intervals are worked out with d.nrrun. A split or bottleneck
// already in d is replaced. Each machine of s must hold at least SPLIT_MACHINE figures, as they
// are indexed without a check.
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

// Beyond this width the grid grows downwards only.
constexpr int MAXCOLUMNS = 4;

// The states' colours in the stacked bars, in the order of splitmachine.
const char *const splitcolour[SPLIT_MACHINE] = {"#5fa36f", "#f2c27b", "#b9a6dd",
                                                "#e07b39", "#6a4fb0", "#c0392b"};

// A nearly square grid with one panel per buffer and one for the machines. With 5 buffers there
// are 6 panels: the root 2.45 rounds up to 3 columns, and (6 + 3 - 1) / 3 gives 2 rows. With 20
// buffers, 21 panels would take 5 columns; capped at 4 they need (21 + 4 - 1) / 4 = 6 rows.
void layout(const PlotData &d, int &rows, int &cols) {
    int panels = static_cast<int>(d.buffers.size()) + 1;
    cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(panels))));
    if (cols > MAXCOLUMNS)
        cols = MAXCOLUMNS;
    rows = (panels + cols - 1) / cols;
}

// Whether the bars can stand at real contents. Both writeplotdata and plotscript ask this, and
// they must get the same answer: otherwise the bars would be placed by bin number on an axis of
// contents, or the reverse.
bool usablecapacity(const PlotBuffer &b) {
    if (!(std::isfinite(b.capacity) && b.capacity > 0) || b.edges.size() != HISTO_BINS + 1)
        return false;
    for (double e : b.edges)
        if (!std::isfinite(e))
            return false;
    return true;
}

} // namespace

// The 40 pixels are added once, not per row: 3 buffers make 4 panels in a 2 by 2 grid, so 1120 by
// 840.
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
            // The third column gives each box its own width. With capacity 50, bin 3 runs from 1.5
            // to 2 and is written with center 1.75 and width 0.5; numbered instead, it gets 3.5
            // and 1.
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
                // A fraction that is not finite counts as 0, so that the segments stacked above it
                // still have a finite bottom.
                double x = std::isfinite(d.split[m].fraction[p]) ? d.split[m].fraction[p] : 0;
                // Bottom and top are cumulative heights: fractions 0.5 and 0.2 give the pairs 0
                // 0.5 and 0.5 0.7. Each state takes three columns after the machine number, which
                // splitpanel's column arithmetic relies on.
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
    // A missing interval is written as 0 to keep the third column filled: the script adds it to
    // the fraction to place the value labels, which then sit right on top of the bar.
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
    // The machines stand at 0..n-1, so this leaves half a unit on either side.
    s << "set xrange [-0.5:" << n - 0.5 << "]\n";
    // The stack reaches about 1; the rest, up to 1.12, holds the bottleneck's label at 1.07 and
    // its arrow from 1.055 down to 1.005.
    s << "set yrange [0:1.12]\nset ytics 0,0.2,1\n";
    // Up to 20 machines are all numbered, up to 50 every fifth, and beyond that every tenth, to
    // keep the numbers apart.
    s << "set xtics " << (n <= 20 ? 1 : n <= 50 ? 5 : 10) << "\n";
    if (d.bottleneck)
        s << "set label \"bottleneck\" at " << *d.bottleneck
          << ", 1.07 center tc rgb \"#b03020\" font \",10\" front\n"
          << "set arrow from " << *d.bottleneck << ", 1.055 to " << *d.bottleneck
          << ", 1.005 head size screen 0.008,30 lw 1.5 lc rgb \"#b03020\" front\n";
    s << "plot ";
    for (int p = 0; p < SPLIT_MACHINE; p++) {
        // gnuplot counts columns from 1 and column 1 is the machine, so state p starts at 2 + 3p:
        // state 2 has its bottom in column 8, its top in 9 and its interval in 10. The box runs
        // from bottom to top, 0.3 to each side of the machine.
        int b = 2 + 3 * p, t = b + 1;
        s << (p ? ", " : "") << "\"split.dat\" using 1:(($" << b << "+$" << t
          << ")/2):($1-0.3):($1+0.3):" << b << ":" << t << " with boxxyerror lc rgb \""
          << splitcolour[p] << "\" title \"" << splitmachine[p] << "\"";
    }
    if (intervals)
        for (int p = 0; p < SPLIT_MACHINE; p++) {
            // Here t is the column of the state's top and t + 1 its half-width. A vector starts at
            // top minus half-width and rises by twice that: 0.7 with 0.02 runs from 0.68 to 0.72.
            // Steps of 0.1 from -0.25 keep the six states' bars apart and within the box.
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
    // The size is taken as a pair: if either side is not positive, the default replaces both.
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

    std::string title = "throughput " + scriptnumber(d.throughput);
    // With several runs but no finite interval the title gives the throughput alone.
    if (d.throughputci95 && std::isfinite(*d.throughputci95))
        title += " \u00b1 " + scriptnumber(*d.throughputci95, "%.3g") + " (95% CI over " +
                 std::to_string(d.nrrun) + " runs)";
    else if (d.nrrun == 1)
        title += " (1 run: no confidence interval)";
    // gnuplot moves to the next cell at each plot command, row by row. So every panel below must
    // issue exactly one, and their order here is their order in the picture, with the machines
    // last.
    s << "set multiplot layout " << rows << "," << cols << " title \"" << title
      << "\" font \",14\"\n";

    for (const PlotBuffer &b : d.buffers) {
        bool usable = usablecapacity(b);
        s << "reset\n"; // nothing carries over from the previous panel
        s << "set style fill solid 0.7 border rgb \"#1f3f66\"\nunset key\n";
        s << "set grid ytics lc rgb \"#d0d0d0\"\n";
        s << "set title \"buffer " << b.buffer << ": content distribution (capacity "
          << scriptnumber(b.capacity) << ")\"\n";
        if (usable) {
            s << "set xlabel \"content of buffer " << b.buffer << "\"\n";
            // 17 digits, as datum writes the data, so that rounding does not set the axis end
            // apart from the last bin's edge; the title makes do with the short form.
            s << "set xrange [0:" << scriptnumber(b.capacity, "%.17g") << "]\n";
            // scriptnumber takes finite values only, so a mean that is not finite gets neither
            // line nor label.
            if (std::isfinite(b.meancontent)) {
                s << "set arrow from " << scriptnumber(b.meancontent, "%.17g") << ", graph 0 to "
                  << scriptnumber(b.meancontent, "%.17g")
                  << ", graph 1 nohead dt 2 lw 1.5 lc rgb \"#b03020\" front\n";
                // The label goes to the side of the line with more room: at a mean of 30 with
                // capacity 100 it starts at the line and runs right, at 80 it ends there.
                bool left = b.meancontent < b.capacity / 2;
                s << "set label \" mean " << scriptnumber(b.meancontent) << " \" at "
                  << scriptnumber(b.meancontent, "%.17g") << ", graph 0.93 "
                  << (left ? "left" : "right") << " tc rgb \"#b03020\" front\n";
            }
        } else {
            s << "set xlabel \"content bin of buffer " << b.buffer << " (0 to 99)\"\n";
            s << "set xrange [0:100]\n";
        }
        s << "set ylabel \"fraction of time\"\n";
        if (o.logy) {
            // Zero has no place on a logarithmic axis, so the axis starts at half the smallest
            // positive fraction: 0.0004 gives 0.0002. With no positive fraction lo stays 1 and the
            // axis runs from 0.5 to 1.
            double lo = 1;
            for (double f : b.fractions)
                if (std::isfinite(f) && f > 0 && f < lo)
                    lo = f;
            s << "set logscale y\n";
            s << "set yrange [" << scriptnumber(lo / 2, "%.3g") << ":1]\n";
        } else {
            double hi = 0;
            for (double f : b.fractions)
                if (std::isfinite(f) && f > hi)
                    hi = f;
            // The axis ends 8% above the highest bar, so 0.25 gives 0.27. If no fraction is
            // positive it ends at 1, since [0:0] would be an empty range.
            s << "set yrange [0:" << scriptnumber(hi > 0 ? hi * 1.08 : 1, "%.3g") << "]\n";
        }
        s << "plot \"buffer" << b.buffer << ".dat\" using 1:2:3 with boxes lc rgb \"#4a7fb8\"\n";
    }

    // The split's panel takes the last cell in place of the one below, so the count in layout
    // holds for both. This path closes the multiplot itself.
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
    // The room above 1 is for the values written over the bars.
    s << "set yrange [0:1.15]\nset ytics 0,0.2,1\n";
    s << "set xtics " << (n <= 20 ? 1 : n <= 50 ? 5 : 10) << "\n";
    s << "set boxwidth 0.6\n";
    s << "plot \"machines.dat\" using 1:2 with boxes lc rgb \"#5fa36f\"";
    // Drawn as in splitpanel: from the fraction minus its half-width, upwards by twice the
    // half-width. The empty name repeats machines.dat.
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

int renderplot(const PlotData &d, const PlotOptions &o, const std::string &outpath,
               std::string &err) {
    // The names must cover the files writeplotdata makes in the scratch folder for this d, under
    // the same conditions.
    std::vector<std::string> files;
    for (const PlotBuffer &b : d.buffers)
        files.push_back("buffer" + std::to_string(b.buffer) + ".dat");
    files.push_back("machines.dat");
    if (!d.split.empty())
        files.push_back("split.dat");
    // d is captured by reference, so the callback must not outlive this call.
    auto write = [&d](const std::string &dir, std::string &e) { return writeplotdata(d, dir, e); };
    return rungnuplot(files, write, plotscript(d, o), outpath, o.format, err);
}

} // namespace report
