/*
 * Turns the CSV table of fluidline-sweep into a gnuplot picture of one figure against one
 * parameter. sweepdata does the reading: it finds the columns, picks the kind of row, counts the
 * rows it cannot use and groups the rest into series, one per combination of the other varying
 * parameters. rendersweep then passes rungnuplot the script from sweepscript and a callback that
 * runs writesweepdata. The flag d.intervals, set in sweepdata, decides in the later steps whether
 * a third column with the interval exists.
 */
#include "sweepplot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "columns.h"
#include "csv.h"

namespace report {

namespace {

// A cell as a number: all of it read by strtod ("nan" and "inf" included).
bool cellnumber(const std::string &cell, double &x) {
    // strtod converts nothing in an empty string and leaves end at the terminator, so without this
    // test an empty cell would pass as 0.
    if (cell.empty())
        return false;
    char *end;
    x = std::strtod(cell.c_str(), &end);
    // "12abc" stops at the a and is refused. x has been overwritten by then, so callers must not
    // use it after a false return.
    return *end == '\0';
}

// Order of two cells of a parameter column: as numbers when both are, else as text.
bool cellless(const std::string &a, const std::string &b) {
    // As numbers "9" comes before "10"; as text it would come after it.
    double x, y;
    if (cellnumber(a, x) && cellnumber(b, y))
        return x < y;
    return a < b;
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
        // strchr also finds the terminating zero of its list, so a zero byte would count as kept
        // without the second test.
        out += keep && c != '\0' ? c : '?';
    }
    return out;
}

} // namespace

// On a false return d may be partly filled. The row counts in it also feed the message given when
// nothing can be plotted.
bool sweepdata(const std::string &csv, const std::string &xpath, const std::string &figure,
               SweepData &d, std::string &err) {
    d = SweepData{};
    d.xpath = xpath;
    d.figure = sweep::figurename(figure);
    common::CsvTable t;
    common::CsvError cerr;
    if (!common::readcsv(csv, t, cerr)) {
        err = "line " + std::to_string(cerr.line) + ": " + cerr.what;
        return false;
    }
    if (t.rows.empty()) {
        err = "empty: not a table of fluidline-sweep";
        return false;
    }
    const std::vector<std::string> &head = t.rows[0];
    int ncol = static_cast<int>(head.size());
    sweep::TableHeader h;
    if (!sweep::readheader(head, h)) {
        err = "line 1: not a table of fluidline-sweep (its header starts with kind,point and "
              "has a status column)";
        return false;
    }
    // Columns 0 and 1 are kind and point, and the parameters lie between them and the status
    // column. -1 stands for not found.
    int status = h.status, xcol = -1, ycol = -1, cicol = -1;
    for (int c = 2; c < status; c++)
        if (head[c] == xpath)
            xcol = c;
    std::vector<std::string> figures;
    for (const sweep::FigureColumn &f : h.figures) {
        figures.push_back(f.name);
        // The ycol test keeps the first column of that name if there are several.
        if (f.name == d.figure && ycol < 0) {
            ycol = f.column;
            d.intervals = f.spread && f.ci95 >= 0;
            cicol = f.ci95;
        }
    }
    if (xcol < 0) {
        err = "no parameter column \"" + xpath + "\"; the parameters of this table: " +
              (h.parameters.empty() ? std::string("none") : joined(h.parameters));
        return false;
    }
    if (ycol < 0) {
        err = "no figure \"" + figure + "\" (column \"" +
              sweep::statcolumn(d.figure, sweep::STAT_MEAN) +
              "\"); the figures of this table: " + joined(figures);
        return false;
    }

    // This first pass checks every row, whatever its kind, so that the second can index cells by
    // column without testing the width again. It also finds out whether the table has any seeds
    // row.
    for (size_t r = 1; r < t.rows.size(); r++) {
        const std::vector<std::string> &row = t.rows[r];
        // Has to come before the width test, which would refuse the single empty field of a blank
        // line.
        if (row.size() == 1 && row[0].empty())
            continue; // a blank line
        if (static_cast<int>(row.size()) != ncol) {
            err = "line " + std::to_string(t.lines[r]) + ": " + std::to_string(row.size()) +
                  " fields where the header has " + std::to_string(ncol);
            return false;
        }
        if (row[0] != sweep::KIND_RUN && row[0] != sweep::KIND_SEEDS) {
            err = "line " + std::to_string(t.lines[r]) + ": kind \"" + row[0] +
                  "\" is neither run nor seeds";
            return false;
        }
        if (row[0] == sweep::KIND_SEEDS)
            d.kind = sweep::KIND_SEEDS;
    }
    // One seeds row is enough to make the plot use seeds rows, except against seed itself, where
    // the run rows are used.
    if (d.kind.empty() || xpath == "seed")
        d.kind = sweep::KIND_RUN;

    // The rows of that kind whose x, y and interval are finite numbers.
    struct Point {
        // Index into t.rows, kept so that the cells of the other parameters can be looked up
        // later.
        size_t row;
        double x, y, ci;
    };
    std::vector<Point> points;
    for (size_t r = 1; r < t.rows.size(); r++) {
        const std::vector<std::string> &row = t.rows[r];
        // Blank lines drop out here too, since their empty first cell matches neither kind;
        // row[status] would be out of range for them.
        if (row[0] != d.kind)
            continue;
        d.rows++;
        // ci stays 0 when there are no intervals, so the finiteness test below still passes.
        Point p{r, 0, 0, 0};
        // Each row ends in exactly one place, a counter or points. Empty cells are tested before
        // numbers because cellnumber refuses them as well and they would be counted as not finite.
        if (row[status] != sweep::STATUS_OK) {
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
        // In seeds rows a differing seed cell must not split the points into separate series.
        if (c == xcol || (d.kind == sweep::KIND_SEEDS && head[c] == "seed"))
            continue;
        // Cells are compared as text with those of the first point; one difference is enough. With
        // no points the loop does not run, so points[0] is not touched.
        for (const Point &p : points)
            if (t.rows[p.row][c] != t.rows[points[0].row][c]) {
                others.push_back(c);
                d.others.push_back(head[c]);
                break;
            }
    }
    // The first varying column whose text differs decides. With no such column all points compare
    // equal and form a single series.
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
        // A point without a value for a varying parameter belongs to no series, so it moves to the
        // empty count. A column that is empty in all points does not vary and costs no rows.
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
    // Puts each combination's points next to each other, in rising x. Being stable, it leaves
    // points with equal x in table order.
    std::stable_sort(kept.begin(), kept.end(), [&](const Point &a, const Point &b) {
        if (comboless(a, b) || comboless(b, a))
            return comboless(a, b);
        return a.x < b.x;
    });
    for (size_t k = 0; k < kept.size(); k++) {
        const Point &p = kept[k];
        // After the sort a combination can only stay the same or grow, so comparing with the
        // previous point is enough to see where a new series starts.
        if (k == 0 || comboless(kept[k - 1], p)) {
            SweepSeries s;
            // Gives a label such as "a=1, b=20", or an empty one when no other parameter varies.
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

// Files are numbered from 1 in the order of d.series. The plot command in sweepscript and the list
// in rendersweep build the same names, so the three must change together.
bool writesweepdata(const SweepData &d, const std::string &dir, std::string &err) {
    for (size_t k = 0; k < d.series.size(); k++) {
        const SweepSeries &s = d.series[k];
        std::string path = dir + "/series" + std::to_string(k + 1) + ".dat";
        std::ofstream f(path);
        // gnuplot skips lines that start with #, so the column names do not disturb the data.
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
    // A width or height of zero or less selects the default.
    int width = o.width > 0 ? o.width : SWEEP_WIDTH,
        height = o.height > 0 ? o.height : SWEEP_HEIGHT;
    std::ostringstream s;
    s << "set encoding utf8\n";
    // noenhanced makes gnuplot print underscores in names as they are instead of as subscripts.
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
    // Values from 1 to 100 give a ratio of 100 and a logarithmic axis; 0.5 to 40 gives 80 and
    // stays linear. A zero or negative value rules the logarithm out.
    if (lo > 0 && hi / lo >= 100)
        s << "set logscale x\n";
    // A few swept values get a tic each, at the value itself.
    std::vector<double> xs;
    for (const SweepSeries &ser : d.series)
        xs.insert(xs.end(), ser.x.begin(), ser.x.end());
    // unique removes only neighbouring duplicates, hence the sort. Two series that both have x at
    // 1, 2 and 5 leave three tics, not six.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    // With more than 12 distinct values no list is written and gnuplot places the tics itself.
    if (xs.size() <= 12) {
        s << "set xtics (";
        for (size_t i = 0; i < xs.size(); i++)
            s << (i ? ", " : "") << scriptnumber(xs[i], "%.17g");
        s << ")\n";
    }
    // The legend right of the plot, or below it when its names are long.
    size_t longest = 0;
    for (const SweepSeries &ser : d.series)
        longest = std::max(longest, ser.label.size());
    // A single series needs no legend. Otherwise the longest label, counted in bytes, decides the
    // place: up to 30 goes on the right, more goes below.
    if (d.series.size() < 2)
        s << "unset key\n";
    else if (longest <= 30)
        s << "set key outside right top vertical Left reverse samplen 2 spacing 1.2\n";
    else
        s << "set key below center horizontal Left reverse samplen 2 spacing 1.2\n";
    s << "set bars 1.5\n";
    s << "plot ";
    for (size_t k = 0; k < d.series.size(); k++) {
        // Colours repeat after 10 series and point types after 6, so a pair of both recurs only
        // after 30. The eleventh series has the first colour again, but point type 13 instead of
        // 7.
        const char *colour = colours[k % (sizeof colours / sizeof colours[0])];
        int pt = points[k % (sizeof points / sizeof points[0])];
        // Every entry but the first begins with a comma and a backslash at the line end, which
        // continues the plot command. yerrorlines takes column 3 as the distance on either side of
        // y, so the bar spans y - ci95 to y + ci95.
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
    std::vector<std::string> files;
    for (size_t k = 0; k < d.series.size(); k++)
        files.push_back("series" + std::to_string(k + 1) + ".dat");
    // Holds d by reference, so it is valid only while this call lasts.
    auto write = [&d](const std::string &dir, std::string &e) { return writesweepdata(d, dir, e); };
    return rungnuplot(files, write, sweepscript(d, o), outpath, o.format, err);
}

} // namespace report
