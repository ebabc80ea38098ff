#pragma once
// The grid of a sweep: which parameters vary (PATH=VALUES settings), the points of their cross
// product, and the description of each point, built from a base description and checked with
// the library's reader and input check.

#include <string>
#include <string_view>
#include <vector>

namespace sweep {

// The parameter a path names. The machine fields follow the reader's order.
enum Field : int {
    F_LENGTH,
    F_SEED,
    F_RUNLENGTH,
    F_NRRUN,
    F_UPTIMEMEAN,
    F_UPTIMESD,
    F_UPTIMEM3,
    F_DOWNTIMEMEAN,
    F_DOWNTIMESD,
    F_DOWNTIMEM3,
    F_RATEMAX,
    F_Q,
    F_CAPACITY,
};

constexpr int ALL = -1;             // index of machine[*] and buffer[*]
constexpr long MAXVALUES = 1000000; // values one setting may expand to
constexpr long MAXPOINTS = 1000000; // points of one sweep

// A parsed PATH: "seed", "machine[2].ratemax", "buffer[*].capacity".
struct Path {
    Field field = F_SEED;
    int index = 0;    // machine 0..N or buffer 1..N, or ALL; unused for the top-level fields
    std::string text; // canonical form, the CSV column name
};

// Whether the field holds an integer (length, seed, nrrun).
bool intfield(Field f);

// One --set: a path and the values it takes, in the order written.
struct Setting {
    Path path;
    std::vector<double> values;
};

// Parse "PATH=VALUES". VALUES is a comma-separated list of items, each a number, a range
// a:b:step (a, a+step, ... up to b inclusive, each rounded to the decimals written in a and
// step) or an integer range a..b. Returns false with a message naming the item at fault.
bool parsesetting(std::string_view arg, Setting &s, std::string &err);

// The text of a value in the CSV: the integer for an integer field, else the shortest
// decimal that reads back as v.
std::string valuetext(const Setting &s, double v);

// A sweep: the base description and the settings, the first varying slowest.
struct Sweep {
    std::string base; // the base description's text
    std::vector<Setting> settings;
    long points = 1; // size of the cross product
};

// Check the settings for repeated paths and compute the number of points. Returns false with
// a message when a path is set twice or the product exceeds MAXPOINTS.
bool countpoints(Sweep &sw, std::string &err);

// The value index of each setting at point p (0-based).
std::vector<long> choices(const Sweep &sw, long p);

// "buffer[1].capacity=5, seed=2": the settings of point p, for messages.
std::string pointlabel(const Sweep &sw, long p);

// Build the description of point p (0-based): read the base into line, apply the settings
// (length first, then the others in order), write it, read it back and check it with the
// library's input check. On success text holds the description, line its parameters, and the
// result is true; otherwise err says what is wrong, naming the setting or the item at fault.
bool makepoint(const Sweep &sw, long p, std::string &text, std::string &err);

// Read a description's text into line with the library's reader. False with its message.
bool readtext(std::string_view text, std::string &err);

// Write line's parameters as a description's text.
bool writetext(std::string &text);

} // namespace sweep
