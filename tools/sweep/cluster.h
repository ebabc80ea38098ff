#pragma once
// Sweeps run elsewhere: writing every point's description and the commands that run them into
// a folder, for GNU parallel (jobs.txt) or a Slurm job array (slurm.sh), and gathering the
// reports those commands leave there.
//
// The folder holds, for point P of n (numbered from 1, written with at least five digits,
// zero-padded): pP.txt, its description; after its run pP.out, its report, and pP.err, what
// fluidline wrote on standard error. points.csv lists every point's number and the values of
// the varied paths, with a header "point,PATH,...". jobs.txt holds one command per point,
// "FLUIDLINE < pP.txt > pP.out 2> pP.err" (FLUIDLINE the program's path), to run in the folder;
// inputs.txt lists the pP.txt files and parallel.sh runs them with GNU parallel, sending each
// description to the host that runs it and bringing its report back (no shared folder needed).
// slurm.sh runs the points of array task SLURM_ARRAY_TASK_ID + OFFSET (OFFSET from the
// environment, 0 when unset), per-task points to a task, in the folder it is submitted from,
// the scheduler's log of each task in logs/.

#include <string>
#include <vector>

#include "sweep.h"
#include "table.h"

namespace sweep {

// The file name of point p (1-based) of a sweep of n points, without its extension.
std::string pointname(long p, long n);

// s as one word of a shell command: quoted unless it holds only plain characters.
std::string shellquote(const std::string &s);

// How the folder's scripts run the points.
struct EmitOptions {
    std::string program = "fluidline"; // the fluidline the scripts run, best an absolute path
    long pertask = 1;                  // points of one Slurm array task
};

// Write the folder dir for sw: it must not exist yet or be empty. Every point must already
// have passed makepoint(). Returns false on failure, with a message and status::REFUSED for a
// dir that is not empty, status::WRITEERROR for a folder or file that cannot be written.
bool emit(const Sweep &sw, const std::string &dir, Failure &failure,
          const EmitOptions &opt = EmitOptions{});

// The points per Slurm task that make a task last about target seconds, given the rough
// seconds of all the sweep's points together, at least 1 and at most all the points.
long defaultpertask(double seconds, long points, double target = 180);

// Read dir's points.csv and the reports its points have left: paths gets the varied paths,
// rows one row per point, maxlength the longest line's N. A point without a report is a
// failed row. Returns false with a message when the folder is not one that emit() wrote.
// With exact, every two-machine point's exact figures too.
bool collect(const std::string &dir, std::vector<std::string> &paths, std::vector<Row> &rows,
             int &maxlength, std::string &err, bool exact = false);

} // namespace sweep
