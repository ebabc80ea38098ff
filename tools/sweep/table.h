#pragma once
// The outcome of one point's run and the results table: one CSV row per point, and with
// grouping by seed one more row per group of replications. The columns' names and grammar,
// which the table's readers share: columns.h.
//
// Columns: kind (run, or seeds for a row that combines replications), point (1-based; empty
// in a seeds row), one column per varied path with its value (the seed column is empty in a
// seeds row), status (ok or failed), nseeds (1 in a run row; the replications combined in a
// seeds row), then for every summary figure F of the report F.mean, F.stdev and F.ci95:
// throughput, then per buffer j meancontent[j] and stdvcontent[j], then meanflowtime (one
// column, the value), then per machine i fractionmaxrate[i] and meandurationmaxrate[i]; last
// the message of a failure. With exact figures asked for, their columns (exactcolumns(), then
// exact.message) come before the message. With the state split asked for (fluidline --states),
// its columns come after the report's figures: per machine i fractionslowedbyempty[i],
// fractionslowedbyfull[i], fractionstarved[i], fractionblocked[i] and fractiondown[i], per
// buffer j fractionempty[j], fractionpartial[j] and fractionfull[j] (each as F.mean, F.stdev,
// F.ci95), then bottleneck: the machine the split names, or none (in a seeds row, the machine
// every replication names, else none). Buffers and machines go up to the longest line of the
// sweep; a shorter line leaves the cells it lacks empty, as a failed point leaves all its figures.
//
// In a run row, F.stdev is the report's spread across runs and F.ci95 the 95% half-width of
// the mean over the nrrun runs (empty with one run). In a seeds row, F.mean is the mean over
// the replications of their F.mean, F.stdev the sample standard deviation of those means
// (divisor n-1) and F.ci95 its 95% half-width, t(0.975, n-1) * stdev / sqrt(n), empty when
// fewer than two replications succeeded.
//
// Digits: a figure read from a report or a split, and every exact figure, is written in the
// shortest form that reads back as the value read or computed; every ci95, and a seeds row's
// stdev, to report::CI95DIGITS (6) significant digits; a seeds row's mean to 15 (enough for the
// mean of many 6-digit figures, short of the noise of their binary sum). docs/names.md has the
// names of every column.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "csv.h"
#include "reportparse.h"
#include "statesparse.h"

namespace sweep {

// How a run's process ended, as far as it is known.
struct Exit {
    bool known = false;    // false for reports gathered from files
    bool signaled = false; // ended by signal code
    int code = 0;          // exit status or signal number
};

// One point's result: the report's summary when it ran well, a message when it did not.
struct Outcome {
    bool ok = false;
    std::string message;
    report::Report rep;  // summary figures; its content distributions are dropped
    report::Split split; // the state split, when asked for
};

// Judge a run from how it ended and what it wrote on standard output and standard error. A
// run is ok when it ended with status 0 (or its end is unknown) and its output is a whole
// report; otherwise the message tells why: the exit status or signal, and the consistency
// message, the first line of standard error or what makes the report unreadable.
Outcome judge(const Exit &ex, const std::string &out, const std::string &err);

// Add to an outcome judged ok the state split its run wrote (text; written false when the run
// left none): a split that is missing, unreadable or not of that run's report fails the point.
void judgesplit(Outcome &o, bool written, const std::string &text);

// The exact long-run figures of a two-machine point, or why it has none. They depend on the
// line only, not on the seed, the run length or the number of runs.
struct ExactCells {
    bool ok = false;
    std::vector<double> values; // in the order of exactcolumns()
    std::string message;        // why there are no figures
    // fluidline-approx's figures of the point: throughput, every buffer's mean content, the
    // residual and flagged (1 or 0); approxmessage says why there are none or why the line
    // is flagged. Filled only for sweeps with lines longer than two machines.
    std::vector<double> approx;
    std::string approxmessage;
};

// The names of the exact figures' columns, "exact." and each column of EXACT_FIGURES in its
// order: exact.throughput, exact.meancontent[1], ...
const std::vector<std::string> &exactcolumns();

// The names of the report's figures (and with states, the state split's) as the table's
// columns name them without .mean: throughput, meancontent[1], ..., meanflowtime, ...
std::vector<std::string> figurenames(int maxlength, bool states);

// The figure name (its mean and its spread across runs) in a point's outcome; empty when the
// point failed or its line lacks the buffer or machine. meanflowtime has no spread (0).
std::optional<report::Figure> figureof(const Outcome &o, const std::string &name, int maxlength,
                                       bool states);

// The mean of figureof().
std::optional<double> figuremean(const Outcome &o, const std::string &name, int maxlength,
                                 bool states);

// One row of the table: the point's number (1-based), its value texts, its outcome and, when
// asked for, its exact figures.
struct Row {
    long point = 0;
    std::vector<std::string> values;
    Outcome outcome;
    ExactCells exact;
};

// Write the table to out: the header, a run row per point in order, and with seedcolumn >= 0
// (the index of the seed among paths) a seeds row per group of points that differ only in
// their seed, in order of first appearance; with exact, the exact columns, a seeds row taking
// its group's first point's, and when maxlength > 1 the approximation's after them:
// approx.throughput, approx.meancontent[j] for every buffer j, approx.residual, approx.flagged
// and approx.message (empty cells where a point's line has no such buffer). maxlength is the
// longest line's N. Returns false on a write error.
bool writetable(std::FILE *out, const std::vector<std::string> &paths, const std::vector<Row> &rows,
                int maxlength, int seedcolumn, bool exact = false, bool states = false);

// A message as the table keeps it: valid UTF-8 text without control characters, every other
// byte written as \xNN with a count of them after, and at most 300 bytes of it, "..." marking
// a cut.
std::string plaintext(const std::string &s);

// "SIGTERM", or "signal N" for a signal without a name.
std::string signame(int sig);

// A CSV field: quoted when it holds a comma, a quote or a line end.
using common::csvfield;

} // namespace sweep
