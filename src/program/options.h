#pragma once
// The command line of every fluidline program: a table of its options, read with getopt_long,
// and the help text made from the same table. Every program answers -h/--help and --version,
// takes a long option's value as --opt=value or --opt value (a short one's as -xvalue or -x
// value), and refuses a bad option or value with one line and a pointer to --help.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace options {

// One option of a program.
struct Option {
    const char *name;  // the long name, without "--"
    char letter;       // the short letter, or 0
    const char *value; // the value's name in the help ("FILE"), or nullptr for a flag
    const char *help;  // what it does; lines after the first are set below each other
};

// A program's command line: its name, the text above the options (the usage lines and what it
// does), its options without -h, --help and --version (which every program has), and the text
// below them (may be empty).
struct Program {
    const char *name;
    const char *synopsis;
    std::span<const Option> options;
    const char *epilogue = "";
};

// The whole help text: the synopsis, the options (the program's, then -h, --help and
// --version), the epilogue and the exit statuses.
std::string helptext(const Program &p);

// Called for each option given, in order, with its value (nullptr for a flag). Returns an
// empty string to take it, or a message that names the option and says what is wrong with the
// value ("--size wants WIDTHxHEIGHT ..."): the run is then refused with it.
using Handler = std::function<std::string(const Option &option, const char *value)>;

// Read argv: each option goes to take, the other arguments (in order, "-" among them) to
// operands; "--" ends the options. Returns nothing when the program is to go on, or the status
// it is to end with: DONE after printing the help or the version on standard output, REFUSED
// after one line on standard error for an unknown option, an abbreviated one, a value missing
// or given to a flag, or a value take refused.
std::optional<int> parse(const Program &p, int argc, char **argv, const Handler &take,
                         std::vector<std::string> &operands);

// Refuse the run: print "<program>: <message>; see <program> --help" on standard error and
// return REFUSED, for arguments that do not fit together.
int refuse(const Program &p, const std::string &message);

} // namespace options
