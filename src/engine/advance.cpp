#include "engine/advance.h"

#include <cmath>

#include "engine/lanes.h"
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

// The scalar advance, and the fallback of every vector path for lines too short to fill its
// lanes. Returns whether some level fails beyondleast().
static inline bool advancescalar(int N, double dt) {
    bool beyond = false;
    for (int j = 1; j <= N; j++)
        beyond |= advancebuf(j, dt);
    return beyond;
}

static inline void maxratescalar(int N, double dt) {
    for (int i = 0; i <= N; i++)
        if (line.v[i] >= line.vmax[i])
            line.vmaxlength[i] += dt;
}

#if defined(__x86_64__) && defined(__SSE2__)
#include "model/intrinsics.h"

// advancebuf() for buffers j and j+1 at once, its lanes the result mask. Each lane computes
// exactly what the scalar code computes for its buffer, operation for operation and in the
// same order, so the bits are the same; so do the lanes of the wider paths below.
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

// Two buffers at a time while two remain, then at most one alone.
static bool advancesse2(int N, double dt) {
    __m128d dt2 = _mm_set1_pd(dt);
    __m128d beyond2 = _mm_setzero_pd();
    int j = 1;
    for (; j < N; j += 2)
        beyond2 = _mm_or_pd(beyond2, advancepair(j, dt2));
    bool beyond = _mm_movemask_pd(beyond2) != 0;
    if (j == N)
        beyond |= advancebuf(j, dt);
    return beyond;
}

static void maxratesse2(int N, double dt) {
    __m128d dt2 = _mm_set1_pd(dt);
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
}

// The wider paths work on whole aligned blocks of slots from slot 0 (the arrays are padded to
// whole blocks of 8), a lane taking part only when its slot is in the range: lanes outside it
// compute on whatever the slot holds and change nothing. The buffers 1..N and the machines 0..N
// fill the same blocks, so each block advances its levels and adds to its machines' time at
// maximum rate in one pass.

// The masks of four lanes as vectors, by their bits.
alignas(32) static constexpr struct Masks4 {
    long long lane[16][4];
    constexpr Masks4() : lane{} {
        for (int m = 0; m < 16; m++)
            for (int l = 0; l < 4; l++)
                lane[m][l] = m >> l & 1 ? -1 : 0;
    }
} masks4;

[[gnu::target("avx2")]] static inline __m256d mask4(unsigned m) {
    return _mm256_load_pd(reinterpret_cast<const double *>(masks4.lane[m]));
}

[[gnu::target("avx2")]] static bool advanceavx2(int N, double dt) {
    const __m256d vdt = _mm256_set1_pd(dt);
    unsigned beyond = 0;
    for (int j = 0; j <= N; j += 4) {
        unsigned m = inrange(j, 1, N, 4);
        __m256d keep = mask4(m);
        __m256d bold = _mm256_load_pd(&line.b[j]);
        __m256d bnew = _mm256_add_pd(bold, _mm256_mul_pd(vdt, _mm256_load_pd(&line.vnet[j])));
        _mm256_store_pd(&line.b[j], _mm256_blendv_pd(bold, bnew, keep));
        __m256d sum = _mm256_mul_pd(vdt, _mm256_add_pd(bnew, bold));
        __m256d a1 = _mm256_load_pd(&line.area1[j]);
        __m256d a1new = _mm256_add_pd(a1, _mm256_div_pd(sum, _mm256_set1_pd(2)));
        _mm256_store_pd(&line.area1[j], _mm256_blendv_pd(a1, a1new, keep));
        __m256d squares =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bnew, bnew), _mm256_mul_pd(bnew, bold)),
                          _mm256_mul_pd(bold, bold));
        __m256d a2 = _mm256_load_pd(&line.area2[j]);
        __m256d a2new =
            _mm256_add_pd(a2, _mm256_div_pd(_mm256_mul_pd(vdt, squares), _mm256_set1_pd(3)));
        _mm256_store_pd(&line.area2[j], _mm256_blendv_pd(a2, a2new, keep));
        __m256d K = _mm256_load_pd(&line.K[j]);
        __m256d out = _mm256_or_pd(
            _mm256_cmp_pd(bnew, _mm256_set1_pd(-LEVELTOL), _CMP_NGE_UQ),
            _mm256_cmp_pd(bnew, _mm256_add_pd(K, _mm256_set1_pd(LEVELTOL)), _CMP_NLE_UQ));
        beyond |= unsigned(_mm256_movemask_pd(out)) & m;
        // The machines of the same slots: the time at maximum rate.
        __m256d atmax = _mm256_and_pd(
            mask4(inrange(j, 0, N, 4)),
            _mm256_cmp_pd(_mm256_load_pd(&line.v[j]), _mm256_load_pd(&line.vmax[j]), _CMP_GE_OQ));
        __m256d length = _mm256_load_pd(&line.vmaxlength[j]);
        _mm256_store_pd(&line.vmaxlength[j],
                        _mm256_blendv_pd(length, _mm256_add_pd(length, vdt), atmax));
    }
    return beyond != 0;
}

// The lanes outside the range of the levels and integrals are stored back as they were loaded,
// whole aligned stores that a later load of the same block takes from the store buffer (a
// masked store would make it wait).
[[gnu::target("avx512f")]] static bool advanceavx512(int N, double dt) {
    const __m512d vdt = _mm512_set1_pd(dt);
    __mmask8 beyond = 0;
    for (int j = 0; j <= N; j += 8) {
        __mmask8 m = __mmask8(inrange(j, 1, N, 8));
        __m512d bold = _mm512_load_pd(&line.b[j]);
        __m512d bnew = _mm512_add_pd(bold, _mm512_mul_pd(vdt, _mm512_load_pd(&line.vnet[j])));
        _mm512_store_pd(&line.b[j], _mm512_mask_mov_pd(bold, m, bnew));
        __m512d sum = _mm512_mul_pd(vdt, _mm512_add_pd(bnew, bold));
        __m512d a1 = _mm512_load_pd(&line.area1[j]);
        _mm512_store_pd(&line.area1[j],
                        _mm512_mask_add_pd(a1, m, a1, _mm512_div_pd(sum, _mm512_set1_pd(2))));
        __m512d squares =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(bnew, bnew), _mm512_mul_pd(bnew, bold)),
                          _mm512_mul_pd(bold, bold));
        __m512d a2 = _mm512_load_pd(&line.area2[j]);
        _mm512_store_pd(
            &line.area2[j],
            _mm512_mask_add_pd(a2, m, a2,
                               _mm512_div_pd(_mm512_mul_pd(vdt, squares), _mm512_set1_pd(3))));
        __m512d K = _mm512_load_pd(&line.K[j]);
        beyond |= _mm512_mask_cmp_pd_mask(m, bnew, _mm512_set1_pd(-LEVELTOL), _CMP_NGE_UQ);
        beyond |= _mm512_mask_cmp_pd_mask(m, bnew, _mm512_add_pd(K, _mm512_set1_pd(LEVELTOL)),
                                          _CMP_NLE_UQ);
        // The machines of the same slots: the time at maximum rate, a masked addition.
        __mmask8 atmax =
            _mm512_mask_cmp_pd_mask(__mmask8(inrange(j, 0, N, 8)), _mm512_load_pd(&line.v[j]),
                                    _mm512_load_pd(&line.vmax[j]), _CMP_GE_OQ);
        __m512d length = _mm512_load_pd(&line.vmaxlength[j]);
        _mm512_store_pd(&line.vmaxlength[j], _mm512_mask_add_pd(length, atmax, length, vdt));
    }
    return beyond != 0;
}

#endif

// The path for a line of N >= 4 buffers: AVX2's blocks from slot 0 leave SSE2's pairs quicker
// below 8 buffers.
static inline LanePath pathfor(int N) {
    LanePath p = LanePath(lanes_current);
    if (p == LanePath::avx2 && N < 8)
        return LanePath::sse2;
    return p;
}

// The advance of a line of n <= 3 buffers, which fills no vector: the scalar code with the loops
// unrolled, so that the levels stay in registers.
template <int n> static inline void updateshort(double dt) {
    bool beyond = false;
    for (int j = 1; j <= n; j++)
        beyond |= advancebuf(j, dt);
    if (beyond)
        checklevels();
    if (line.stmach[n] == UP)
        line.totalprod += dt * line.q[n] * line.v[n];
    for (int i = 0; i <= n; i++)
        line.vmaxlength[i] =
            line.v[i] >= line.vmax[i] ? line.vmaxlength[i] + dt : line.vmaxlength[i];
}

// The buffers are independent of one another, so they are advanced several at a time where
// the processor allows. Feasibility is screened on the way with the least tolerance and checked
// in full only if some level fails the screen; a run that stops then reports nothing, so the
// buffers advanced beyond the first infeasible one, and the time at maximum rate that the wide
// paths add on the way, change nothing that is seen.
void update() {
    const int N = line.N; // held here: the vector stores might otherwise be taken to change it
    double dt = line.t - line.tprev;
    switch (N) {
    case 1:
        return updateshort<1>(dt);
    case 2:
        return updateshort<2>(dt);
    case 3:
        return updateshort<3>(dt);
    default:
        break;
    }
    bool beyond;
    switch (pathfor(N)) {
#if defined(__x86_64__) && defined(__SSE2__)
    case LanePath::avx512:
        beyond = advanceavx512(N, dt);
        break;
    case LanePath::avx2:
        beyond = advanceavx2(N, dt);
        break;
    case LanePath::sse2:
        beyond = advancesse2(N, dt);
        break;
#endif
    default:
        beyond = advancescalar(N, dt);
        break;
    }
    if (beyond)
        checklevels();

    if (line.stmach[N] == UP)
        line.totalprod += dt * line.q[N] * line.v[N];

    switch (pathfor(N)) {
#if defined(__x86_64__) && defined(__SSE2__)
    case LanePath::avx512:
    case LanePath::avx2:
        break; // done with the levels, block by block
    case LanePath::sse2:
        maxratesse2(N, dt);
        break;
#endif
    default:
        maxratescalar(N, dt);
        break;
    }
}
