#include "engine/driver.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include "model/intrinsics.h"
#endif

#include "engine/advance.h"
#include "engine/bufevent.h"
#include "engine/lanes.h"
#include "engine/machevent.h"
#include "model/fatal.h"
#include "model/linestate.h"
#include "report/histo.h"
#include "report/states.h"
#include "report/stats.h"

static long long nrevents; // events handled by the latest simulate(); not part of the model

long long simulatedevents() { return nrevents; }

// The index in lo..hi that a scan from lo picks when it takes each later entry only if its
// time is earlier (strictly smaller) than that of the entry taken so far; lo when hi < lo.
static inline int scanearliest(const Slots &ev, int lo, int hi) {
    int k = lo;
    double least = ev[lo];
    for (int i = lo + 1; i <= hi; i++) {
        // Selects rather than branches: which entry is earliest follows no pattern.
        bool earlier = ev[i] < least;
        k = earlier ? i : k;
        least = earlier ? ev[i] : least;
    }
    return k;
}

// scanearliest(), for long ranges. Such a scan never takes a NaN and, holding a number, never
// lets one in: with a number at lo it ends on the first entry equal to the least number, with a
// NaN at lo it stays there. The least number is found several entries at a time: min(x, m) is
// x only if x < m, the scan's own rule, so a NaN never enters a lane that starts from the
// number at lo; then the first entry equal to it is sought.
#if defined(__x86_64__) && defined(__SSE2__)
static int earliestsse2(const Slots &ev, int lo, int hi) {
    __m128d m0 = _mm_set1_pd(ev[lo]), m1 = m0;
    int i = lo + 1;
    for (; i + 3 <= hi; i += 4) {
        m0 = _mm_min_pd(_mm_loadu_pd(&ev[i]), m0);
        m1 = _mm_min_pd(_mm_loadu_pd(&ev[i + 2]), m1);
    }
    m0 = _mm_min_pd(m1, m0);
    m0 = _mm_min_sd(_mm_unpackhi_pd(m0, m0), m0);
    double least = _mm_cvtsd_f64(m0);
    for (; i <= hi; i++)
        least = ev[i] < least ? ev[i] : least;
    if (!(least == least))
        return lo;
    __m128d m = _mm_set1_pd(least);
    int k = lo;
    for (; k + 1 <= hi; k += 2) {
        int hit = _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(&ev[k]), m));
        if (hit != 0)
            return hit & 1 ? k : k + 1;
    }
    return hi; // not found before: the least number is the last entry
}

// The wider paths read whole aligned blocks from slot 0 (the arrays are padded to whole blocks
// of 8); a lane outside lo..hi is a NaN to them, which neither the minimum nor the search takes.

// The block from slot j with the lanes outside lo..hi made NaN.
[[gnu::target("avx2")]] static inline __m256d block4(const Slots &ev, int j, int lo, int hi) {
    __m256d x = _mm256_load_pd(&ev[j]);
    if (j >= lo && j + 3 <= hi)
        return x;
    __m256i lane = _mm256_setr_epi64x(j, j + 1, j + 2, j + 3);
    __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(lo), lane),
                                  _mm256_cmpgt_epi64(lane, _mm256_set1_epi64x(hi)));
    return _mm256_blendv_pd(x, _mm256_set1_pd(__builtin_nan("")), _mm256_castsi256_pd(out));
}

// The least number of ev[lo..hi] by the minimum's rule, ev[lo] if that is a NaN.
[[gnu::target("avx2")]] static inline double leastavx2(const Slots &ev, int lo, int hi) {
    __m256d m0 = _mm256_set1_pd(ev[lo]), m1 = m0;
    int j = 0;
    for (; j + 4 <= hi; j += 8) {
        m0 = _mm256_min_pd(block4(ev, j, lo, hi), m0);
        m1 = _mm256_min_pd(block4(ev, j + 4, lo, hi), m1);
    }
    if (j <= hi)
        m0 = _mm256_min_pd(block4(ev, j, lo, hi), m0);
    m0 = _mm256_min_pd(m1, m0);
    __m128d m = _mm_min_pd(_mm256_extractf128_pd(m0, 1), _mm256_castpd256_pd128(m0));
    m = _mm_min_sd(_mm_unpackhi_pd(m, m), m);
    return _mm_cvtsd_f64(m);
}

// The first index in lo..hi whose entry equals least, a number found there.
[[gnu::target("avx2")]] static inline int firstavx2(const Slots &ev, int lo, int hi, double least) {
    __m256d l4 = _mm256_set1_pd(least);
    for (int j = 0; j <= hi; j += 4) {
        unsigned hit =
            unsigned(_mm256_movemask_pd(_mm256_cmp_pd(block4(ev, j, lo, hi), l4, _CMP_EQ_OQ)));
        if (hit != 0)
            return j + __builtin_ctz(hit);
    }
    return lo; // not reached
}

[[gnu::target("avx2")]] static int earliestavx2(const Slots &ev, int lo, int hi) {
    double least = leastavx2(ev, lo, hi);
    return least == least ? firstavx2(ev, lo, hi, least) : lo;
}

[[gnu::target("avx512f")]] static inline double leastavx512(const Slots &ev, int lo, int hi) {
    __m512d m0 = _mm512_set1_pd(ev[lo]), m1 = m0;
    int j = 0;
    for (; j + 8 <= hi; j += 16) {
        m0 = _mm512_mask_min_pd(m0, __mmask8(inrange(j, lo, hi, 8)), _mm512_load_pd(&ev[j]), m0);
        m1 = _mm512_mask_min_pd(m1, __mmask8(inrange(j + 8, lo, hi, 8)), _mm512_load_pd(&ev[j + 8]),
                                m1);
    }
    if (j <= hi)
        m0 = _mm512_mask_min_pd(m0, __mmask8(inrange(j, lo, hi, 8)), _mm512_load_pd(&ev[j]), m0);
    // The lanes' minimum by masked forms, every lane taken: GCC 12 warns of the undefined
    // source lanes of the plain ones.
    m0 = _mm512_mask_min_pd(m0, 0xff, m1, m0);
    m0 = _mm512_mask_min_pd(m0, 0xff, _mm512_mask_shuffle_f64x2(m0, 0xff, m0, m0, 0x4e), m0);
    m0 = _mm512_mask_min_pd(m0, 0xff, _mm512_mask_shuffle_f64x2(m0, 0xff, m0, m0, 0xb1), m0);
    m0 = _mm512_mask_min_pd(m0, 0xff, _mm512_mask_permute_pd(m0, 0xff, m0, 0x55), m0);
    return _mm512_cvtsd_f64(m0);
}

[[gnu::target("avx512f")]] static inline int firstavx512(const Slots &ev, int lo, int hi,
                                                         double least) {
    __m512d l8 = _mm512_set1_pd(least);
    for (int j = 0; j <= hi; j += 8) {
        unsigned hit = _mm512_mask_cmp_pd_mask(__mmask8(inrange(j, lo, hi, 8)),
                                               _mm512_load_pd(&ev[j]), l8, _CMP_EQ_OQ);
        if (hit != 0)
            return j + __builtin_ctz(hit);
    }
    return lo; // not reached
}

[[gnu::target("avx512f")]] static int earliestavx512(const Slots &ev, int lo, int hi) {
    double least = leastavx512(ev, lo, hi);
    return least == least ? firstavx512(ev, lo, hi, least) : lo;
}

// nextevent() for a long line, its two searches made one. The earliest machine's time equals
// the least machine time (or is evmach[0], a NaN, when that is the least), the earliest
// buffer's likewise, and the comparisons read only those values; so the choice between machine
// and buffer is made on the two minima, and only the one chosen is sought.
#define NEXTEVENT_WIDE(least, first)                                                               \
    const int N = line.N;                                                                          \
    double lm = least(line.evmach, 0, N), lb = least(line.evbuf, 1, N);                            \
    bool mach = lm < lb;                                                                           \
    if (mach)                                                                                      \
        index = lm == lm ? first(line.evmach, 0, N, lm) : 0;                                       \
    else                                                                                           \
        index = lb == lb ? first(line.evbuf, 1, N, lb) : 1;                                        \
    double t = mach ? lm : lb;                                                                     \
    return t < line.tsample ? (mach ? MACH : BUF) : SAMPLE;

[[gnu::target("avx2")]] static int nexteventavx2(int &index) {
    NEXTEVENT_WIDE(leastavx2, firstavx2)
}

[[gnu::target("avx512f")]] static int nexteventavx512(int &index) {
    NEXTEVENT_WIDE(leastavx512, firstavx512)
}
#undef NEXTEVENT_WIDE
#endif

// Up to 24 entries the scan's chain of selects is as quick as the vectors' fixed costs (the
// reduction across lanes, the search and its branch), measured with micro benchmarks.
static inline int earliest(const Slots &ev, int lo, int hi) {
    if (hi - lo < 24)
        return scanearliest(ev, lo, hi);
    switch (LanePath(lanes_current)) {
#if defined(__x86_64__) && defined(__SSE2__)
    case LanePath::avx512:
        return earliestavx512(ev, lo, hi);
    case LanePath::avx2:
        return earliestavx2(ev, lo, hi);
    case LanePath::sse2:
        return earliestsse2(ev, lo, hi);
#endif
    default:
        return scanearliest(ev, lo, hi);
    }
}

int nextevent(int &index) {
#if defined(__x86_64__) && defined(__SSE2__)
    if (line.N >= 24) {
        if (LanePath(lanes_current) == LanePath::avx512)
            return nexteventavx512(index);
        if (LanePath(lanes_current) == LanePath::avx2)
            return nexteventavx2(index);
    }
#endif
    int im = earliest(line.evmach, 0, line.N);
    int jb = earliest(line.evbuf, 1, line.N);
    // Selects rather than branches, as in scanearliest().
    bool mach = line.evmach[im] < line.evbuf[jb];
    index = mach ? im : jb;
    double first = mach ? line.evmach[im] : line.evbuf[jb];
    int kind = mach ? MACH : BUF;
    return first < line.tsample ? kind : SAMPLE;
}

// One step of the loop, kept inline in simulate().
static inline int step() {
    line.tprev = line.t;
    int index = 0;
    int kind = nextevent(index);
    switch (kind) {
    case MACH:
        line.t = line.evmach[index];
        update();
        updatemach(index);
        break;
    case BUF:
        line.t = line.evbuf[index];
        update();
        updatebuf(index);
        break;
    case SAMPLE:
        line.t = line.tsample;
        update();
        updatehisto();
        break;
    default:
        fatal("nextevent is not MACH nor BUF: impossible\n");
    }
    return kind;
}

// Out of line, for the loops besides simulate()'s own (the state split's, the tests').
__attribute__((noinline)) int handleevent() { return step(); }

// One run with the state split kept after every event (report/states.h). Out of line, so that
// the plain loop of simulate() is the same code with the split or without it.
__attribute__((noinline)) static long long splitrun(int run) {
    long long events = 0;
    while (line.runlength > line.t) {
        handleevent();
        events++;
        statesstep();
    }
    statesrun(run);
    return events;
}

void simulate() {
    long long events = 0;
    for (int run = 0; run <= line.nrrun; run++) {
        if (stateson)
            events += splitrun(run);
        while (line.runlength > line.t) {
            step();
            events++;
        }
        updatestat(run);
        nrevents = events;
    }
}
