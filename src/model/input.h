#pragma once
// The reader of a line description: label-value pairs separated by white space, in a fixed
// order. A label is any run of non-white-space and is discarded; a value ends at the first
// character that cannot belong to its number. N+1 machine blocks and N buffer blocks are read,
// each stored at the index it carries.

#include <cstdio>

constexpr int INPUT_MSGLEN = 256; // room for one refusal message

// Read a description from in into the parameters of line. Returns true when every item was
// read; otherwise writes a one-line message "<where>: <what is wrong>" into msg and returns
// false, having stored nothing that failed to read and nothing outside the tables.
bool readinput(std::FILE *in, char *msg, int msglen);

// Read the description from standard input; on failure print
// "fluidline: input: <message>" on standard error and end the program with status 2.
void input();

// Whether the last readinput() met a block naming machine i (0..N) or buffer j (1..N).
bool machinenamed(int i);
bool buffernamed(int j);
