#pragma once
// Machine events: failures and ends of repair.

// A new up time (time to failure) of machine i, drawn from the fit of upmean/upsd/upm3. The
// fit is made at the first draw and kept, per machine, until these moments change.
double uptime(int i);

// A new down time (repair time) of machine i, drawn from the fit of downmean/downsd/downm3,
// its fit kept the same way.
double downtime(int i);

// Handle machine m's event at time t. A failure (m UP) draws the repair time, stops m and
// blocks the machines upstream through full buffers and starves those downstream through empty
// ones; a repair (m DOWN) draws the next up time and restarts m, or parks it STARVED or
// BLOCKED, and a restart releases the machines it had held. The first buffer beyond each walk
// gets a new net rate and event time. Ends the program on an inconsistent state.
void updatemach(int m);
