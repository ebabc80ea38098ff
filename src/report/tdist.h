#pragma once
// Student's t quantiles, for the confidence intervals of figures over runs.

// The quantile t_{p,df} of Student's t distribution with df >= 1 degrees of freedom, for
// 0 < p < 1: the t with P(T <= t) = p. Computed by solving the distribution function, itself
// a regularized incomplete beta function, to full double precision. NaN for df < 1 or p
// outside (0, 1).
double tquantile(double p, int df);

// The quantile of the F distribution with d1 and d2 >= 1 degrees of freedom, for 0 < p < 1,
// from its distribution function I_{d1 f / (d1 f + d2)}(d1/2, d2/2) solved by bisection. NaN
// outside that range.
double fquantile(double p, int d1, int d2);
