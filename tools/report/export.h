#pragma once
// A parsed report as JSON and as CSV.
//
// JSON (format 1):
//   {"format": "fluidline-report", "version": 1,
//    "parameters": {"length": N,
//                   "machines": [{"machine": 0, "uptimemean": .., "uptimesd": .., "uptimem3": ..,
//                                 "downtimemean": .., "downtimesd": .., "downtimem3": ..,
//                                 "ratemax": ..}, ...],
//                   "buffers": [{"buffer": 1, "capacity": ..}, ...],
//                   "seed": .., "runlength": .., "nrrun": ..},
//    "throughput": FIGURE,
//    "meanflowtime": ..,
//    "buffers": [{"buffer": 1, "meancontent": FIGURE, "stdvcontent": FIGURE,
//                 "distribution": {"edges": [101 numbers], "fractions": [100 numbers]}}, ...],
//    "machines": [{"machine": 0, "fractionmaxrate": FIGURE, "meandurationmaxrate": FIGURE}, ...]}
// where FIGURE is {"mean": .., "stdev": .., "ci95": ..}: stdev is the report's spread across
// runs (population form), ci95 the 95% confidence half-width of the mean, null when nrrun is 1.
// Bin k of a distribution runs from edges[k] up to edges[k+1]; edges[100] is the capacity.
// A not-a-number or infinite value is written as null, and the object that holds it gets a
// member "nonfinite" that maps the value's key ("mean", or "fractions[7]" for an array
// element) to "nan", "inf" or "-inf".
//
// CSV: a header "section,index,mean,stdev,ci95", then one row per summary figure in report
// order: throughput (no index), meancontent and stdvcontent (index: buffer), meanflowtime (no
// index, no stdev, no ci95), fractionmaxrate and meandurationmaxrate (index: machine). An
// empty field is a value that does not exist (ci95 with one run); not-a-number and infinite
// values are written nan, inf and -inf.

#include <string>

#include <nlohmann/json.hpp>

#include "reportparse.h"

namespace report {

// Members in the order above (an ordered_json), not sorted by name.
nlohmann::ordered_json tojson(const Report &r);

std::string tocsv(const Report &r);

// The shortest decimal text that reads back as x; "nan", "inf" or "-inf" for those.
std::string shortest(double x);

} // namespace report
