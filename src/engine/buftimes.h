#pragma once
// Event times of buffer j at the current time t, and the stop of a machine that runs out of
// work or room, shared by the event handlers.

#include "model/linestate.h"

// The event is due now when the formula puts it before now. A buffer's level can lie a hair
// past the bound it moves towards: a settled buffer sits at a bound give or take rounding
// (at a capacity of zero the formula's time can then be well before now), and a partial one
// fed or drained at extreme rates can pass its bound by the rounding of the rate times the
// time. The clock never steps back.
inline double notbefore(double time) { return time < line.t ? line.t : time; }

// When buffer j, moving at vnet[j] > 0 from its level, becomes full.
inline double filltime(int j) { return notbefore(line.t + (line.K[j] - line.b[j]) / line.vnet[j]); }

// When buffer j, moving at vnet[j] < 0 from its level, runs empty.
inline double draintime(int j) { return notbefore(line.t - line.b[j] / line.vnet[j]); }

// When buffer j, moving at vnet[j] > 0 from level 0, becomes full; its level is not read.
inline double fillfromempty(int j) { return line.t + line.K[j] / line.vnet[j]; }

// Give the PARTIAL buffer j the net rate of its neighbours' speeds and its next event.
inline void retime(int j) {
    line.vnet[j] = line.q[j - 1] * line.v[j - 1] - line.v[j];
    if (line.vnet[j] < 0)
        line.evbuf[j] = draintime(j);
    else if (line.vnet[j] > 0)
        line.evbuf[j] = filltime(j);
    else
        line.evbuf[j] = NEVER;
}

// Stop the UP machine i in state (STARVED or BLOCKED), keeping the up time it has left; its
// speed is the caller's to set.
inline void park(int i, int state) {
    line.evres[i] = line.evmach[i] - line.t;
    line.stmach[i] = state;
    line.evmach[i] = NEVER;
}
