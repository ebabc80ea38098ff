#pragma once
// A line description given where a report belongs: telling it apart, and the one line that
// says so. (A program's input is read whole by common::readall, files.h.)

#include <string>

namespace report {

// Whether text, refused as a report, is a line description instead: it reads as one, and no
// line of it begins as a report's figures do. Reads into the simulator's parameters (line).
bool isdescription(const std::string &text);

// The one line for a description given where a report belongs.
constexpr const char *DESCRIPTIONHINT =
    "this is a line description, not a report: run fluidline on it first "
    "(fluidline < line.txt | ...)";

} // namespace report
