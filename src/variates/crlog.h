#pragma once
// Correctly rounded natural logarithm: the double nearest to ln(x), the same bits on every
// platform and CPU, unlike the C library's log.

// ln(x) rounded to nearest; x > 0 finite gives the correctly rounded result, x = 0 gives
// -infinity, x < 0 or NaN gives NaN, +infinity gives +infinity.
double crlog(double x);

// Diagnostics for tests and benchmarks, counted over all threads since the program began:
// calls of crlog whose fast double evaluation could not decide the rounding and went to quad
// precision, and the part of those that quad precision alone could not decide either.
unsigned long long crlog_fallbacks();
unsigned long long crlog_accurate();
