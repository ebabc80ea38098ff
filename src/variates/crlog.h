#pragma once
// Correctly rounded natural logarithm: the double nearest to ln(x), the same bits on every
// platform and CPU, unlike the C library's log.

// ln(x) rounded to nearest; x > 0 finite gives the correctly rounded result, x = 0 gives
// -infinity, x < 0 or NaN gives NaN, +infinity gives +infinity.
double crlog(double x);

// y[i] = crlog(x[i]) for i < n, the same bits, several arguments at a time where the CPU has
// vector units (the rounding test and the rare hard cases per argument, as in crlog). x and y
// are either the same array or do not overlap.
void crlogn(const double *x, double *y, int n);

// The evaluations of crlogn: automatic (AVX-512 where the CPU has it, else AVX2, else SSE2 on
// x86-64, else one crlog call per argument), or one of them forced, for tests and benchmarks.
enum class CrLogPath { automatic, scalar, sse2, avx2, avx512 };

// Makes crlogn use path from now on, in every thread. False, and no change, when this build or
// this CPU lacks it.
bool crlogn_usepath(CrLogPath path);

// Diagnostics for tests and benchmarks, counted over all threads since the program began:
// calls of crlog whose fast double evaluation could not decide the rounding and went to quad
// precision, and the part of those that quad precision alone could not decide either.
unsigned long long crlog_fallbacks();
unsigned long long crlog_accurate();
