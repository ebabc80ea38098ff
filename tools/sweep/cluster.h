#pragma once
// Sweeps run elsewhere: writing every point's description and the commands that run them into
// a folder, for GNU parallel (jobs.txt) or a Slurm job array (slurm.sh), and gathering the
// reports those commands leave there.
//
// The folder holds, for point P of n (numbered from 1, written with at least five digits,
// zero-padded): pP.txt, its description; after its run pP.out, its report, and pP.err, what
// fluidline wrote on standard error. points.csv lists every point's number and the values of
// the varied paths, with a header "point,PATH,...". jobs.txt holds one command per point,
// "fluidline < pP.txt > pP.out 2> pP.err", to run in the folder; slurm.sh runs point
// SLURM_ARRAY_TASK_ID + OFFSET (OFFSET from the environment, 0 when unset) in the folder it is
// submitted from.

#include <string>
#include <vector>

#include "sweep.h"
#include "table.h"

namespace sweep {

// The file name of point p (1-based) of a sweep of n points, without its extension.
std::string pointname(long p, long n);

// Write the folder dir for sw: it must not exist yet or be empty. Every point must already
// have passed makepoint(). Returns false with a message on failure.
bool emit(const Sweep &sw, const std::string &dir, std::string &err);

// Read dir's points.csv and the reports its points have left: paths gets the varied paths,
// rows one row per point, maxlength the longest line's N. A point without a report is a
// failed row. Returns false with a message when the folder is not one that emit() wrote.
// With exact, every two-machine point's exact figures too.
bool collect(const std::string &dir, std::vector<std::string> &paths, std::vector<Row> &rows,
             int &maxlength, std::string &err, bool exact = false);

} // namespace sweep
