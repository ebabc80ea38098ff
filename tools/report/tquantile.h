#pragma once
// Student's t quantiles and the 95% confidence half-width of a mean over runs.

#include <optional>

#include "report/tdist.h"
#include "reportparse.h"

namespace report {

using ::tquantile; // Student's t quantile, from the simulator's library

// The 95% confidence half-width of the mean of nrrun runs whose spread, in the population
// form (divisor nrrun) as the report prints it, is f.stdev:
//     t_{0.975, nrrun-1} * stdev / sqrt(nrrun - 1),
// which equals t times the sample standard deviation over sqrt(nrrun). Empty when nrrun is 1
// (no interval from one run); NaN when the spread is NaN.
std::optional<double> ci95(const Figure &f, int nrrun);

} // namespace report
