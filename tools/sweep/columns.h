#pragma once
// The columns of fluidline-sweep's table, by name and by grammar: written by the table's
// writer (table.h) and read by the programs that read the table (fluidline-plot --sweep). A
// header is
//
//   kind,point,PATH...,status,nseeds,FIGURE...[,bottleneck][,exact.FIGURE...,exact.message
//   [,approx.FIGURE...,approx.message]],message
//
// with one column per varied path (the approximate figures come with the exact ones when the
// longest line has more than two machines). A figure with a spread across runs has three columns,
// FIGURE.mean, FIGURE.stdev and FIGURE.ci95; one without (meanflowtime), an exact and an
// approximate figure have one, named as the figure. A figure of one buffer or machine is
// NAME[INDEX] (meancontent[1], fractionmaxrate[0]).

#include <string>
#include <vector>

#include "indexedname.h"

namespace sweep {

// The columns outside the paths and the figures.
constexpr const char *COL_KIND = "kind";     // KIND_RUN or KIND_SEEDS
constexpr const char *COL_POINT = "point";   // the point's number from 1; empty in a seeds row
constexpr const char *COL_STATUS = "status"; // STATUS_OK or STATUS_FAILED
constexpr const char *COL_NSEEDS = "nseeds"; // the replications a row combines
constexpr const char *COL_BOTTLENECK = "bottleneck";        // with the state split
constexpr const char *COL_EXACTMESSAGE = "exact.message";   // with the exact figures
constexpr const char *COL_MESSAGE = "message";              // why a row failed; last
constexpr const char *COL_APPROXMESSAGE = "approx.message"; // with the approximate ones
constexpr const char *EXACTPREFIX = "exact.";   // before each exact figure's column name
constexpr const char *APPROXPREFIX = "approx."; // before each approximate figure's column name
constexpr const char *KIND_RUN = "run", *KIND_SEEDS = "seeds";
constexpr const char *STATUS_OK = "ok", *STATUS_FAILED = "failed";

// The statistics of a figure with a spread, in the order of its columns, and their suffixes.
enum Statistic : int { STAT_MEAN, STAT_STDEV, STAT_CI95, STATISTICS };
constexpr const char *statsuffix[STATISTICS] = {".mean", ".stdev", ".ci95"};

// "meancontent[1]": the figure name of buffer or machine index (common::indexedname).
using common::indexedname;

// "throughput.ci95": the column of statistic stat of figure.
std::string statcolumn(const std::string &figure, int stat);

// A figure as a reader finds it in a header: its name (without ".mean"), its column (the mean,
// or the value of a one-column figure) and its ci95 column (-1 for none).
struct FigureColumn {
    std::string name;
    int column = -1;
    bool spread = false; // whether column is a FIGURE.mean
    int ci95 = -1;
};

// A header as a reader takes it apart.
struct TableHeader {
    int status = -1;                     // the status column
    std::vector<std::string> parameters; // the varied paths, columns 2 to status - 1
    std::vector<FigureColumn> figures;   // every other column after status, in order, that
                                         // is not nseeds, message, a .stdev or a .ci95
};

// Take head (a header's fields) apart. False when it is not a table's header: it does not
// start with kind,point or has no status column.
bool readheader(const std::vector<std::string> &head, TableHeader &h);

// The figure a reader names: "throughput" for "throughput" or "throughput.mean".
std::string figurename(const std::string &name);

} // namespace sweep
