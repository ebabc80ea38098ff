#pragma once
// Student's t quantiles, for the confidence intervals of figures over runs.

// The quantile t_{p,df} of Student's t distribution with df >= 1 degrees of freedom, for
// 0 < p < 1: the t with P(T <= t) = p. Computed by solving the distribution function, itself
// a regularized incomplete beta function, to full double precision. NaN for df < 1 or p
// outside (0, 1).
double tquantile(double p, int df);
