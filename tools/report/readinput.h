#pragma once
// Reading the whole input of a companion program: a file named on the command line, or
// standard input for none or "-".

#include <string>

namespace report {

// Read all of path ("-" or empty: standard input) into text. Returns false with a message in
// err when the file cannot be opened or read.
bool readall(const std::string &path, std::string &text, std::string &err);

} // namespace report
