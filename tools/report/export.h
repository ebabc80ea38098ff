#pragma once
// A parsed report as JSON and as CSV, in the names of docs/names.md: a figure is named by its
// figure name and an index (the buffer, 1..N, or the machine, 0..N; 0 for a figure of the whole
// line), and every table is a list of flat records that pandas reads in one call.
//
// JSON (format 2):
//   {"format": "fluidline-report", "version": 2,
//    "parameters": {"length": N,
//                   "machines": [{"machine": 0, "uptimemean": .., "uptimesd": .., "uptimem3": ..,
//                                 "downtimemean": .., "downtimesd": .., "downtimem3": ..,
//                                 "ratemax": .., "q": ..}, ...],
//                   "buffers": [{"buffer": 1, "capacity": ..}, ...],
//                   "seed": .., "runlength": .., "nrrun": ..},
//    "figures": [{"figure": "throughput", "index": 0, "mean": .., "stdev": .., "ci95": ..}, ...],
//    "distributions": [{"buffer": 1, "bin": 0, "lower": .., "upper": .., "fraction": ..}, ...],
//    "nonfinite": [{"table": "figures", "row": 3, "column": "stdev", "value": "nan"}, ...]}
// The figures are the rows of the CSV below, in its order. stdev is the report's spread across
// runs (population form), ci95 the 95% confidence half-width of the mean to CI95DIGITS
// significant digits, null when nrrun is 1; meanflowtime has stdev and ci95 null (the report
// gives no spread for it). q is the output factor, which the report does not echo: null unless
// the description was given beside the report (takeq()). Bin k of buffer j's content
// distribution runs from lower up to upper; the last bin's upper is the capacity. A
// not-a-number or infinite value is written as null with a record in "nonfinite" naming its
// table, its row (from 0) and column, and what it was ("nan", "inf" or "-inf"); the parameters
// flag theirs the same way with table "parameters.machines" or "parameters.buffers", and the
// scalars with table "parameters" and row 0.
//
// CSV: a header "figure,index,mean,stdev,ci95", then one row per summary figure in report
// order: throughput (index 0), meancontent and stdvcontent (index: buffer), meanflowtime
// (index 0, no stdev, no ci95), fractionmaxrate and meandurationmaxrate (index: machine). An
// empty field is a value that does not exist (ci95 with one run); not-a-number and infinite
// values are written nan, inf and -inf. Means and spreads are the report's own digits.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reportparse.h"

namespace report {

// The significant digits of a derived spread (ci95): those of the report's figures it comes from.
constexpr int CI95DIGITS = 6;

// One row of the figures table.
struct FigureRow {
    std::string figure;
    int index = 0; // the buffer or the machine; 0 for a figure of the whole line
    double mean = 0;
    std::optional<double> stdev, ci95; // empty: no such value (one run, or no spread)
};

// A figure of a report of nrrun runs as a row, its ci95 to CI95DIGITS digits.
FigureRow figurerow(const std::string &figure, int index, const Figure &f, int nrrun);

// The report's summary figures as rows, in report order.
std::vector<FigureRow> figurerows(const Report &r);

// Members in the order above (an ordered_json), not sorted by name.
nlohmann::ordered_json tojson(const Report &r);

// Append rows to the JSON's "figures", flagging their non-finite values in "nonfinite".
void appendfigures(nlohmann::ordered_json &j, const std::vector<FigureRow> &rows);

std::string tocsv(const Report &r);

// A row of the CSV, line end included.
std::string csvrow(const FigureRow &row);

// Set each machine's q in r from the line description text that r was simulated from. False,
// with a one-line message in err, when the text is not a description or its parameters are not
// those the report echoes. Reads into the simulator's parameters (line).
bool takeq(const std::string &text, Report &r, std::string &err);

// The shortest decimal text that reads back as x; "nan", "inf" or "-inf" for those.
std::string shortest(double x);

// x rounded to the given significant digits (1..17), as printf's %.*g would print it.
double rounded(double x, int digits);

} // namespace report
