#pragma once
// Event times of buffer j at the current time t, shared by the event handlers.

#include "model/linestate.h"

// When buffer j, moving at vnet[j] > 0 from its level, becomes full.
inline double filltime(int j) { return line.t + (line.K[j] - line.b[j]) / line.vnet[j]; }

// When buffer j, moving at vnet[j] < 0 from its level, runs empty.
inline double draintime(int j) { return line.t - line.b[j] / line.vnet[j]; }

// When buffer j, moving at vnet[j] > 0 from level 0, becomes full; its level is not read.
inline double fillfromempty(int j) { return line.t + line.K[j] / line.vnet[j]; }

// The event time of a settled (EMPTY or FULL) buffer that starts to move. Its level already
// lies at the bound it leaves, or by rounding a hair past it, which at a capacity of zero can
// put the formula's time before now; the event is then due now, so the clock never steps back.
inline double notbefore(double time) { return time < line.t ? line.t : time; }
