#pragma once
// Pictures of a report, drawn by gnuplot (gnuplot.h): one panel per buffer with its content
// distribution as bars (x: content, y: fraction of time), one panel with each machine's
// fraction of time at maximum rate and its 95% interval as error bars (or, given the state
// split, a stacked bar of every machine's states with each state's interval and the bottleneck
// marked), and a title with the line's throughput and its interval. The report comes parsed
// (reportparse.h) or as fluidline-report's JSON, read here. Its script holds only numbers
// formatted here.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gnuplot.h"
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

} // namespace report
