#pragma once
// The fluid advance between events.

// Move every buffer level linearly at its net rate from tprev to t, and add the interval's
// share to the level integrals (area1, area2), the line's output (totalprod) and the time at
// maximum rate (vmaxlength). Ends the program if a level leaves its range by more than the
// tolerance. Changes no rate, state or event time.
void update();

// The allowed overshoot of buffer j's level beyond 0..K[j]: LEVELTOL, or LEVELTOL relative to
// the capacity or to the distance the level can move in a run where those exceed 1, so that
// the rounding of large levels, rates and times is never taken for infeasibility.
double leveltol(int j);
