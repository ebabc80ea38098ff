#pragma once
// Reader of a fluidline report: the text that `fluidline` writes on standard output, that is
// the parameter echo and the summary followed by the buffer content
// distributions. The reader takes the report as it is and refuses anything that is
// not a complete one: a truncated text, a consistency-failure message instead of a report,
// a line that does not have its expected form, a garbled number. Numbers are read as "%g"
// writes them, "nan", "-nan", "inf" and "-inf" included; they are kept as doubles, so a
// not-a-number or infinite figure comes back as NaN or an infinity.
//
// Used by fluidline-report, fluidline-plot and any later tool that reads reports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/fields.h"

namespace report {

// A summary figure: the mean over the recorded runs and its spread across them, the spread in
// the population form (divisor nrrun), as the report prints it.
struct Figure {
    double mean = 0;
    double stdev = 0;
};

// One machine's block of the parameter echo.
struct MachineEcho {
    int machine = 0; // the index printed, 0..N in order
    double uptimemean = 0, uptimesd = 0, uptimem3 = 0;
    double downtimemean = 0, downtimesd = 0, downtimem3 = 0;
    double ratemax = 0;
    std::optional<double> q; // not in the report: empty unless taken from the description
};

// One buffer's block of the parameter echo.
struct BufferEcho {
    int buffer = 0; // the index printed, 1..N in order
    double capacity = 0;
};

// The member of MachineEcho that holds the echo of the machine field whose record member is
// s, and of BufferEcho for a buffer field; nullptr for a field the report does not echo (q).
// With the table of fields (model/fields.h), what walks the echo of a parsed report.
constexpr double MachineEcho::*machineecho(Slots LineState::*s) {
    return s == &LineState::upmean     ? &MachineEcho::uptimemean
           : s == &LineState::upsd     ? &MachineEcho::uptimesd
           : s == &LineState::upm3     ? &MachineEcho::uptimem3
           : s == &LineState::downmean ? &MachineEcho::downtimemean
           : s == &LineState::downsd   ? &MachineEcho::downtimesd
           : s == &LineState::downm3   ? &MachineEcho::downtimem3
           : s == &LineState::vmax     ? &MachineEcho::ratemax
                                       : nullptr;
}
constexpr double BufferEcho::*bufferecho(Slots LineState::*s) {
    return s == &LineState::K ? &BufferEcho::capacity : nullptr;
}

constexpr int HISTO_BINS = 100; // bins per buffer content distribution

// One buffer's content distribution: bin k (0..99) counts the levels from edges[k] up to, but
// not including, edges[k+1]; edges[100] is the capacity, and the last bin includes it.
struct Distribution {
    std::vector<double> edges;     // HISTO_BINS + 1 values: the printed lower edges, then K
    std::vector<double> fractions; // HISTO_BINS values: the fraction of samples in each bin
};

// Everything a report holds. Per-buffer vectors have N entries, entry j-1 for buffer j;
// per-machine vectors have N+1 entries, entry m for machine m.
struct Report {
    int length = 0; // N
    std::vector<MachineEcho> machines;
    std::vector<BufferEcho> buffers;
    long seed = 0;
    double runlength = 0;
    int nrrun = 0;

    Figure throughput;
    std::vector<Figure> meancontent; // "mean content buffer j"
    std::vector<Figure> stdvcontent; // "stdv content buffer j"
    double meanflowtime = 0;
    std::vector<Figure> fractionmaxrate;     // "fraction of time machine m produces at max rate"
    std::vector<Figure> meandurationmaxrate; // "mean duration of period machine m ..."

    std::vector<Distribution> distributions; // one per buffer
};

// Why a text was refused: the 1-based line where the problem shows and what it is.
struct ParseError {
    int line = 0;
    std::string what;
};

// Parse a whole report. On success fill r and return true; otherwise fill err, leave r in an
// unspecified state and return false. Line ends may be "\n" or "\r\n"; empty lines after the
// last distribution are allowed, anything else after it is not.
bool parsereport(std::string_view text, Report &r, ParseError &err);

// The one-line message for err: "line N: what".
std::string formaterror(const ParseError &err);

// Read a number in the form "%g" writes it (or any decimal floating-point form), and "nan",
// "-nan", "inf", "-inf", "infinity". Returns false, leaving x alone, for anything else,
// including trailing characters.
bool parsenumber(std::string_view s, double &x);

} // namespace report
