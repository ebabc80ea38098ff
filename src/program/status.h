#pragma once
// The exit statuses of every fluidline program, each with one meaning everywhere (the manual
// pages' EXIT STATUS sections say the same).

namespace status {

constexpr int DONE = 0;          // the work is done (a sweep: every point ran)
constexpr int FAILED = 1;        // the input was taken but the work failed (a point, gnuplot, ...)
constexpr int REFUSED = 2;       // refused input or usage: a bad option, value or input file
constexpr int WRITEERROR = 3;    // an output could not be written in full
constexpr int INTERRUPTED = 130; // stopped by a signal (SIGINT, SIGTERM, ...)

} // namespace status
