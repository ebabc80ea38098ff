#pragma once
// One whole run of the program: the line description read from standard input and checked,
// the line simulated, the report and the buffer content distributions written on standard
// output.

// Run the line on standard input; returns the program's exit status: 0, or 3 when the report
// could not be written in full. A refused description or an inconsistent state ends the
// process (status 2 or 1) from inside.
int runline();
