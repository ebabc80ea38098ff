#pragma once
// Buffer events: a buffer runs empty or full.

// Handle buffer a reaching a bound at time t: settle it EMPTY or FULL by the sign of its net
// rate, slow the machines it now holds back (downstream through empty buffers, upstream
// through full ones) to their neighbour's rate, stopping those whose rate falls to zero, and
// re-time the first buffer beyond the walk. Ends the program on an inconsistent state.
void updatebuf(int a);
