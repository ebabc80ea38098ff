#pragma once
// Pictures of a report, drawn by gnuplot: one panel per buffer with its content distribution as
// bars (x: content, y: fraction of time), one panel with each machine's fraction of time at
// maximum rate and its 95% interval as error bars (or, given the state split, a stacked bar of
// every machine's states with each state's interval and the bottleneck marked), and a title
// with the line's throughput and its interval.
//
// gnuplot is run as the fixed command "gnuplot", with no arguments, found on PATH: the script
// goes to its standard input, the data to files in a fresh directory made with mkdtemp (its
// working directory, so the script names them by fixed relative names), and the picture comes
// back on its standard output, which is the output file opened here. No text of the input or
// of the command line ever enters the script; it holds only numbers formatted here.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reportparse.h"
#include "statesparse.h"

namespace report {

struct PlotBuffer {
    int buffer = 0;
    double capacity = 0;
    double meancontent = 0;
    std::vector<double> edges;     // HISTO_BINS + 1, as in Distribution
    std::vector<double> fractions; // HISTO_BINS
};

struct PlotMachine {
    int machine = 0;
    double fraction = 0;        // mean fraction of time at maximum rate
    std::optional<double> ci95; // its 95% half-width (6 digits, as exported); empty with one run
};

// One machine's state split (statesparse.h's order: maxrate, slowedbyempty, slowedbyfull,
// starved, blocked, down): the mean fraction of each and its 95% half-width (NaN for none).
struct PlotSplit {
    double fraction[SPLIT_MACHINE] = {};
    double ci95[SPLIT_MACHINE] = {};
};

// What a picture shows, taken from a report or from fluidline-report's JSON.
struct PlotData {
    int nrrun = 0;
    double throughput = 0;
    std::optional<double> throughputci95;
    std::vector<PlotBuffer> buffers;
    std::vector<PlotMachine> machines;
    // The state split of every machine, when given: then the machines' panel stacks it, the
    // bottleneck (if any) marked, in place of the fraction at maximum rate alone.
    std::vector<PlotSplit> split;
    std::optional<int> bottleneck;
};

PlotData plotdata(const Report &r);

// Give d the split s (of the same line) and its bottleneck.
void addsplit(PlotData &d, const Split &s);

// Read fluidline-report's JSON (version 2), with the split when it holds one (fluidline-report
// --states). Returns false with a message in err when the JSON
// lacks a member the picture needs or has one of the wrong type.
bool plotdata(const nlohmann::json &j, PlotData &d, std::string &err);

enum class PlotFormat { PNG, SVG };

struct PlotOptions {
    PlotFormat format = PlotFormat::PNG;
    int width = 0, height = 0; // pixels; 0 picks a size from the number of panels
    bool logy = false;         // content distributions on a logarithmic fraction axis
};

// The size a picture gets when PlotOptions leaves it at 0.
void defaultsize(const PlotData &d, int &width, int &height);

// The gnuplot script, and the data files it reads, written into dir.
std::string plotscript(const PlotData &d, const PlotOptions &o);
bool writeplotdata(const PlotData &d, const std::string &dir, std::string &err);

// Render d into the file outpath. Returns status::DONE on success; otherwise removes what it
// wrote of outpath and returns, with a message in err, status::FAILED for gnuplot missing or
// its own error, or status::WRITEERROR for a file that cannot be written in full.
int renderplot(const PlotData &d, const PlotOptions &o, const std::string &outpath,
               std::string &err);

// A table of fluidline-sweep (docs/sweep.md, "The table"), read as RFC 4180 CSV: its rows of
// fields, the header first, and the line of the file where each row starts.
struct CsvTable {
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
};

// Read CSV text: fields split by commas, rows by LF or CRLF, a field in double quotes may hold
// commas, line ends and doubled quotes. Returns false with "line N: ..." in err on a quote out
// of place or a quoted field left open.
bool readcsv(const std::string &text, CsvTable &t, std::string &err);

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
