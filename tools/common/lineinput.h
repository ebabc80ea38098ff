#pragma once
// The programs of figures (fluidline-exact, fluidline-approx): a command line of flags and at
// most one file, the line description read from it (or from standard input for none or "-"),
// the shortest text of a figure that reads back as the same double, and the figures written.

#include <optional>
#include <span>
#include <string>

#include "program/options.h"

namespace common {

// Read argv by the shared parser: every option of program.options is a flag, set in flags at
// its place in that table; path is the one input file ("" for none). Returns the status to end
// with (after the help, the version or a refusal), or nothing to go on.
std::optional<int> flagsandfile(const options::Program &program, int argc, char **argv,
                                std::span<bool> flags, std::string &path);

// Read and check the description named by path into the line record, as fluidline reads it,
// with the run settings left unchecked (the figures are those of the line alone). The reader's
// warnings go to standard error under the program's name; with strict, the first of them is the
// refusal. On failure the one-line message is printed and the exit status returned (the status
// of a refusal); 0 when the line is in the record.
int readline(const std::string &path, const char *program, bool strict);

// x in the fewest of 15, 16 or 17 significant digits that reads back as x; nan, inf or -inf.
std::string roundtrip(double x);

// Write text on standard output: DONE, or WRITEERROR after "<program>: error writing the
// figures" on standard error.
int writefigures(const std::string &text, const char *program);

} // namespace common
