#pragma once
// Machine events: failures and ends of repair.

// Handle machine m's event at time t. A failure (m UP) draws the repair time, stops m and
// blocks the machines upstream through full buffers and starves those downstream through empty
// ones; a repair (m DOWN) draws the next up time and restarts m, or parks it STARVED or
// BLOCKED, and a restart releases the machines it had held. The first buffer beyond each walk
// gets a new net rate and event time. Ends the program on an inconsistent state.
void updatemach(int m);
