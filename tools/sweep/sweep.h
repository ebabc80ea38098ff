#pragma once
// The grid of a sweep: which parameters vary (PATH=VALUES settings), the points of their cross
// product, and the description of each point, built from a base description and checked with
// the library's reader and input check.

#include <string>
#include <string_view>
#include <vector>

#include "program/status.h"

struct LineField;

namespace sweep {

// Why a sweep cannot go on: a one-line message, and the exit status the program ends with for
// it, chosen where the failure is found.
struct Failure {
    std::string message;
    int exitstatus = status::FAILED;
};

// The parameter a path names: a field of the description's table (model/fields.h), or one of
// the sweep's own forms of a machine's up or down time.
enum Field : int {
    F_ITEM,          // the field Path::item: length, seed, machine[I].ratemax, ...
    F_UPTIME,        // machine[I].uptime: the whole up time, by family
    F_DOWNTIME,      // machine[I].downtime
    F_UPTIMESCALE,   // machine[I].uptime.mean: the mean, keeping the shape
    F_DOWNTIMESCALE, // machine[I].downtime.mean
};

constexpr int ALL = -1;             // index of machine[*] and buffer[*]
constexpr long MAXVALUES = 1000000; // values one setting may expand to
constexpr long MAXPOINTS = 1000000; // points of one sweep

// A parsed PATH: "seed", "machine[2].ratemax", "buffer[*].capacity".
struct Path {
    Field field = F_ITEM;
    const LineField *item = nullptr; // F_ITEM: the row of the field in the table
    int index = 0;    // machine 0..N or buffer 1..N, or ALL; unused for the top-level fields
    std::string text; // canonical form, the CSV column name
};

// The path of the top-level field label ("seed").
Path itempath(const char *label);

// Whether the path names an integer (length, seed, nrrun).
bool intfield(const Path &p);

// The paths --set takes, for its help: "PATH: length, ..." and the fields of each block,
// from the table of fields, in lines of at most width characters, each ending in a line end.
std::string pathusage(size_t width);

// Whether the field takes a time by family (machine[I].uptime, machine[I].downtime).
bool familyfield(Field f);

// The three moments of an up or down time: mean, standard deviation, third moment about zero.
struct Moments {
    double mean = 0, sd = 0, m3 = 0;
};

// A time by family, as written in a value: exponential(MEAN), fixed(VALUE), erlang(K,MEAN),
// meancv(MEAN,CV) or moments(MEAN,SD,M3). exponential(M) has sd M and m3 6 M^3; fixed(V) sd 0
// and m3 V^3; erlang(K,M) sd M/sqrt(K) (raised by the last bits it takes for the fit to find
// K phases) and m3 M^3 (K+1)(K+2)/K^2; meancv(M,CV) sd CV M and the third moment of the gamma
// distribution of that mean and cv, M^3 (1+CV^2)(1+2 CV^2), which is exponential at CV 1, a
// mixed Erlang below and a three-moment hyperexponential above. On success text is the
// canonical form ("erlang(2,50)"); otherwise err names the item at fault.
bool parsefamily(std::string_view item, Moments &m, std::string &text, std::string &err);

// One --set: a path and the values it takes, in the order written. A family path's values are
// the indices of its times (texts and moments).
struct Setting {
    Path path;
    std::vector<double> values;
    std::vector<std::string> texts; // family paths: each time's canonical text
    std::vector<Moments> times;     // family paths: each time's moments
    bool linked = false; // takes the value index of the setting before it (a points file's column)
};

// Parse "PATH=VALUES". VALUES is a comma-separated list of items, each a number, a range
// a:b:step (a, a+step, ... up to b inclusive, each rounded to the decimals written in a and
// step) or an integer range a..b; for machine[I].uptime and .downtime, each a time by family
// (the commas inside its parentheses do not split the list). Returns false with a message
// naming the item at fault.
bool parsesetting(std::string_view arg, Setting &s, std::string &err);

// Read a points file: a CSV table whose header names the paths and each row of which is one
// point, a single value per cell. Gives one setting per column, every one after the first
// linked to it, so that the rows form one dimension of the sweep. name is the file's name for
// messages. Returns false with a message naming the row and column at fault.
bool parsepoints(const std::string &text, const std::string &name, std::vector<Setting> &cols,
                 std::string &err);

// The text of a value in the CSV: the integer for an integer field, else the shortest
// decimal that reads back as v.
std::string valuetext(const Setting &s, double v);

// A sweep: the base description and the settings, the first varying slowest.
struct Sweep {
    std::string base; // the base description's text
    std::vector<Setting> settings;
    long points = 1; // size of the cross product
};

// Check the settings for repeated paths and compute the number of points (linked settings
// form one dimension with the setting they follow). Returns false with a message when a path
// is set twice or the product exceeds MAXPOINTS.
bool countpoints(Sweep &sw, std::string &err);

// The value index of each setting at point p (0-based).
std::vector<long> choices(const Sweep &sw, long p);

// "buffer[1].capacity=5, seed=2": the settings of point p, for messages.
std::string pointlabel(const Sweep &sw, long p);

// The note, once per sweep, that a plain uptimemean or downtimemean setting changes the shape
// of the time with its mean (it keeps sd and m3); empty when no setting does that.
std::string shapenote(const Sweep &sw);

// A sweep over the listed points of sw, in that order, each with the seed given beside it:
// every setting of sw and a seed setting, all linked into one dimension.
Sweep pointlist(const Sweep &sw, const std::vector<long> &points, const std::vector<int> &seeds);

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
