#pragma once
// The vector units that the engine's per-buffer loops run on (the advance, the time at maximum
// rate and the choice of the next event): eight lanes with AVX-512, four with AVX2, two with
// SSE2, or plain scalar code. Every path gives the bits of the scalar code. The path is chosen
// at start from the CPU (the widest it has), or fixed by the build (cmake -DFLUIDLINE_LANES=),
// or forced at run time by tests and benchmarks.

enum class LanePath : int { automatic, scalar, sse2, avx2, avx512 };

// Makes the engine use path from now on (automatic: the widest the CPU has). False, and no
// change, when this build or this CPU lacks it. Not meant to be called while another thread
// simulates.
bool lanes_usepath(LanePath path);

// The path in use; never automatic.
LanePath lanes_path();

// The name of the path a build with -DFLUIDLINE_LANES= fixed and this CPU cannot run, else
// nullptr: such a program refuses to start rather than run another path than it was built for.
const char *lanes_missing();

// The path in use as an int, read on every event.
extern int lanes_current;

// The lanes of the block from slot j whose slots lie in lo..hi, as a bit mask of width lanes:
// the wider paths work on whole aligned blocks of slots from slot 0.
static inline unsigned inrange(int j, int lo, int hi, int lanes) {
    unsigned m = (1u << lanes) - 1;
    if (hi - j < lanes - 1)
        m = (2u << (hi - j)) - 1;
    if (j < lo)
        m &= ~((1u << (lo - j)) - 1);
    return m;
}
