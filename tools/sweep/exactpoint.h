#pragma once
// The exact figures of a sweep's two-machine points, from the solver of fluidline-exact.

#include <map>
#include <string>
#include <vector>

#include "exact.h"
#include "table.h"

namespace sweep {

// The solver's figures in the order of EXACT_FIGURES (exact.h), which is that of exactcolumns(),
// for the sweep's columns and for every other caller that gives them in that order.
std::vector<double> exactvalues(const ExactFigures &f);

// The exact figures of the line held in line (already read), in the order of exactcolumns();
// for a line that the input check refuses, that is not of two machines, or that the solver
// refuses, the reason instead. A longer line gets fluidline-approx's figures in their place.
ExactCells exactpoint();

// exactpoint() for the description text that line was read from, solved once for every
// description that differs only in its seed, run length or number of runs.
class ExactCache {
  public:
    ExactCells get(const std::string &text);

  private:
    std::map<std::string, ExactCells> known;
};

} // namespace sweep
