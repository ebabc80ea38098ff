#pragma once
// One whole run of the program: the line description read and checked, the line simulated,
// the report and the buffer content distributions written on standard output, and the state
// split written to its file when asked for.

#include <cstdio>

// Run the line described on in (its name, for messages, in name); strict refuses the reader's
// warnings, and statespath, unless null, is where the state split goes. Returns the program's
// exit status: 0, 2 when the split's file cannot be made or is the description itself, or 3
// when the report or the split could not be written in full. A refused description or an
// inconsistent state ends the process (status 2 or 1) from inside.
int runline(std::FILE *in, const char *name, bool strict, const char *statespath);
