#include "variates/crlog.h"

#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "variates/crlog_table.h"

// Correctly rounded ln(x) in three steps (Ziv's strategy).
//
// 1. Fast path, IEEE double arithmetic only, no fma. x = 2^e * m with m in [1,2); the table
//    cell j (crlog_table.h) gives invc, a 9-bit approximation of 1/m, and T = -ln(invc) (or
//    -ln(2 invc) with k = e + 1 in the cells above sqrt 2) as thi + tlo. Then
//    ln x = k ln2 + T + ln(1+r) with r = m * invc - 1, computed exactly, |r| <= 2^-8.415,
//    and ln(1+r) = r - r^2/2 + r^3 p(r) with p of degree 5 (relative error 2^-72.07).
//    r^2 = rh^2 + rl (r + rh) by splitting r (rh^2 exact, the small part rounded), and the
//    large terms k ln2hi + thi, r, -rh^2/2 are added by error-free two-sums into h + lo.
//
//    Error bound, relative to |ln x|. Let rho = max |r| / |ln x| over the cells where k = 0
//    (1.005, checked by the generator; where k != 0, |ln x| >= 0.34 and all terms are small):
//      approximation by the polynomial               rho * 2^-72.07
//      r^3 p(r): four roundings (r*r, *r, p, *p) of a term below 2^-18.41 |r|,
//      4.02 * 2^-53 * 2^-18.41                        rho * 2^-69.40
//      last addition into lo (|lo| < 2^-18.4 |r|)     rho * 2^-71.41
//      rl (r + rh), k ln2lo, tlo, their sums, tables  below 2^-83
//    in all below 1.42 * 2^-69.40 = 2^-68.90, and the rounding of lo -+ u in the test below
//    adds 2^-71.4: the interval h + lo -+ u with u = 2^-68 |h| holds ln x. When h + (lo - u)
//    and h + (lo + u) round to the same double, so does ln x (rounding is monotonic), and
//    that double is the result. Otherwise ln x lies too close to a midpoint between two
//    doubles for the pair to decide; that happens for about one argument in 25000.
//
// 2. The undecided arguments go to quad precision, logq from libquadmath (logl where long
//    double is binary128). The double nearest its quad result is taken if it is the same at
//    both ends of an interval of relative radius 2^-104 around it (256 to 512 quad ulps, far
//    above the error of logq, which is about one ulp).
//
// 3. Quad precision cannot settle a logarithm within a quad ulp or so of a midpoint, where
//    rounding the quad result would round twice; a few such doubles are to be expected
//    (Lefevre and Muller's searches found logarithms within about 2^-118 of a rounding
//    boundary). The arguments left by step 2, an estimated few thousand among all doubles,
//    are evaluated with the same reduction as a pair of quad numbers with relative error
//    below 2^-122, and the pair is rounded to double exactly.

#if FLT_EVAL_METHOD != 0
#error "crlog needs double arithmetic evaluated in double precision (SSE2, not x87)"
#endif

#if defined(__x86_64__)
using quad = __float128;
extern "C" __float128 logq(__float128);
static quad quadln(quad v) { return logq(v); }
#elif defined(__aarch64__) && __LDBL_MANT_DIG__ == 113
using quad = long double;
static quad quadln(quad v) { return std::log(v); }
#else
#error "crlog needs a binary128 type for its hard cases"
#endif

static constexpr double eps = 0x1p-68;      // relative error bound of the fast path
static constexpr double quadtol = 0x1p-104; // relative tolerance on the logq result
static constexpr double split = 0x1.8p18;   // (r + split) - split rounds r to the grid 2^-34

static std::atomic<unsigned long long> fallbacks{0};
static std::atomic<unsigned long long> accuratecalls{0};

unsigned long long crlog_fallbacks() { return fallbacks.load(std::memory_order_relaxed); }

unsigned long long crlog_accurate() { return accuratecalls.load(std::memory_order_relaxed); }

// s + e = a + b exactly, provided |a| >= |b| or a = 0.
static inline void fastsum(double a, double b, double &s, double &e) {
    s = a + b;
    e = b - (s - a);
}

// s + e += b, keeping s + e exact up to the rounding of e (Knuth's two-sum in quad).
static inline void quadsum(quad &s, quad &e, quad b) {
    quad t = s + b;
    quad bb = t - s;
    e += (s - (t - bb)) + (b - bb);
    s = t;
}

// Step 3: ln x = k ln2 + T_j + ln(1+r) as a quad pair, rounded to the nearest double.
// Errors, relative to |ln x| (and |r| <= 1.005 |ln x| where k = 0): ln2 and T as three
// doubles, 2^-140; the series for ln(1+r) truncated after r^15, |r|^15 / 16 < 2^-130; its
// coefficients as double pairs (2^-108) and the quad roundings of r^3 times the series
// (14 * 2^-113), both relative to a term below 2^-18.4 |r|, 2^-126; the rounding of the
// accumulated low part, 2^-113 of 2^-18 |ln x|. The pair is within 2^-122 |ln x|; the
// hardest arguments found by Lefevre and Muller's exhaustive search of the worst cases come
// to about 2^-118 of a rounding boundary.
[[gnu::noinline]] static double accurate(int k, int j, double r) {
    accuratecalls.fetch_add(1, std::memory_order_relaxed);
    const crlog_entry &t = crlog_table[j];
    quad kq = k, rq = r;
    double a = double(k) * crlog_ln2hi + t.thi; // exact, as in the fast path
    quad s = quad(a) + rq;                      // exact: 71 bits at most
    quad e = 0;
    quad r2 = rq * rq; // exact: 106 bits
    quadsum(s, e, -r2 * quad(0.5));
    quadsum(s, e, kq * quad(crlog_ln2lo)); // the product is exact: 64 bits
    quadsum(s, e, quad(t.tlo));
    constexpr int nterms = sizeof crlog_series / sizeof crlog_series[0];
    quad p = quad(crlog_series[nterms - 1][0]) + quad(crlog_series[nterms - 1][1]);
    for (int n = nterms - 2; n >= 0; n--)
        p = p * rq + (quad(crlog_series[n][0]) + quad(crlog_series[n][1]));
    quadsum(s, e, r2 * rq * p);
    e += kq * quad(crlog_ln2lo2) + quad(crlog_tlo2[j]);
    quad h = s + e; // renormalize: |l| <= half a quad ulp of h
    quad l = e - (h - s);

    // h rounds to d; the pair rounds elsewhere only if h is a midpoint and l pushes it over.
    constexpr double inf = std::numeric_limits<double>::infinity();
    double d = double(h);
    quad dq = d;
    quad off = (h - dq) + l; // h - dq is exact
    double up = std::nextafter(d, inf), down = std::nextafter(d, -inf);
    if (off > (quad(up) - dq) * quad(0.5))
        return up;
    if (off < (quad(down) - dq) * quad(0.5))
        return down;
    return d;
}

// Steps 2 and 3, for the arguments the fast path could not decide.
[[gnu::noinline, gnu::cold]] static double hardcase(double x, int k, int j, double r) {
    fallbacks.fetch_add(1, std::memory_order_relaxed);
    quad y = quadln(quad(x));
    quad w = y * quad(quadtol);
    double lo = double(y - w), hi = double(y + w);
    if (lo == hi)
        return lo;
    return accurate(k, j, r);
}

double crlog(double x) {
    std::uint64_t ix = std::bit_cast<std::uint64_t>(x);
    int e = 0;
    if (ix - 0x0010000000000000 >= 0x7fe0000000000000) {
        // Not a positive normal number.
        if (x != x)
            return x + x;
        if (x == 0)
            return -std::numeric_limits<double>::infinity();
        if (x < 0)
            return std::numeric_limits<double>::quiet_NaN();
        if (x == std::numeric_limits<double>::infinity())
            return x;
        ix = std::bit_cast<std::uint64_t>(x * 0x1p54); // subnormal: scale exactly
        e = -54;
    }
    e += int(ix >> 52) - 1023;
    std::uint64_t frac = ix & 0x000fffffffffffff;
    int j = int((frac + (std::uint64_t(1) << 43)) >> 44); // nearest of 1 + j/256, 0..256
    int k = e + (j >= crlog_jsplit);
    const crlog_entry &t = crlog_table[j];

    // r = m * invc - 1 exactly: mh keeps the top 44 bits of m, so mh * invc (53 bits) and
    // ml * invc (18 bits) are exact, mh * invc - 1 is exact (Sterbenz), and the sum is
    // r = N 2^-61 with |N| < 2^53, a double.
    std::uint64_t mbits = frac | 0x3ff0000000000000;
    double m = std::bit_cast<double>(mbits);
    double mh = std::bit_cast<double>(mbits & ~std::uint64_t(0x1ff));
    double ml = m - mh;
    double r = (mh * t.invc - 1.0) + ml * t.invc;

    // a = k ln2hi + thi is exact: both lie on the grid 2^-42 and |a| < 2^10.
    double kd = k;
    double a = kd * crlog_ln2hi + t.thi;

    // r^2 = rh^2 + rl (r + rh): rh is r rounded to the grid 2^-34, so |rh| < 2^-8 has 26
    // bits and rh^2 is exact; rl = r - rh is exact and the small part rl (r + rh) is rounded.
    double rh = (r + split) - split;
    double rl = r - rh;
    double r2h = rh * rh, r2l = rl * (r + rh);

    // p(r) with the short dependency chains of Estrin's scheme, c[0] ~ 1/3 added last: the
    // rounding errors inside q count relative to |q| < 2^-8.8 |p|, so p is within 1.01 * 2^-53.
    const double *c = crlog_poly;
    double r2 = r * r;
    double q = c[1] * r + r2 * ((c[2] + c[3] * r) + r2 * (c[4] + c[5] * r));
    double p = c[0] + q;
    double tail = (r2 * r) * p;

    // h + lo = a + r - r^2/2 + the small terms. |a| >= |r| whenever a != 0 (generator
    // check), and |a + r| is close to |ln x| >= |r| / 1.005, far above r^2/2.
    double h1, l1, h, l2;
    fastsum(a, r, h1, l1);
    fastsum(h1, -0.5 * r2h, h, l2);
    double lo = tail + ((l1 + l2) + ((kd * crlog_ln2lo + t.tlo) - 0.5 * r2l));

    double u = eps * h;
    double y = h + (lo - u);
    if (y == h + (lo + u))
        return y;
    return hardcase(x, k, j, r);
}
