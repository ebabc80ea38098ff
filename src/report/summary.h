#pragma once
// The summary of a figure over the recorded runs, as the report prints it; one definition for
// the report and for every caller that gives the same figures in another form.

#include <cmath>

#include "model/linestate.h"

// Mean and spread (population form) over runs 1..nrrun of the per-run values x(r),
// accumulated in run order. Runs that all give the same value leave a difference a rounding
// error from 0 under the root; below 0 it is taken as 0. Nothing else is guarded: a value
// that is not a number in some run makes both figures not a number.
struct Summary {
    double mean, spread;
};

template <class PerRun> inline Summary summarize(PerRun x) {
    double s1 = 0, s2 = 0;
    for (int r = 1; r <= line.nrrun; r++) {
        s1 += x(r);
        s2 += x(r) * x(r);
    }
    double n = line.nrrun;
    double mean = s1 / n;
    double d = s2 / n - mean * mean;
    return {mean, std::sqrt(d < 0 ? 0 : d)};
}

// The mean flow time: the buffers' mean contents, summed in buffer order, over the mean
// throughput (Little's law over the line). Not a number or infinite when nothing came out.
inline double meanflowtime() {
    double contents = 0;
    for (int j = 1; j <= line.N; j++)
        contents += summarize([j](int r) { return line.L1[r][j]; }).mean;
    return contents / summarize([](int r) { return line.TH[r]; }).mean;
}
