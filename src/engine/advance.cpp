#include "engine/advance.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/fatal.h"
#include "model/linestate.h"

// LEVELTOL times the largest of 1, the capacity and the distance the level can move in a
// run: the fastest it can move times the largest time of the run. Neither the present net rate
// nor the present time bounds the rounding: a settled buffer (net rate 0) keeps the overshoot
// it reached while it moved, and the clock restarts at 0 every run.
double leveltol(int j) {
    double fastest = std::fmax(line.q[j - 1] * line.vmax[j - 1], line.vmax[j]);
    double span = std::fmax(line.t, line.runlength);
    return LEVELTOL * std::fmax(1.0, std::fmax(line.K[j], fastest * span));
}

// Whether level b lies outside 0..K by more than the tolerance tol.
static inline bool outside(double b, double K, double tol) { return b < -tol || b > K + tol; }

// Whether level b fails to lie within 0..K give or take LEVELTOL, or is NaN. Every tolerance is
// at least LEVELTOL, so a level that passes this test is feasible, whatever its own tolerance:
// only the rare level that fails it needs that tolerance computed.
static inline bool beyondleast(double b, double K) {
    return !(b >= -LEVELTOL) || !(b <= K + LEVELTOL);
}

// The feasibility check in full, on the levels just advanced: end the program on the first
// buffer, in index order, whose level is infeasible.
[[gnu::noinline, gnu::cold]] static void checklevels() {
    for (int j = 1; j <= line.N; j++)
        if (outside(line.b[j], line.K[j], leveltol(j)))
            fatal("level of buffer %d is %g: infeasible", j, line.b[j]);
}

// Advance buffer j alone; returns beyondleast() of its new level.
static inline bool advancebuf(int j, double dt) {
    double bold = line.b[j];
    double bnew = bold + dt * line.vnet[j];
    line.b[j] = bnew;
    line.area1[j] += (dt * (bnew + bold)) / 2;
    line.area2[j] += (dt * (bnew * bnew + bnew * bold + bold * bold)) / 3;
    return beyondleast(bnew, line.K[j]);
}

#if defined(__SSE2__)
// advancebuf() for buffers j and j+1 at once, its lanes the result mask. Each lane computes
// exactly what the scalar code computes for its buffer, operation for operation and in the
// same order, so the bits are the same.
static inline __m128d advancepair(int j, __m128d dt) {
    __m128d bold = _mm_loadu_pd(&line.b[j]);
    __m128d bnew = _mm_add_pd(bold, _mm_mul_pd(dt, _mm_loadu_pd(&line.vnet[j])));
    _mm_storeu_pd(&line.b[j], bnew);
    __m128d sum = _mm_mul_pd(dt, _mm_add_pd(bnew, bold));
    _mm_storeu_pd(&line.area1[j],
                  _mm_add_pd(_mm_loadu_pd(&line.area1[j]), _mm_div_pd(sum, _mm_set1_pd(2))));
    __m128d squares = _mm_add_pd(_mm_add_pd(_mm_mul_pd(bnew, bnew), _mm_mul_pd(bnew, bold)),
                                 _mm_mul_pd(bold, bold));
    _mm_storeu_pd(&line.area2[j], _mm_add_pd(_mm_loadu_pd(&line.area2[j]),
                                             _mm_div_pd(_mm_mul_pd(dt, squares), _mm_set1_pd(3))));
    __m128d K = _mm_loadu_pd(&line.K[j]);
    return _mm_or_pd(_mm_cmpnge_pd(bnew, _mm_set1_pd(-LEVELTOL)),
                     _mm_cmpnle_pd(bnew, _mm_add_pd(K, _mm_set1_pd(LEVELTOL))));
}
#endif

// The buffers are independent of one another, so they are advanced two at a time where the
// processor allows. Feasibility is screened on the way with the least tolerance and checked in
// full only if some level fails the screen; a run that stops then reports nothing, so the
// buffers advanced beyond the first infeasible one change nothing that is seen.
void update() {
    const int N = line.N; // held here: the vector stores might otherwise be taken to change it
    double dt = line.t - line.tprev;
    bool beyond = false;
#if defined(__SSE2__)
    // Pairs while two buffers (machines) remain, then at most one alone.
    __m128d dt2 = _mm_set1_pd(dt);
    __m128d beyond2 = _mm_setzero_pd();
    int j = 1;
    for (; j < N; j += 2)
        beyond2 = _mm_or_pd(beyond2, advancepair(j, dt2));
    beyond = _mm_movemask_pd(beyond2) != 0;
    if (j == N)
        beyond |= advancebuf(j, dt);
#else
    for (int j = 1; j <= N; j++)
        beyond |= advancebuf(j, dt);
#endif
    if (beyond)
        checklevels();

    if (line.stmach[N] == UP)
        line.totalprod += dt * line.q[N] * line.v[N];

#if defined(__SSE2__)
    int i = 0;
    for (; i < N; i += 2) {
        __m128d atmax = _mm_cmpge_pd(_mm_loadu_pd(&line.v[i]), _mm_loadu_pd(&line.vmax[i]));
        __m128d length = _mm_loadu_pd(&line.vmaxlength[i]);
        __m128d longer = _mm_add_pd(length, dt2);
        _mm_storeu_pd(&line.vmaxlength[i],
                      _mm_or_pd(_mm_and_pd(atmax, longer), _mm_andnot_pd(atmax, length)));
    }
    if (i == N && line.v[i] >= line.vmax[i])
        line.vmaxlength[i] += dt;
#else
    for (int i = 0; i <= N; i++)
        if (line.v[i] >= line.vmax[i])
            line.vmaxlength[i] += dt;
#endif
}
