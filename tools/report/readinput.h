#pragma once
// Reading the whole input of a companion program: a file named on the command line, or
// standard input for none or "-", up to a size limit, so that an endless or huge input (a
// device, a wrong file) is refused instead of filling the memory.

#include <cstddef>
#include <string>

namespace report {

// Inputs larger than any real one: the largest report (99 buffers) is about 200 KB, and a
// sweep's table is about 12 KB a row at most.
constexpr size_t MAXREPORTSIZE = size_t{64} << 20; // reports, their JSON, descriptions
constexpr size_t MAXTABLESIZE = size_t{256} << 20; // the tables of fluidline-sweep

// "64 MiB": a size limit for messages.
std::string sizetext(size_t bytes);

// Read all of path ("-" or empty: standard input) into text, at most limit bytes. Returns false
// with a message in err when the file cannot be opened or read, is a folder, or is larger
// than limit (the message states the limit).
bool readall(const std::string &path, std::string &text, std::string &err,
             size_t limit = MAXREPORTSIZE);

// Whether text, refused as a report, is a line description instead: it reads as one, and no
// line of it begins as a report's figures do. Reads into the simulator's parameters (line).
bool isdescription(const std::string &text);

// The one line for a description given where a report belongs.
constexpr const char *DESCRIPTIONHINT =
    "this is a line description, not a report: run fluidline on it first "
    "(fluidline < line.txt | ...)";

} // namespace report
