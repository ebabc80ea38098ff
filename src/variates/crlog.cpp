#include "variates/crlog.h"

#include <array>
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

// The batch: the fast path above on two lanes (SSE2), four (AVX2) or eight (AVX-512), each lane
// doing the
// scalar path's IEEE operations in its order, so that every lane gets the scalar path's bits.
// A lane whose argument is not a positive normal number, or whose rounding test fails, is
// evaluated again by crlog itself. The integer steps differ only in form: the cell j is the
// same shift, k's correction (j >= crlog_jsplit) is (j + 256 - jsplit) >> 8, and kd = k is
// read from the double 2^52 + (k + 1023), exact throughout.

// The build can fix the path (cmake -DFLUIDLINE_LANES=..., whose values are CrLogPath's too);
// automatic without it.
#if !defined(FLUIDLINE_LANES_FIXED)
#define FLUIDLINE_LANES_FIXED 0
#endif
static std::atomic<int> batchpath{FLUIDLINE_LANES_FIXED};

static void batch_scalar(const double *x, double *y, int n) {
    for (int i = 0; i < n; i++)
        y[i] = crlog(x[i]);
}

#if defined(__x86_64__) && defined(__SSE2__)
#include "model/intrinsics.h"

static_assert(crlog_jsplit > 0 && crlog_jsplit <= 256, "k's correction by a shift needs it");

// The table cells padded to 32 bytes, one aligned load (or two) per lane.
struct alignas(32) crlog_row {
    double invc, thi, tlo, pad;
};
static constexpr auto crlog_rows = [] {
    std::array<crlog_row, 257> rows{};
    for (int j = 0; j < 257; j++)
        rows[j] = {crlog_table[j].invc, crlog_table[j].thi, crlog_table[j].tlo, 0};
    return rows;
}();

constexpr std::int64_t fracmask = 0x000fffffffffffff;
constexpr std::int64_t onebits = 0x3ff0000000000000;
constexpr std::int64_t cellround = std::int64_t(1) << 43;
constexpr std::int64_t kbias = 0x4330000000000000; // the bits of 2^52
constexpr double kbiasoff = 0x1p52 + 1023;

// The lanes of a group whose bit in good is clear go to crlog, from copies of the arguments
// (x and y may be the same array).
[[gnu::noinline]] static void redo(const double *xs, const double *ys, double *y, int good,
                                   int lanes) {
    for (int l = 0; l < lanes; l++)
        y[l] = good >> l & 1 ? ys[l] : crlog(xs[l]);
}

// Two lanes from x into y.
static inline void fast2(const double *x, double *y) {
    __m128d vx = _mm_loadh_pd(_mm_load_sd(x), x + 1);
    __m128i ix = _mm_castpd_si128(vx);
    __m128i frac = _mm_and_si128(ix, _mm_set1_epi64x(fracmask));
    __m128i j = _mm_srli_epi64(_mm_add_epi64(frac, _mm_set1_epi64x(cellround)), 44);
    __m128i kb =
        _mm_add_epi64(_mm_srli_epi64(ix, 52),
                      _mm_srli_epi64(_mm_add_epi64(j, _mm_set1_epi64x(256 - crlog_jsplit)), 8));
    __m128d kd = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(kb, _mm_set1_epi64x(kbias))),
                            _mm_set1_pd(kbiasoff));
    alignas(16) std::int64_t jj[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(jj), j);
    const double *t0 = &crlog_rows[jj[0]].invc, *t1 = &crlog_rows[jj[1]].invc;
    __m128d a0 = _mm_load_pd(t0), a1 = _mm_load_pd(t1);
    __m128d b0 = _mm_load_sd(t0 + 2), b1 = _mm_load_sd(t1 + 2);
    __m128d invc = _mm_unpacklo_pd(a0, a1), thi = _mm_unpackhi_pd(a0, a1);
    __m128d tlo = _mm_unpacklo_pd(b0, b1);

    __m128i mbits = _mm_or_si128(frac, _mm_set1_epi64x(onebits));
    __m128d m = _mm_castsi128_pd(mbits);
    __m128d mh = _mm_castsi128_pd(_mm_and_si128(mbits, _mm_set1_epi64x(~std::int64_t(0x1ff))));
    __m128d ml = _mm_sub_pd(m, mh);
    __m128d r =
        _mm_add_pd(_mm_sub_pd(_mm_mul_pd(mh, invc), _mm_set1_pd(1.0)), _mm_mul_pd(ml, invc));
    __m128d a = _mm_add_pd(_mm_mul_pd(kd, _mm_set1_pd(crlog_ln2hi)), thi);

    __m128d vsplit = _mm_set1_pd(split);
    __m128d rh = _mm_sub_pd(_mm_add_pd(r, vsplit), vsplit);
    __m128d rl = _mm_sub_pd(r, rh);
    __m128d r2h = _mm_mul_pd(rh, rh), r2l = _mm_mul_pd(rl, _mm_add_pd(r, rh));

    const double *c = crlog_poly;
    __m128d r2 = _mm_mul_pd(r, r);
    __m128d inner =
        _mm_add_pd(_mm_add_pd(_mm_set1_pd(c[2]), _mm_mul_pd(_mm_set1_pd(c[3]), r)),
                   _mm_mul_pd(r2, _mm_add_pd(_mm_set1_pd(c[4]), _mm_mul_pd(_mm_set1_pd(c[5]), r))));
    __m128d q = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[1]), r), _mm_mul_pd(r2, inner));
    __m128d p = _mm_add_pd(_mm_set1_pd(c[0]), q);
    __m128d tail = _mm_mul_pd(_mm_mul_pd(r2, r), p);

    __m128d h1 = _mm_add_pd(a, r);
    __m128d l1 = _mm_sub_pd(r, _mm_sub_pd(h1, a));
    __m128d b = _mm_mul_pd(_mm_set1_pd(-0.5), r2h);
    __m128d h = _mm_add_pd(h1, b);
    __m128d l2 = _mm_sub_pd(b, _mm_sub_pd(h, h1));
    __m128d small = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(kd, _mm_set1_pd(crlog_ln2lo)), tlo),
                               _mm_mul_pd(_mm_set1_pd(0.5), r2l));
    __m128d lo = _mm_add_pd(tail, _mm_add_pd(_mm_add_pd(l1, l2), small));

    __m128d u = _mm_mul_pd(_mm_set1_pd(eps), h);
    __m128d vy = _mm_add_pd(h, _mm_sub_pd(lo, u));
    __m128d same = _mm_cmpeq_pd(vy, _mm_add_pd(h, _mm_add_pd(lo, u)));
    __m128d normal =
        _mm_and_pd(_mm_cmpge_pd(vx, _mm_set1_pd(DBL_MIN)), _mm_cmple_pd(vx, _mm_set1_pd(DBL_MAX)));
    int good = _mm_movemask_pd(_mm_and_pd(same, normal));
    if (good == 3) {
        _mm_storeu_pd(y, vy);
        return;
    }
    alignas(16) double xs[2], ys[2];
    _mm_store_pd(xs, vx);
    _mm_store_pd(ys, vy);
    redo(xs, ys, y, good, 2);
}

static void batch_sse2(const double *x, double *y, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2)
        fast2(x + i, y + i);
    if (i < n)
        y[i] = crlog(x[i]);
}

// Four lanes from x into y, the operations of fast2.
[[gnu::target("avx2")]] static inline void fast4(const double *x, double *y) {
    __m256d vx = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadh_pd(_mm_load_sd(x), x + 1)),
                                      _mm_loadh_pd(_mm_load_sd(x + 2), x + 3), 1);
    __m256i ix = _mm256_castpd_si256(vx);
    __m256i frac = _mm256_and_si256(ix, _mm256_set1_epi64x(fracmask));
    __m256i j = _mm256_srli_epi64(_mm256_add_epi64(frac, _mm256_set1_epi64x(cellround)), 44);
    __m256i kb = _mm256_add_epi64(
        _mm256_srli_epi64(ix, 52),
        _mm256_srli_epi64(_mm256_add_epi64(j, _mm256_set1_epi64x(256 - crlog_jsplit)), 8));
    __m256d kd = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(kb, _mm256_set1_epi64x(kbias))),
                               _mm256_set1_pd(kbiasoff));
    alignas(32) std::int64_t jj[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(jj), j);
    // Rows {invc, thi, tlo, 0} of the four lanes, transposed.
    __m256d w0 = _mm256_load_pd(&crlog_rows[jj[0]].invc);
    __m256d w1 = _mm256_load_pd(&crlog_rows[jj[1]].invc);
    __m256d w2 = _mm256_load_pd(&crlog_rows[jj[2]].invc);
    __m256d w3 = _mm256_load_pd(&crlog_rows[jj[3]].invc);
    __m256d lo01 = _mm256_unpacklo_pd(w0, w1), hi01 = _mm256_unpackhi_pd(w0, w1);
    __m256d lo23 = _mm256_unpacklo_pd(w2, w3), hi23 = _mm256_unpackhi_pd(w2, w3);
    __m256d invc = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    __m256d tlo = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    __m256d thi = _mm256_permute2f128_pd(hi01, hi23, 0x20);

    __m256i mbits = _mm256_or_si256(frac, _mm256_set1_epi64x(onebits));
    __m256d m = _mm256_castsi256_pd(mbits);
    __m256d mh =
        _mm256_castsi256_pd(_mm256_and_si256(mbits, _mm256_set1_epi64x(~std::int64_t(0x1ff))));
    __m256d ml = _mm256_sub_pd(m, mh);
    __m256d r = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(mh, invc), _mm256_set1_pd(1.0)),
                              _mm256_mul_pd(ml, invc));
    __m256d a = _mm256_add_pd(_mm256_mul_pd(kd, _mm256_set1_pd(crlog_ln2hi)), thi);

    __m256d vsplit = _mm256_set1_pd(split);
    __m256d rh = _mm256_sub_pd(_mm256_add_pd(r, vsplit), vsplit);
    __m256d rl = _mm256_sub_pd(r, rh);
    __m256d r2h = _mm256_mul_pd(rh, rh), r2l = _mm256_mul_pd(rl, _mm256_add_pd(r, rh));

    const double *c = crlog_poly;
    __m256d r2 = _mm256_mul_pd(r, r);
    __m256d inner =
        _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(c[2]), _mm256_mul_pd(_mm256_set1_pd(c[3]), r)),
                      _mm256_mul_pd(r2, _mm256_add_pd(_mm256_set1_pd(c[4]),
                                                      _mm256_mul_pd(_mm256_set1_pd(c[5]), r))));
    __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(c[1]), r), _mm256_mul_pd(r2, inner));
    __m256d p = _mm256_add_pd(_mm256_set1_pd(c[0]), q);
    __m256d tail = _mm256_mul_pd(_mm256_mul_pd(r2, r), p);

    __m256d h1 = _mm256_add_pd(a, r);
    __m256d l1 = _mm256_sub_pd(r, _mm256_sub_pd(h1, a));
    __m256d b = _mm256_mul_pd(_mm256_set1_pd(-0.5), r2h);
    __m256d h = _mm256_add_pd(h1, b);
    __m256d l2 = _mm256_sub_pd(b, _mm256_sub_pd(h, h1));
    __m256d small =
        _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(kd, _mm256_set1_pd(crlog_ln2lo)), tlo),
                      _mm256_mul_pd(_mm256_set1_pd(0.5), r2l));
    __m256d lo = _mm256_add_pd(tail, _mm256_add_pd(_mm256_add_pd(l1, l2), small));

    __m256d u = _mm256_mul_pd(_mm256_set1_pd(eps), h);
    __m256d vy = _mm256_add_pd(h, _mm256_sub_pd(lo, u));
    __m256d same = _mm256_cmp_pd(vy, _mm256_add_pd(h, _mm256_add_pd(lo, u)), _CMP_EQ_OQ);
    __m256d normal = _mm256_and_pd(_mm256_cmp_pd(vx, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ),
                                   _mm256_cmp_pd(vx, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
    int good = _mm256_movemask_pd(_mm256_and_pd(same, normal));
    if (good == 15) {
        _mm256_storeu_pd(y, vy);
        return;
    }
    alignas(32) double xs[4], ys[4];
    _mm256_store_pd(xs, vx);
    _mm256_store_pd(ys, vy);
    redo(xs, ys, y, good, 4);
}

[[gnu::target("avx2")]] static void batch_avx2(const double *x, double *y, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4)
        fast4(x + i, y + i);
    if (i + 2 <= n) {
        fast2(x + i, y + i);
        i += 2;
    }
    if (i < n)
        y[i] = crlog(x[i]);
}

// The table rows of cells a and b in one vector.
[[gnu::target("avx512f")]] static inline __m512d rowpair(std::int64_t a, std::int64_t b) {
    return _mm512_insertf64x4(
        _mm512_insertf64x4(_mm512_setzero_pd(), _mm256_load_pd(&crlog_rows[a].invc), 0),
        _mm256_load_pd(&crlog_rows[b].invc), 1);
}

// Eight lanes from x into y, the operations of fast2.
[[gnu::target("avx512f")]] static inline void fast8(const double *x, double *y) {
    __m256d x0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadh_pd(_mm_load_sd(x), x + 1)),
                                      _mm_loadh_pd(_mm_load_sd(x + 2), x + 3), 1);
    __m256d x1 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadh_pd(_mm_load_sd(x + 4), x + 5)),
                             _mm_loadh_pd(_mm_load_sd(x + 6), x + 7), 1);
    __m512d vx = _mm512_insertf64x4(_mm512_insertf64x4(_mm512_setzero_pd(), x0, 0), x1, 1);
    __m512i ix = _mm512_castpd_si512(vx);
    __m512i frac = _mm512_and_si512(ix, _mm512_set1_epi64(fracmask));
    __m512i j = _mm512_srli_epi64(_mm512_add_epi64(frac, _mm512_set1_epi64(cellround)), 44);
    __m512i kb = _mm512_add_epi64(
        _mm512_srli_epi64(ix, 52),
        _mm512_srli_epi64(_mm512_add_epi64(j, _mm512_set1_epi64(256 - crlog_jsplit)), 8));
    __m512d kd = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(kb, _mm512_set1_epi64(kbias))),
                               _mm512_set1_pd(kbiasoff));
    alignas(64) std::int64_t jj[8];
    _mm512_store_si512(jj, j);
    // Rows {invc, thi, tlo, 0} of the eight lanes, two to a vector, then transposed.
    __m512d w01 = rowpair(jj[0], jj[1]), w23 = rowpair(jj[2], jj[3]);
    __m512d w45 = rowpair(jj[4], jj[5]), w67 = rowpair(jj[6], jj[7]);
    __m512d lo0 = _mm512_unpacklo_pd(w01, w23), hi0 = _mm512_unpackhi_pd(w01, w23);
    __m512d lo1 = _mm512_unpacklo_pd(w45, w67), hi1 = _mm512_unpackhi_pd(w45, w67);
    const __m512i first = _mm512_setr_epi64(0, 4, 1, 5, 8, 12, 9, 13);
    const __m512i second = _mm512_setr_epi64(2, 6, 3, 7, 10, 14, 11, 15);
    __m512d invc = _mm512_permutex2var_pd(lo0, first, lo1);
    __m512d tlo = _mm512_permutex2var_pd(lo0, second, lo1);
    __m512d thi = _mm512_permutex2var_pd(hi0, first, hi1);

    __m512i mbits = _mm512_or_si512(frac, _mm512_set1_epi64(onebits));
    __m512d m = _mm512_castsi512_pd(mbits);
    __m512d mh =
        _mm512_castsi512_pd(_mm512_and_si512(mbits, _mm512_set1_epi64(~std::int64_t(0x1ff))));
    __m512d ml = _mm512_sub_pd(m, mh);
    __m512d r = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(mh, invc), _mm512_set1_pd(1.0)),
                              _mm512_mul_pd(ml, invc));
    __m512d a = _mm512_add_pd(_mm512_mul_pd(kd, _mm512_set1_pd(crlog_ln2hi)), thi);

    __m512d vsplit = _mm512_set1_pd(split);
    __m512d rh = _mm512_sub_pd(_mm512_add_pd(r, vsplit), vsplit);
    __m512d rl = _mm512_sub_pd(r, rh);
    __m512d r2h = _mm512_mul_pd(rh, rh), r2l = _mm512_mul_pd(rl, _mm512_add_pd(r, rh));

    const double *c = crlog_poly;
    __m512d r2 = _mm512_mul_pd(r, r);
    __m512d inner =
        _mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(c[2]), _mm512_mul_pd(_mm512_set1_pd(c[3]), r)),
                      _mm512_mul_pd(r2, _mm512_add_pd(_mm512_set1_pd(c[4]),
                                                      _mm512_mul_pd(_mm512_set1_pd(c[5]), r))));
    __m512d q = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(c[1]), r), _mm512_mul_pd(r2, inner));
    __m512d p = _mm512_add_pd(_mm512_set1_pd(c[0]), q);
    __m512d tail = _mm512_mul_pd(_mm512_mul_pd(r2, r), p);

    __m512d h1 = _mm512_add_pd(a, r);
    __m512d l1 = _mm512_sub_pd(r, _mm512_sub_pd(h1, a));
    __m512d b = _mm512_mul_pd(_mm512_set1_pd(-0.5), r2h);
    __m512d h = _mm512_add_pd(h1, b);
    __m512d l2 = _mm512_sub_pd(b, _mm512_sub_pd(h, h1));
    __m512d small =
        _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(kd, _mm512_set1_pd(crlog_ln2lo)), tlo),
                      _mm512_mul_pd(_mm512_set1_pd(0.5), r2l));
    __m512d lo = _mm512_add_pd(tail, _mm512_add_pd(_mm512_add_pd(l1, l2), small));

    __m512d u = _mm512_mul_pd(_mm512_set1_pd(eps), h);
    __m512d vy = _mm512_add_pd(h, _mm512_sub_pd(lo, u));
    __mmask8 same = _mm512_cmp_pd_mask(vy, _mm512_add_pd(h, _mm512_add_pd(lo, u)), _CMP_EQ_OQ);
    __mmask8 normal =
        _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(vx, _mm512_set1_pd(DBL_MIN), _CMP_GE_OQ), vx,
                                _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ);
    int good = same & normal;
    if (good == 0xff) {
        _mm512_storeu_pd(y, vy);
        return;
    }
    alignas(64) double xs[8], ys[8];
    _mm512_store_pd(xs, vx);
    _mm512_store_pd(ys, vy);
    redo(xs, ys, y, good, 8);
}

[[gnu::target("avx512f")]] static void batch_avx512(const double *x, double *y, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        fast8(x + i, y + i);
    if (i + 4 <= n) {
        fast4(x + i, y + i);
        i += 4;
    }
    if (i + 2 <= n) {
        fast2(x + i, y + i);
        i += 2;
    }
    if (i < n)
        y[i] = crlog(x[i]);
}

// Read once at start (a function-local static would need a guard from the C++ runtime); a
// batch taken before then, by another static initializer, uses SSE2, with the same results.
static const bool cpuavx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
static const bool cpuavx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();

static bool hasavx2() { return cpuavx2; }
static bool hasavx512() { return cpuavx512; }
#endif

bool crlogn_usepath(CrLogPath path) {
#if defined(__x86_64__) && defined(__SSE2__)
    if (path == CrLogPath::avx2 && !hasavx2())
        return false;
    if (path == CrLogPath::avx512 && !hasavx512())
        return false;
#else
    if (path == CrLogPath::sse2 || path == CrLogPath::avx2 || path == CrLogPath::avx512)
        return false;
#endif
    batchpath.store(int(path), std::memory_order_relaxed);
    return true;
}

void crlogn(const double *x, double *y, int n) {
#if defined(__x86_64__) && defined(__SSE2__)
    switch (CrLogPath(batchpath.load(std::memory_order_relaxed))) {
    case CrLogPath::automatic:
        if (hasavx512())
            batch_avx512(x, y, n);
        else if (hasavx2())
            batch_avx2(x, y, n);
        else
            batch_sse2(x, y, n);
        return;
    case CrLogPath::sse2:
        batch_sse2(x, y, n);
        return;
    case CrLogPath::avx2:
        batch_avx2(x, y, n);
        return;
    case CrLogPath::avx512:
        batch_avx512(x, y, n);
        return;
    case CrLogPath::scalar:
        break;
    }
#endif
    batch_scalar(x, y, n);
}
