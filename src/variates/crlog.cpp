#include "variates/crlog.h"

#include <cmath>

// Placeholder until the correctly rounded evaluation lands.
double crlog(double x) { return std::log(x); }
