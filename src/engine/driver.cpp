#include "engine/driver.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/advance.h"
#include "engine/bufevent.h"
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
// NaN at lo it stays there. The least number is found four entries at a time: min(x, m) is x
// only if x < m, the scan's own rule, so a NaN never enters a lane that starts from the number
// at lo; then the first entry equal to it is sought.
static inline int earliest(const Slots &ev, int lo, int hi) {
#if defined(__SSE2__)
    if (hi - lo < 8)
        return scanearliest(ev, lo, hi);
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
#else
    return scanearliest(ev, lo, hi);
#endif
}

int nextevent(int &index) {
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

int handleevent() { return step(); }

void simulate() {
    long long events = 0;
    for (int run = 0; run <= line.nrrun; run++) {
        if (stateson) { // the state split, kept after every event (report/states.h)
            while (line.runlength > line.t) {
                step();
                events++;
                statesstep();
            }
            statesrun(run);
        }
        while (line.runlength > line.t) {
            step();
            events++;
        }
        updatestat(run);
        nrevents = events;
    }
}
