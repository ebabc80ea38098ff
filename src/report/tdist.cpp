#include "report/tdist.h"

#include <cmath>
#include <limits>
#include <numbers>

// Continued fraction of the incomplete beta function (modified Lentz), for x < (a+1)/(a+b+2).
static double betacf(double a, double b, double x) {
    constexpr double TINY = 1e-300;
    constexpr double EPS = 1e-16;
    double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1, d = 1 - qab * x / qap;
    if (std::fabs(d) < TINY)
        d = TINY;
    d = 1 / d;
    double h = d;
    // One term of the fraction: its coefficient aa taken into d and c; the factor of h.
    auto term = [&](double aa) {
        d = 1 + aa * d;
        if (std::fabs(d) < TINY)
            d = TINY;
        c = 1 + aa / c;
        if (std::fabs(c) < TINY)
            c = TINY;
        d = 1 / d;
        return d * c;
    };
    for (int m = 1; m <= 10000; m++) {
        int m2 = 2 * m;
        h *= term(m * (b - m) * x / ((qam + m2) * (a + m2)));
        double del = term(-(a + m) * (qab + m) * x / ((a + m2) * (qap + m2)));
        h *= del;
        if (std::fabs(del - 1) < EPS)
            break;
    }
    return h;
}

// The regularized incomplete beta function I_x(a, b), 0 <= x <= 1.
static double betai(double a, double b, double x) {
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    double lbt =
        std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
    if (x < (a + 1) / (a + b + 2))
        return std::exp(lbt) * betacf(a, b, x) / a;
    return 1 - std::exp(lbt) * betacf(b, a, 1 - x) / b;
}

// P(|T| > t) for t >= 0 with df degrees of freedom.
static double twotail(double t, double df) { return betai(df / 2, 0.5, df / (df + t * t)); }

// The standard normal quantile, by bisection on the distribution function 0.5 erfc(-z/sqrt 2).
static double zquantile(double p) {
    double lo = -40, hi = 40;
    for (int k = 0; k < 200; k++) {
        double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi)
            break;
        if (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p)
            lo = mid;
        else
            hi = mid;
    }
    return lo + (hi - lo) / 2;
}

// Above this many degrees of freedom the continued fraction converges slowly and the
// Cornish-Fisher expansion in 1/df is exact to double precision.
constexpr int LARGEDF = 500;

double tquantile(double p, int df) {
    if (df < 1 || !(p > 0 && p < 1))
        return std::numeric_limits<double>::quiet_NaN();
    if (p == 0.5)
        return 0;
    if (p < 0.5)
        return -tquantile(1 - p, df);
    if (df == 1) // Cauchy
        return std::tan(std::numbers::pi * (p - 0.5));
    if (df > LARGEDF) {
        // Abramowitz and Stegun 26.7.5, to the term in 1/df^4.
        double z = zquantile(p), z2 = z * z, n = df;
        double g1 = (z2 + 1) * z / 4;
        double g2 = ((5 * z2 + 16) * z2 + 3) * z / 96;
        double g3 = (((3 * z2 + 19) * z2 + 17) * z2 - 15) * z / 384;
        double g4 = ((((79 * z2 + 776) * z2 + 1482) * z2 - 1920) * z2 - 945) * z / 92160;
        return z + (g1 + (g2 + (g3 + g4 / n) / n) / n) / n;
    }
    double target = 2 * (1 - p); // two-sided tail beyond the quantile
    double lo = 0, hi = 1;
    while (twotail(hi, df) > target && hi < 1e300)
        hi *= 2;
    // Bisection: the tail falls with t; stop when the bracket can shrink no further.
    for (int k = 0; k < 2000; k++) {
        double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi)
            break;
        if (twotail(mid, df) > target)
            lo = mid;
        else
            hi = mid;
    }
    return lo + (hi - lo) / 2;
}

double fquantile(double p, int d1, int d2) {
    if (d1 < 1 || d2 < 1 || !(p > 0 && p < 1))
        return std::numeric_limits<double>::quiet_NaN();
    double a = d1 / 2.0, b = d2 / 2.0;
    // x = d1 f / (d1 f + d2) lies in (0, 1) and grows with f.
    double lo = 0, hi = 1;
    for (int k = 0; k < 2000; k++) {
        double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi)
            break;
        if (betai(a, b, mid) < p)
            lo = mid;
        else
            hi = mid;
    }
    double x = lo + (hi - lo) / 2;
    return d2 * x / (d1 * (1 - x));
}
