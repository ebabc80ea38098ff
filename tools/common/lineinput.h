#pragma once
// The line description a companion program reads as its one operand (a file, or standard
// input for none or "-"), and the shortest text of a figure that reads back as the same double.

#include <string>

namespace common {

// Read and check the description named by path into the line record, as fluidline reads it,
// with the run settings left unchecked (the figures are those of the line alone). The reader's
// warnings go to standard error under the program's name; with strict, the first of them is the
// refusal. On failure the one-line message is printed and the exit status returned (the status
// of a refusal); 0 when the line is in the record.
int readline(const std::string &path, const char *program, bool strict);

// x in the fewest of 15, 16 or 17 significant digits that reads back as x; nan, inf or -inf.
std::string roundtrip(double x);

} // namespace common
