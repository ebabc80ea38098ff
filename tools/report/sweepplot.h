#pragma once
// The picture of a sweep's table (fluidline-sweep's results, columns.h): one FIGURE against one
// parameter PATH, a line per combination of the other varying parameters, with the 95%
// intervals as error bars, drawn by gnuplot (gnuplot.h).

#include <string>
#include <vector>

#include "gnuplot.h"

namespace report {

// One line of a sweep's picture: the points that share the values of the other varying
// parameters.
struct SweepSeries {
    std::string label;              // "machine[1].ratemax=1.5, seed=2"; empty when none vary
    std::vector<double> x, y, ci95; // by increasing x; ci95 is empty without intervals
};

// What a sweep's picture shows: FIGURE against the parameter PATH.
struct SweepData {
    std::string xpath, figure;
    std::string kind;                // the rows drawn: "seeds" when the table has them, else "run"
    bool intervals = true;           // whether FIGURE has a ci95 column (meanflowtime has none)
    std::vector<std::string> others; // the other parameters that vary, in the table's order
    std::vector<SweepSeries> series;
    int rows = 0;                             // rows of that kind
    int failed = 0, empty = 0, notfinite = 0; // of those, left out: status not ok, a needed
                                              // cell empty, or a needed cell not a finite number
};

// Pick from a sweep's table the points of FIGURE (FIGURE.mean, with FIGURE.ci95 as its
// interval) against the parameter column xpath: the seeds rows when there are any and xpath is
// not seed, else the run rows, one series per combination of the other varying parameters
// (seed not counted among them for seeds rows). Returns false with a one-line message in err
// for text that is not such a table, an unknown column (listing the known ones), or no usable
// row.
bool sweepdata(const std::string &csv, const std::string &xpath, const std::string &figure,
               SweepData &d, std::string &err);

// The size of a sweep's picture when PlotOptions leaves it at 0.
constexpr int SWEEP_WIDTH = 900, SWEEP_HEIGHT = 560;

// The gnuplot script of a sweep's picture, and the data files it reads (series1.dat, ...),
// written into dir. Names and values from the table enter the script only through a filter
// that keeps letters, digits and " _.,=[]*+-()" and turns any other byte into "?".
std::string sweepscript(const SweepData &d, const PlotOptions &o);
bool writesweepdata(const SweepData &d, const std::string &dir, std::string &err);

// Render d into outpath, as renderplot does.
int rendersweep(const SweepData &d, const PlotOptions &o, const std::string &outpath,
                std::string &err);

} // namespace report
