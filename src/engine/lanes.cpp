#include "engine/lanes.h"

// The path a build can fix (cmake -DFLUIDLINE_LANES=...): FLUIDLINE_LANES_FIXED is the
// LanePath's value; automatic without it.
#if !defined(FLUIDLINE_LANES_FIXED)
#define FLUIDLINE_LANES_FIXED 0
#endif

static bool available(LanePath path) {
    switch (path) {
    case LanePath::automatic:
    case LanePath::scalar:
        return true;
#if defined(__x86_64__)
    case LanePath::sse2:
        return true;
    case LanePath::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    case LanePath::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
#else
    default:
        return false;
#endif
    }
    return false;
}

static LanePath widest() {
    if (available(LanePath::avx512))
        return LanePath::avx512;
    if (available(LanePath::avx2))
        return LanePath::avx2;
#if defined(__x86_64__)
    return LanePath::sse2;
#else
    return LanePath::scalar;
#endif
}

static const LanePath fixed = LanePath(FLUIDLINE_LANES_FIXED);

// Set once at start, before main; a simulation run by another static initializer before then
// takes the scalar path, with the same results.
int lanes_current = int(available(fixed) && fixed != LanePath::automatic ? fixed : widest());

bool lanes_usepath(LanePath path) {
    if (!available(path))
        return false;
    lanes_current = int(path == LanePath::automatic ? widest() : path);
    return true;
}

LanePath lanes_path() { return LanePath(lanes_current); }

const char *lanes_missing() {
    if (available(fixed))
        return nullptr;
    static const char *const names[] = {"automatic", "scalar", "SSE2", "AVX2", "AVX-512"};
    return names[int(fixed)];
}
