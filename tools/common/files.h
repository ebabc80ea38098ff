#pragma once
// Whole files in memory: reading one up to a size limit, so that an endless or huge input (a
// device, a wrong file) is refused instead of filling the memory, and writing one.

#include <cstddef>
#include <cstdio>
#include <string>

namespace common {

// Inputs larger than any real one: the largest report (99 buffers) is about 200 KB, and a
// sweep's table is about 12 KB a row at most.
constexpr size_t MAXREPORTSIZE = size_t{64} << 20; // reports, their JSON, descriptions
constexpr size_t MAXTABLESIZE = size_t{256} << 20; // the tables of fluidline-sweep

// "64 MiB": a size limit for messages.
std::string sizetext(size_t bytes);

// Read all of path ("-" or empty: standard input) into text, at most limit bytes: a program's
// input. Returns false with a message in err when the file cannot be opened or read, is a
// folder, or is larger than limit (the message states the limit).
bool readall(const std::string &path, std::string &text, std::string &err,
             size_t limit = MAXREPORTSIZE);

// Open the input file path for reading as a stream, for a reader that takes one (a line
// description): standard input for none or "-". Returns it with its name for messages ("standard
// input" or path), or nullptr with "PATH: REASON" in err. closeinput() closes what it opened.
std::FILE *openinput(const std::string &path, std::string &name, std::string &err);
void closeinput(std::FILE *in);

// Read the whole file path of at most limit bytes, for a caller that words its own message:
// false when it cannot be opened or read (errno tells; EISDIR for a folder), or (with errno
// EFBIG and text holding its first limit bytes) when it is larger.
bool readfile(const std::string &path, std::string &text, size_t limit);

// Write text as the whole of the file path, made or emptied: a file of the program's own (a
// scratch file, a file in a folder it made), not an output that must appear whole or not at
// all (outfile.h). Returns false with "cannot write PATH: REASON" in err.
bool writefile(const std::string &path, const std::string &text, std::string &err);

} // namespace common
