#pragma once
// The reader of a line description: label-value pairs separated by white space, in a fixed
// order. A label is any run of non-white-space and is discarded; a value ends at the first
// character that cannot belong to its number. N+1 machine blocks and N buffer blocks are read,
// each stored at the index it carries.

#include <cstddef>
#include <cstdio>

constexpr int INPUT_MSGLEN = 256;     // room for one refusal or warning message
constexpr int INPUT_MAXWARNINGS = 10; // warnings of one read kept for their messages

// Read a description from in into the parameters of line. Returns true when every item was
// read; otherwise writes a one-line message "<where>: <what is wrong>" into msg and returns
// false, having stored nothing that failed to read and nothing outside the tables. A stream
// that fails to read gives "<name>: read error: <reason>".
// A read also keeps warnings, "<where>: <what>", of what it took but was probably not meant:
// a label that is the word of another item (the items were moved), and an integer value that
// the integer grammar cut short (written as a fraction, with an exponent or in hexadecimal).
bool readinput(std::FILE *in, char *msg, int msglen, const char *name = "standard input");

// readinput() of the description held in text[0..len), which need not end in a NUL; an empty
// text reads as an empty stream. A stream that cannot be opened on it gives
// "<name>: read error: <reason>".
bool readmemory(const char *text, std::size_t len, char *msg, int msglen,
                const char *name = "the description");

// The number of warnings of the last readinput(), and the text of the k-th of them for
// k < min(inputwarnings(), INPUT_MAXWARNINGS).
int inputwarnings();
const char *inputwarning(int k);

// Print the warnings of the last readinput() on standard error, one line each,
// "<program>: warning: [<file>: ]<warning>"; beyond INPUT_MAXWARNINGS one line counts the rest.
void printinputwarnings(const char *program, const char *file);

// Read the description from in, named name in messages, and print its warnings. On failure
// print "fluidline: input: <message>" on standard error and end the program with status 2;
// with strict, the first warning is such a failure.
void input(std::FILE *in = stdin, const char *name = "standard input", bool strict = false);

// Whether the last readinput() met a block naming machine i (0..N) or buffer j (1..N).
bool machinenamed(int i);
bool buffernamed(int j);
