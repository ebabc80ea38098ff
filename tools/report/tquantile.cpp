/*
 * Scales the t quantile by the spread over sqrt(nrrun - 1), because f.stdev has divisor nrrun;
 * counts below 2, zero and negatives included, give no interval.
 */
#include "tquantile.h"

#include <cmath>

namespace report {

std::optional<double> ci95(const Figure &f, int nrrun) {
    if (nrrun <= 1)
        return std::nullopt;
    return tquantile(0.975, nrrun - 1) * f.stdev / std::sqrt(static_cast<double>(nrrun - 1));
}

} // namespace report
