#pragma once
// Correctly rounded natural logarithm: the double nearest to ln(x), the same bits on every
// platform and CPU, unlike the C library's log.

// ln(x) rounded to nearest; x > 0 finite gives the correctly rounded result, x = 0 gives
// -infinity, x < 0 or NaN gives NaN, +infinity gives +infinity.
double crlog(double x);
