#pragma once
// Pictures of a report, drawn by gnuplot: one panel per buffer with its content distribution as
// bars (x: content, y: fraction of time), one panel with each machine's fraction of time at
// maximum rate and its 95% interval as error bars, and a title with the line's throughput and
// its interval.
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
    std::optional<double> ci95; // its 95% half-width; empty with one run
};

// What a picture shows, taken from a report or from fluidline-report's JSON.
struct PlotData {
    int nrrun = 0;
    double throughput = 0;
    std::optional<double> throughputci95;
    std::vector<PlotBuffer> buffers;
    std::vector<PlotMachine> machines;
};

PlotData plotdata(const Report &r);

// Read fluidline-report's JSON (format 1). Returns false with a message in err when the JSON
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

// Render d into the file outpath. Returns true on success; otherwise removes what it wrote of
// outpath and returns false with a message in err (gnuplot missing, gnuplot's own error, a
// file that cannot be written).
bool renderplot(const PlotData &d, const PlotOptions &o, const std::string &outpath,
                std::string &err);

} // namespace report
