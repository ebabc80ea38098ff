#pragma once
// Running gnuplot for a picture, shared by the report's picture (plot.h) and the sweep's
// (sweepplot.h).
//
// gnuplot is run as the fixed command "gnuplot", with no arguments, found on PATH: the script
// goes to its standard input, the data to files in a fresh directory made with mkdtemp (its
// working directory, so the script names them by fixed relative names), and the picture comes
// back on its standard output, which is the output file opened here. No text of the input or
// of the command line ever enters the script; it holds only numbers formatted here and text
// passed through a filter.

#include <functional>
#include <string>
#include <vector>

namespace report {

enum class PlotFormat { PNG, SVG };

struct PlotOptions {
    PlotFormat format = PlotFormat::PNG;
    int width = 0, height = 0; // pixels; 0 picks a size from the number of panels
    bool logy = false;         // content distributions on a logarithmic fraction axis
};

// A number for the script: "%g" (or fmt) of a finite double, which gnuplot reads back as a
// number.
std::string scriptnumber(double x, const char *fmt = "%g");

// A number in a data file: "%.17g", or "NaN" (gnuplot's missing value) for one not finite.
std::string datum(double x);

// Draw a picture of format into the file outpath: a scratch folder under $TMPDIR (or /tmp) is
// made, writedata writes the data files named datafiles into it, and gnuplot runs there with
// script on its standard input and its standard output to outpath, through a temporary file
// beside it. The folder goes with its files at the end, or on a stop signal (outfile.h).
// Returns status::DONE when gnuplot wrote a whole picture, now in place; otherwise outpath is
// as it was before, and the result is, with a message in err, status::FAILED (gnuplot missing
// or failing) or status::WRITEERROR (no scratch folder, a file not written in full).
int rungnuplot(const std::vector<std::string> &datafiles,
               const std::function<bool(const std::string &dir, std::string &err)> &writedata,
               const std::string &script, const std::string &outpath, PlotFormat format,
               std::string &err);

} // namespace report
