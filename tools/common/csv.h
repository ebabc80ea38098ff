#pragma once
// CSV as the companion programs write and read it (RFC 4180): fields split by commas, rows by
// line ends, a field in double quotes may hold commas, line ends and doubled quotes. The
// programs write LF line ends; CRLF is read as well.

#include <string>
#include <vector>

namespace common {

// The rows of a CSV text, each a list of fields, and the line of the text where each row
// starts (a quoted line end makes a row span lines). A blank line is a row of one empty field.
struct CsvTable {
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
};

// What is wrong with a text that is not CSV.
enum CsvFault : int {
    CSV_UNCLOSED,   // a quoted field is not closed (the column is its opening quote's)
    CSV_AFTERQUOTE, // text after a quoted field
    CSV_STRAYQUOTE, // a quote inside a field that does not start with one
};

// Where and why a text is not CSV: the fault, and the line and the column (both from 1, the
// column in bytes) of the byte at fault.
struct CsvError {
    int fault = CSV_UNCLOSED;
    int line = 0, column = 0;
    std::string what; // the fault in words: "a quoted field is not closed", ...
};

// Read text into t. Returns false with e filled on a quote out of place or a quoted field left
// open (then at the column of its opening quote). With blanksbyquotes, spaces and tabs before
// a field's opening quote and after its closing one are left out, as a file written by hand
// may have them ("1, \"erlang(2,5)\""); otherwise they make the quote out of place.
bool readcsv(const std::string &text, CsvTable &t, CsvError &e, bool blanksbyquotes = false);

// "line 3, column 7: a quoted field is not closed": e for a message, after the file's name.
std::string csverror(const CsvError &e);

// s as one field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string csvfield(const std::string &s);

} // namespace common
