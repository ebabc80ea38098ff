#pragma once
// The state split that fluidline --states FILE writes, read back, checked against the report
// it goes with, and added to fluidline-report's JSON and CSV.
//
// In fluidline-report's JSON and CSV the split adds rows to the figures table (export.h), in
// this order: per state fractionslowedbyempty, fractionslowedbyfull, fractionstarved,
// fractionblocked and fractiondown every machine (index: machine; fractionmaxrate is the
// report's own row), then output (q times the mean speed) every machine, then per state
// fractionempty, fractionpartial and fractionfull every buffer, then arrowblockage,
// arrowstarvation and arrowdifference every buffer (index: the arrow's buffer). The JSON gains
// "bottleneck": {"machine": k or null, "verdict": text} and "arrows": [{"buffer": j, "points":
// "downstream" | "upstream" | "unclear"}, ...]; the CSV a last row "bottleneck,0,k,," with the
// machine in the mean's column, empty when no single machine is the bottleneck.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export.h"
#include "reportparse.h"

namespace report {

constexpr int SPLIT_MACHINE = 6, SPLIT_BUFFER = 3;
// The states' names in the file, in order, and as figures of fluidline-report.
extern const char *const splitmachine[SPLIT_MACHINE]; // "maxrate", ..., "down"
extern const char *const splitbuffer[SPLIT_BUFFER];   // "empty", "partial", "full"

struct SplitArrow {
    int buffer = 0;
    std::string points; // "downstream", "upstream" or "unclear"
    Figure blockage, starvation, difference;
};

struct Split {
    int nrrun = 0;
    std::vector<std::vector<Figure>> machines; // [machine][state], SPLIT_MACHINE states
    std::vector<Figure> output;                // [machine]
    std::vector<std::vector<Figure>> buffers;  // [buffer-1][state], SPLIT_BUFFER states
    std::optional<int> bottleneck;             // empty when no single machine
    std::string verdict;
    std::vector<SplitArrow> arrows; // one per buffer
};

// Read the JSON of fluidline --states. False with a one-line message in err when it is not
// that JSON or lacks a member.
bool parsesplit(const std::string &text, Split &s, std::string &err);

// Whether s belongs with report r: the same number of machines, buffers and runs, and the
// same fraction at maximum rate as the report prints it. False with a message in err if not.
bool splitmatches(const Split &s, const Report &r, std::string &err);

// The split's rows of the figures table, in the order above.
std::vector<FigureRow> splitrows(const Split &s, int nrrun);

// Add s to fluidline-report's JSON j of a report of nrrun runs, and its rows to the CSV.
void addsplit(nlohmann::ordered_json &j, const Split &s, int nrrun);
std::string splitcsv(const Split &s, int nrrun);

} // namespace report
