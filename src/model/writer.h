#pragma once
// The writer of a line description: the inverse of the reader. It writes the parameters of
// line as label-value pairs in the reader's order, one item or block per line, under the
// natural labels (the report's echo words, and q for the output factor).

#include <cstdio>

// Write the parameters of line (N, every machine 0..N and buffer 1..N, seed, runlength,
// nrrun) to out as a description that the reader turns back into the same parameters, bit for
// bit: reals are written with 17 significant digits, and a not-a-number with its sign and its
// payload. Returns false, having written nothing, when N is outside 1..MAX_MACHINES-1, and
// false when out reports a write error. Changes nothing in line.
bool writedescription(std::FILE *out);
