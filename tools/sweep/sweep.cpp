/*
 * Turns what the user writes about a sweep, as PATH=VALUES arguments or as a table of points, into
 * Settings, and turns a point's number into the text of its line description. An argument goes
 * through parsesetting(), which has parsepath() resolve the path and expanditem() or parsefamily()
 * the values; parsepoints() sends each table cell the same way. countpoints() then fixes how many
 * points the settings make, and choices() maps a point's number to one value per setting.
 * makepoint() puts the base's fields into the global line, applies the chosen values, writes the
 * text and reads it back to check it. As line and the cached base fields are shared and unguarded
 * here, calls of makepoint() must not overlap; the job threads hold their lock around it.
 */
#include "sweep.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
#include <stdio.h> // open_memstream
}

#include "csv.h"
#include "model/check.h"
#include "model/fields.h"
#include "model/input.h"
#include "model/linestate.h"
#include "model/writer.h"

namespace sweep {

namespace {

// Ties the written name of a time path to its Field. These paths have no entry in linefields, so a
// Path that uses one has a null item and is told apart by its field alone.
struct FieldName {
    const char *name;
    Field field;
};

// The machine paths of the sweep's own, after the machine fields of the table.
const FieldName timefields[] = {{"uptime", F_UPTIME},
                                {"downtime", F_DOWNTIME},
                                {"uptime.mean", F_UPTIMESCALE},
                                {"downtime.mean", F_DOWNTIMESCALE}};

// Fields written by their bare label, without a block and an index.
bool toplevel(const LineField &f) { return f.block == HEADITEM || f.block == RUNITEMS; }

// The letter of a block's index in the paths: machine[I], buffer[J].
const char *indexletter(int block) { return block == MACHINEBLOCK ? "I" : "J"; }

// The names of the fields of block, the machine block's own time paths after them, joined by
// ", ".
std::string fieldlist(int block) {
    // The time names get their comma unconditionally, which relies on the table holding at least
    // one machine field before them.
    std::string s;
    for (const LineField &f : linefields)
        if (f.block == block)
            s += (s.empty() ? "" : ", ") + std::string(f.label);
    if (block == MACHINEBLOCK)
        for (const FieldName &f : timefields)
            s += ", " + std::string(f.name);
    return s;
}

// The number of the fields of block, and the first of them.
int fieldcount(int block, const LineField **first) {
    // The count goes up for matching fields alone, since n++ is evaluated after the block test;
    // *first is left untouched when the block has no field, so callers start it at null.
    int n = 0;
    for (const LineField &f : linefields)
        if (f.block == block && n++ == 0)
            *first = &f;
    return n;
}

// How the paths of block are written in a list: "machine[I].FIELD", or with one field, that
// field ("buffer[J].capacity"); star puts * for the index.
std::string blockpaths(int block, bool star) {
    // The machine block is never shortened to one name, as its time paths come on top of the
    // fields in the table; first is read just when one is true, and then it is set.
    const LineField *first = nullptr;
    bool one = block == BUFFERBLOCK && fieldcount(block, &first) == 1;
    return std::string(blockwords[block].word) + "[" + (star ? "*" : indexletter(block)) + "]." +
           (one ? first->label : "FIELD");
}

// s between double quotes.
std::string quote(std::string_view s) {
    std::string q(1, '"');
    q += s;
    q += '"';
    return q;
}

// The shortest decimal that reads back as v.
std::string shortest(double v) {
    // to_chars without a precision gives the shortest text that reads back exactly and does not
    // depend on the locale: 0.1 gives "0.1", not a row of 17 digits.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? end : buf);
}

// The message for a block's field named without its block: how to write it.
std::string withoutblock(std::string_view p, int block, const char *name) {
    // name is passed apart from p so that the table's label and the time names can share this
    // message.
    const char *word = blockwords[block].word;
    return quote(p) + " is a " + word + " field: write " + word + "[" + indexletter(block) + "]." +
           name + " or " + word + "[*]." + name;
}

// Resolves p in stages: a top-level label, then a block's field written without its block, which
// is refused with a hint, then BLOCK[INDEX].FIELD. path.text is assigned last and just on success,
// and parsepoints() relies on this: an empty text tells it that the path itself was wrong. Other
// members of path may be changed even when the result is false.
bool parsepath(std::string_view p, Path &path, std::string &err) {
    for (const LineField &f : linefields)
        if (toplevel(f) && p == f.label) {
            path.field = F_ITEM;
            path.item = &f;
            path.index = 0;
            path.text = f.label;
            return true;
        }
    for (const LineField &f : linefields)
        if (!toplevel(f) && p == f.label) {
            err = withoutblock(p, f.block, f.label);
            return false;
        }
    for (const FieldName &f : timefields)
        if (p == f.name) {
            err = withoutblock(p, MACHINEBLOCK, f.name);
            return false;
        }
    // Without a bracket, substr() takes the whole of p as the block, so a bare block word can
    // still match below; the test of open is what refuses it.
    size_t open = p.find('[');
    std::string_view block = p.substr(0, open);
    // HEADITEM serves here as "no such block", which is free to use because head items have no
    // index and were matched above.
    int kind = block == blockwords[MACHINEBLOCK].word  ? MACHINEBLOCK
               : block == blockwords[BUFFERBLOCK].word ? BUFFERBLOCK
                                                       : HEADITEM;
    if (open == std::string_view::npos || kind == HEADITEM) {
        std::string names;
        for (const LineField &f : linefields)
            if (toplevel(f))
                names += std::string(f.label) + ", ";
        err = "unknown parameter \"" + std::string(p) + "\" (one of " + names +
              blockpaths(MACHINEBLOCK, false) + ", " + blockpaths(BUFFERBLOCK, false) + ")";
        return false;
    }
    // The size is tested before p[close + 1] is read, so a path that ends at the bracket is
    // refused without reading past it. In machine[2].x, open is 7 and close is 9: the index is the
    // one character at 8 and the field starts at 11.
    size_t close = p.find(']', open);
    if (close == std::string_view::npos || close + 1 >= p.size() || p[close + 1] != '.') {
        err = quote(p) + ": expected " + std::string(block) + "[INDEX].FIELD";
        return false;
    }
    std::string_view idx = p.substr(open + 1, close - open - 1);
    std::string_view field = p.substr(close + 2);
    bool machine = kind == MACHINEBLOCK;
    // The bounds here are those of the tables, not of the line: the length may itself be swept, so
    // apply() compares the index with the length of the point at hand.
    int lo = blockwords[kind].first;
    if (idx == "*") {
        path.index = ALL;
    } else {
        int v = 0;
        auto [end, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), v);
        // The number must use up the whole index, so "2x" is refused although from_chars reads a 2
        // from it.
        if (idx.empty() || ec != std::errc() || end != idx.data() + idx.size()) {
            err = quote(p) + ": the index " + quote(idx) + " is not a number or *";
            return false;
        }
        if (v < lo || v > MAX_MACHINES - 1) {
            err = quote(p) + ": " + std::string(block) + " index " + std::to_string(v) +
                  " is outside " + std::to_string(lo) + ".." + std::to_string(MAX_MACHINES - 1);
            return false;
        }
        path.index = v;
    }
    bool found = false;
    // Stays null for a time path; code that reads item must therefore test for F_ITEM first.
    path.item = nullptr;
    for (const LineField &f : linefields)
        if (f.block == kind && field == f.label) {
            path.field = F_ITEM;
            path.item = &f;
            found = true;
        }
    if (machine)
        for (const FieldName &f : timefields)
            if (field == f.name) {
                path.field = f.field;
                found = true;
            }
    if (!found) {
        const LineField *first = nullptr;
        bool one = !machine && fieldcount(kind, &first) == 1;
        err = quote(p) + ": unknown " + std::string(block) + " field " + quote(field) +
              (one ? " (the one " + std::string(block) + " field is " + first->label + ")"
                   : " (one of " + fieldlist(kind) + ")");
        return false;
    }
    // Written anew from the parsed index, so that two spellings of one path get the same text:
    // machine[01] becomes machine[1]. The searches for a path set twice compare these texts.
    path.text = std::string(block) + "[" +
                (path.index == ALL ? std::string("*") : std::to_string(path.index)) + "]." +
                std::string(field);
    return true;
}

// The whole of s as a double (any form strtod reads).
bool todouble(std::string_view s, double &x) {
    // The copy gives strtod the terminating zero that a string_view lacks. Leading white space is
    // refused by hand, as strtod would skip it. A number too large comes back as infinity and
    // counts as read, so callers that need a finite value test for it themselves.
    std::string t(s);
    if (t.empty() || std::isspace(static_cast<unsigned char>(t[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    x = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size();
}

// Reads the whole of s as a decimal integer; "1e3" and "5.0" are refused. The plus sign is taken
// off first because from_chars does not accept one, and a second plus is refused. v may have been
// changed even when the result is false: "12x" leaves 12 in it.
bool tointeger(std::string_view s, long long &v) {
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty() || s[0] == '+')
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

// Whether v lies in the range of a 32-bit signed integer.
bool int32(double v) {
    // A NaN fails both comparisons and so counts as outside.
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// Decimal places a number's text carries ("0.25" 2, "5e-3" 3, "1.5e2" 0); -1 when it cannot
// be told (hexadecimal).
int decimals(std::string_view s) {
    // The x of a hexadecimal number is looked for first, since an e in it would be a digit and not
    // an exponent.
    if (s.find_first_of("xX") != std::string_view::npos)
        return -1;
    size_t e = s.find_first_of("eE");
    std::string_view mant = s.substr(0, e);
    long exp = 0;
    if (e != std::string_view::npos) {
        long long v;
        if (!tointeger(s.substr(e + 1), v))
            return -1;
        exp = static_cast<long>(v);
    }
    size_t dot = mant.find('.');
    // The places after the point, less the exponent: "1.5e2" has 1 - 2 = -1, so 0, and "2.5e-3"
    // has 1 + 3 = 4.
    long d = dot == std::string_view::npos ? 0 : static_cast<long>(mant.size() - dot - 1);
    d -= exp;
    // More than 17 places also count as unknown, which keeps the text made in rounddecimals()
    // within its buffer.
    return d < 0 ? 0 : d > 17 ? -1 : static_cast<int>(d);
}

// x rounded to d decimals, as the decimal text of that many places reads back.
double rounddecimals(double x, int d) {
    // The limit keeps the printed text short: at most 17 digits before the point and 17 after it,
    // with sign and point, fit the buffer. The negated comparison lets a NaN through unchanged as
    // well.
    if (d < 0 || !(std::fabs(x) < 1e17))
        return x;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", d, x);
    return std::strtod(buf, nullptr);
}

// Appends the values of one list item to out: an integer range a..b, a stepped range a:b:step, or
// a single value. Values already appended stay in out when a later one of the range fails, so the
// caller must drop the whole list on false, as parsesetting() does by failing itself.
bool expanditem(const Path &path, std::string_view item, std::vector<double> &out,
                std::string &err) {
    const std::string shown = quote(item);
    bool integer = intfield(path);
    if (item.empty()) {
        err = "an empty value (two commas, or a comma at an end)";
        return false;
    }
    size_t dots = item.find("..");
    if (dots != std::string_view::npos) {
        long long a, b;
        if (!tointeger(item.substr(0, dots), a) || !tointeger(item.substr(dots + 2), b)) {
            err = shown + ": a range a..b takes two integers";
            return false;
        }
        // Both ends are brought into 32 bits before they are subtracted, so b - a cannot overflow.
        if (!int32(static_cast<double>(a)) || !int32(static_cast<double>(b))) {
            err = shown + ": outside the 32-bit signed range";
            return false;
        }
        if (b < a) {
            err = shown + ": empty range, the end is below the start";
            return false;
        }
        // The range holds b - a + 1 values, both ends included, hence >= and not >: 0..4 has a
        // difference of 4 and gives 5 values.
        if (b - a >= MAXVALUES) {
            err = shown + ": more than " + std::to_string(MAXVALUES) + " values";
            return false;
        }
        for (long long v = a; v <= b; v++)
            out.push_back(static_cast<double>(v));
        return true;
    }
    size_t c1 = item.find(':');
    if (c1 != std::string_view::npos) {
        // Exactly two colons are required; a third one is refused here and not left to fail as
        // part of the step.
        size_t c2 = item.find(':', c1 + 1);
        if (c2 == std::string_view::npos || item.find(':', c2 + 1) != std::string_view::npos) {
            err = shown + ": a range is written a:b:step";
            return false;
        }
        std::string_view ta = item.substr(0, c1), tb = item.substr(c1 + 1, c2 - c1 - 1),
                         ts = item.substr(c2 + 1);
        double a, b, step;
        if (!todouble(ta, a) || !todouble(tb, b) || !todouble(ts, step) || !std::isfinite(a) ||
            !std::isfinite(b) || !std::isfinite(step)) {
            err = shown + ": a range a:b:step takes three finite numbers";
            return false;
        }
        if (step == 0) {
            err = shown + ": the step is 0";
            return false;
        }
        // The number of steps from a to b, positive when the step leads towards b in either
        // direction: 10:0:-5 gives 2, hence three values. The small tolerance lets a span that
        // rounding has pushed just below 0 count as 0.
        double span = (b - a) / step;
        if (span < -1e-9) {
            err = shown + ": empty range, the step leads away from the end";
            return false;
        }
        // Compared as a double before the cast to long below, so that a huge or infinite span is
        // refused here and never converted.
        if (span + 1 > static_cast<double>(MAXVALUES)) {
            err = shown + ": more than " + std::to_string(MAXVALUES) + " values";
            return false;
        }
        // The tolerance keeps the end point when the division falls just short: for 0:0.3:0.1 the
        // quotient is a little under 3, and a plain floor would give 3 values instead of 4. An end
        // that no step reaches is left out: 0:1:0.3 stops at 0.9.
        long n = static_cast<long>(std::floor(span + 1e-9)) + 1;
        int da = decimals(ta), ds = decimals(ts);
        // The values can need no more places than the start or the step has, so b's places do not
        // matter. If either count is unknown, the values stay unrounded.
        int d = da < 0 || ds < 0 ? -1 : std::max(da, ds);
        for (long k = 0; k < n; k++) {
            // Computed from k and not by adding the step again and again, so errors do not build
            // up. The rounding then removes what is left: 3 * 0.1 is 0.30000000000000004 and
            // becomes 0.3.
            double v = rounddecimals(a + static_cast<double>(k) * step, d);
            // Whether a stepped range suits an integer field is judged by its values and not by
            // its spelling: 1:3:0.5 fails at 1.5, while 1e3:2e3:500 passes.
            if (integer && v != std::floor(v)) {
                err = shown + ": " + path.text + " takes integers, and the range gives " +
                      shortest(v);
                return false;
            }
            if (integer && !int32(v)) {
                err = shown + ": outside the 32-bit signed range";
                return false;
            }
            out.push_back(v);
        }
        return true;
    }
    if (integer) {
        long long v;
        if (!tointeger(item, v)) {
            err = shown + ": " + path.text + " takes an integer";
            return false;
        }
        // What passes here can later be cast to int without overflow, which apply() relies on.
        if (!int32(static_cast<double>(v))) {
            err = shown + ": outside the 32-bit signed range";
            return false;
        }
        out.push_back(static_cast<double>(v));
        return true;
    }
    // Infinities and NaNs pass here as numbers; a value that does not suit its field has to be
    // caught when makepoint() reads the point back and checks it.
    double v;
    if (!todouble(item, v)) {
        err = shown + ": not a number";
        return false;
    }
    out.push_back(v);
    return true;
}

// Copy the parameters of machine from and buffer from to machine to and buffer to.
void copyblocks(int from, int to) {
    for (const LineField &f : linefields)
        if (f.block == MACHINEBLOCK || f.block == BUFFERBLOCK)
            realslot(f, to) = realslot(f, from);
}

// Whether the path is the line's length, which is set before the other paths.
bool islength(const Path &p) { return p.field == F_ITEM && p.item->integer == &LineState::N; }

// Whether the path is the field of machine[...] whose member is m.
bool ismember(const Path &p, Slots LineState::*m) {
    // The field is tested first because a time path has no item to look into.
    return p.field == F_ITEM && p.item->slots == m;
}

// Set machine i's up (or down) time to the moments m.
void settime(bool up, int i, const Moments &m) {
    (up ? line.upmean : line.downmean)[i] = m.mean;
    (up ? line.upsd : line.downsd)[i] = m.sd;
    (up ? line.upm3 : line.downm3)[i] = m.m3;
}

// Give machine i's up (or down) time the mean v, keeping its cv and its third moment over the
// mean's cube: sd and m3 scale with the mean. An exponential stays one exactly (cv 1).
void scaletime(bool up, int i, double v) {
    // These are references into line, so both ratios must be taken before mean is overwritten.
    // From mean 10 and sd 5 to v = 20: cv is 0.5, sd becomes 10, and m3 grows by 2 cubed, 8. The
    // old mean must be finite and above 0, which apply() has checked.
    double &mean = (up ? line.upmean : line.downmean)[i];
    double &sd = (up ? line.upsd : line.downsd)[i];
    double &m3 = (up ? line.upm3 : line.downm3)[i];
    double cv = sd / mean;
    double r3 = m3 / (mean * mean * mean);
    mean = v;
    sd = cv * v;
    m3 = r3 * (v * v * v);
}

// Apply one setting's value to line. False with a message for an index the line lacks.
bool apply(const Setting &s, double v, std::string &err) {
    // The indexes are held against line.N as it is now, so a setting of the length has to be
    // applied before the others. All checks come before the first write, so a false result leaves
    // line as it was on entry.
    const Path &path = s.path;
    switch (path.field) {
    case F_ITEM: {
        const LineField &f = *path.item;
        if (f.block == MACHINEBLOCK || f.block == BUFFERBLOCK) {
            const BlockWord &b = blockwords[f.block];
            if (path.index == ALL) {
                // line.N is the last index and not a count, so the loop includes it; b.first is
                // where the block's numbering starts.
                for (int k = b.first; k <= line.N; k++)
                    realslot(f, k) = v;
            } else if (path.index > line.N) {
                err = path.text + ": the line has " + b.word + "s " + std::to_string(b.first) +
                      ".." + std::to_string(line.N);
                return false;
            } else {
                realslot(f, path.index) = v;
            }
            return true;
        }
        if (f.kind == REALFIELD) {
            realslot(f, 0) = v;
            return true;
        }
        // v is a whole number already, as the parser admits no other for an integer field; the
        // field's own limits are tested here, before anything is copied or stored.
        if (v < static_cast<double>(f.lo) || v > static_cast<double>(f.hi)) {
            char range[64];
            fieldrange(f, range, sizeof range);
            err = std::string(f.label) + ": " + std::to_string(static_cast<long long>(v)) +
                  " is outside " + range;
            return false;
        }
        int n = static_cast<int>(v);
        // A longer line repeats the base's last machine and buffer.
        if (islength(path))
            for (int i = line.N + 1; i <= n; i++)
                copyblocks(line.N, i);
        // Stored after the copying, since the loop above still needs the old length as its source
        // and start. From N = 3 to 5, machines 4 and 5 become copies of machine 3; for a shorter
        // line the loop does nothing.
        intslot(f) = n;
        return true;
    }
    case F_UPTIME:
    case F_DOWNTIME:
    case F_UPTIMESCALE:
    case F_DOWNTIMESCALE: {
        bool up = path.field == F_UPTIME || path.field == F_UPTIMESCALE;
        bool family = familyfield(path.field);
        // For a family path v is an index into s.times and not a time, so this test of the mean
        // applies to the .mean paths alone. Written as a negation, it refuses a NaN too.
        if (!family && !(v > 0 && std::isfinite(v))) {
            err = path.text + ": the mean " + valuetext(s, v) + " is not a finite number > 0";
            return false;
        }
        if (path.index != ALL && path.index > line.N) {
            err = path.text + ": the line has machines 0.." + std::to_string(line.N);
            return false;
        }
        // A separate pass over the machines, so that with [*] a machine without a usable mean is
        // found before any other has been rescaled. scaletime() divides by this mean.
        if (!family) {
            for (int i = 0; i <= line.N; i++)
                if (i == path.index || path.index == ALL) {
                    double m = (up ? line.upmean : line.downmean)[i];
                    if (!(m > 0 && std::isfinite(m))) {
                        err = path.text + ": machine " + std::to_string(i) +
                              " has no finite mean > 0 to keep the shape of";
                        return false;
                    }
                }
        }
        // With a family the three moments are replaced as a whole, whatever the machine had
        // before; otherwise its present shape is scaled.
        for (int i = 0; i <= line.N; i++)
            if (i == path.index || path.index == ALL) {
                if (family)
                    settime(up, i, s.times[static_cast<size_t>(v)]);
                else
                    scaletime(up, i, v);
            }
        return true;
    }
    }
    return true;
}

} // namespace

// Gives the same form as parsepath() does for a top-level label, index 0 and the label as text, so
// that the two compare equal.
Path itempath(const char *label) { return Path{F_ITEM, findfield(label), 0, label}; }

// Time paths are not integer fields; their null item is not touched, as the field is tested first.
bool intfield(const Path &p) { return p.field == F_ITEM && p.item->kind == INTFIELD; }

// Collects the usage as one string of words and then breaks it into lines of at most width
// characters, filling each line before starting the next.
std::string pathusage(size_t width) {
    std::string words;
    for (const LineField &f : linefields)
        if (toplevel(f))
            words += std::string(f.label) + ", ";
    words += blockpaths(MACHINEBLOCK, false) + ", " + blockpaths(MACHINEBLOCK, true) + " (FIELD: ";
    for (const LineField &f : linefields)
        if (f.block == MACHINEBLOCK)
            words += std::string(f.label) + ", ";
    // Turns the comma and space after the last machine field into the closing parenthesis of the
    // FIELD list.
    words.replace(words.size() - 2, 2, "), ");
    words += blockpaths(BUFFERBLOCK, false) + ", " + blockpaths(BUFFERBLOCK, true);
    std::string out, cur = "PATH:";
    size_t at = 0;
    while (at < words.size()) {
        size_t end = words.find(' ', at);
        if (end == std::string::npos)
            end = words.size();
        std::string word = words.substr(at, end - at);
        // The 1 is for the space before the word. A word longer than width is not split and gets a
        // line to itself, the one case in which a line exceeds width.
        if (cur.size() + 1 + word.size() <= width) {
            cur += " " + word;
        } else {
            out += cur + "\n";
            cur = word;
        }
        at = end + 1;
    }
    return out + cur + "\n";
}

// For these two fields a Setting's values are indexes into its times and texts; the .mean paths
// carry plain numbers and are not included.
bool familyfield(Field f) { return f == F_UPTIME || f == F_DOWNTIME; }

namespace {

// The items of a list of values: split at the commas outside parentheses. False with a
// message when the parentheses do not pair.
bool splititems(std::string_view values, std::vector<std::string_view> &items, std::string &err) {
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= values.size(); i++) {
        // A comma is supplied after the last character to close the last item. An empty list
        // therefore gives one empty item, and "1," gives "1" and an empty one, which the callers
        // refuse with a message. The items are views into values and must not outlive it.
        char c = i < values.size() ? values[i] : ',';
        if (c == '(')
            depth++;
        else if (c == ')' && --depth < 0)
            break;
        else if (c == ',' && depth == 0) {
            items.push_back(values.substr(start, i - start));
            start = i + 1;
        }
    }
    // Catches both faults: a closing parenthesis too many broke off the loop at depth -1, and an
    // unclosed one leaves the depth above 0. For fixed(2),erlang(3,5) the depth ends at 0 with two
    // items, as the comma inside erlang is passed over at depth 1.
    if (depth != 0) {
        err = quote(values) + ": the parentheses do not pair";
        return false;
    }
    return true;
}

// Takes off spaces and tabs at both ends, no other characters; a text of nothing else gives an
// empty string.
std::string trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

} // namespace

// Reads a time such as erlang(3,10) into its mean, standard deviation and third moment, the last
// taken about 0 and not about the mean. text gets the same time in one uniform spelling. m and
// text are to be used just on true: m may be partly filled when a later check fails.
bool parsefamily(std::string_view written, Moments &m, std::string &text, std::string &err) {
    const std::string shown = quote(written);
    const std::string trimmed = trim(written);
    std::string_view item = trimmed;
    const char *forms = " (exponential(MEAN), fixed(VALUE), erlang(K,MEAN), meancv(MEAN,CV) or "
                        "moments(MEAN,SD,M3))";
    size_t open = item.find('(');
    if (open == std::string_view::npos || item.empty() || item.back() != ')') {
        err = shown + ": expected a time by family" + std::string(forms);
        return false;
    }
    std::string name = trim(item.substr(0, open));
    struct Family {
        const char *name;
        size_t args;
    };
    const Family families[] = {
        {"exponential", 1}, {"fixed", 1}, {"erlang", 2}, {"meancv", 2}, {"moments", 3}};
    const Family *fam = nullptr;
    for (const Family &f : families)
        if (name == f.name)
            fam = &f;
    if (!fam) {
        err = shown + ": unknown family " + quote(name) + std::string(forms);
        return false;
    }
    // What lies between the first opening parenthesis and the last character. Further parentheses
    // end up inside an argument, where they fail as a number; fixed() has one empty argument and
    // fails the same way.
    std::string_view inner = item.substr(open + 1, item.size() - open - 2);
    std::vector<double> a;
    size_t start = 0;
    while (true) {
        size_t comma = inner.find(',', start);
        std::string arg = trim(inner.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        double x;
        if (!todouble(arg, x) || !std::isfinite(x)) {
            err = shown + ": " + quote(arg) + " is not a finite number";
            return false;
        }
        a.push_back(x);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // From here on a has the length its family needs, so the indexes below are in range.
    if (a.size() != fam->args) {
        err = shown + ": " + name + " takes " + std::to_string(fam->args) + " number" +
              (fam->args > 1 ? "s" : "") + ", not " + std::to_string(a.size());
        return false;
    }
    // erlang is the one family whose mean comes second, after K.
    double mean = name == "erlang" ? a[1] : a[0];
    if (!(mean > 0)) {
        err = shown + ": the " + (name == "fixed" ? "value" : "mean") + " must be > 0";
        return false;
    }
    const double cube = mean * mean * mean;
    m.mean = mean;
    if (name == "exponential") {
        m.sd = mean;
        // The third moment of an exponential is 6 times the cube of its mean: mean 2 gives 48.
        m.m3 = cube * 6;
    } else if (name == "fixed") {
        m.sd = 0;
        m.m3 = cube;
    } else if (name == "erlang") {
        // K arrives as a double like the other arguments, so it has to be shown whole and within
        // int. The third moment is mean^3 (K+1)(K+2)/K^2: K = 2 and mean 10 give 1000 * 12 / 4 =
        // 3000, and K = 1 gives the exponential's factor 6.
        double k = a[0];
        if (k != std::floor(k) || k < 1 || k > std::numeric_limits<int>::max()) {
            err = shown + ": the number of phases K must be a whole number from 1 to " +
                  std::to_string(std::numeric_limits<int>::max());
            return false;
        }
        // The fit reads cv2 = (sd/mean)^2: it must not fall below 1/K, or the fit would take
        // K+1 phases with a probability near 1 of K.
        double sd = mean / std::sqrt(k);
        // Rounding in the root and the division can leave the squared ratio a hair below 1/K, so
        // sd is moved up one representable number at a time until the ratio holds.
        while ((sd / mean) * (sd / mean) < 1.0 / k)
            sd = std::nextafter(sd, std::numeric_limits<double>::infinity());
        m.sd = sd;
        m.m3 = cube * ((k + 1) * (k + 2)) / (k * k);
    } else if (name == "meancv") {
        double cv = a[1];
        if (cv < 0) {
            err = shown + ": the coefficient of variation must be >= 0";
            return false;
        }
        double c2 = cv * cv;
        m.sd = cv * mean;
        // The third moment of a gamma distribution with this mean and cv. It meets the other
        // families where they coincide: cv 0 gives the factor 1 of fixed, cv 1 the factor 6 of
        // exponential, and cv^2 = 1/K that of erlang.
        m.m3 = cube * ((1 + c2) * (1 + 2 * c2));
    } else {
        if (a[1] < 0) {
            err = shown + ": the standard deviation must be >= 0";
            return false;
        }
        // Taken as given; whether the three moments can belong to one distribution is not tested
        // here.
        m.sd = a[1];
        m.m3 = a[2];
    }
    // The uniform spelling: no spaces and the shortest numbers, so "erlang( 3, 5.0 )" becomes
    // "erlang(3,5)". K is printed as an integer because the shortest form may use an exponent, as
    // 1e+05 for 100000.
    text = name + "(";
    for (size_t k = 0; k < a.size(); k++)
        text += (k ? "," : "") + (name == "erlang" && k == 0
                                      ? std::to_string(static_cast<long long>(a[k]))
                                      : shortest(a[k]));
    text += ")";
    return true;
}

// Parses one PATH=VALUES, split at its first equals sign. The messages name the argument as a
// --set option; parsepoints() also calls this for its cells and takes that prefix off again.
bool parsesetting(std::string_view arg, Setting &s, std::string &err) {
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos) {
        err = "--set " + std::string(arg) + ": expected PATH=VALUES";
        return false;
    }
    std::string perr;
    // Emptied before the path is parsed, so that an empty path.text afterwards means a bad path,
    // while a filled one with a false result means bad values.
    s = Setting{};
    if (!parsepath(arg.substr(0, eq), s.path, perr)) {
        err = "--set " + std::string(arg) + ": " + perr;
        return false;
    }
    std::vector<std::string_view> items;
    if (!splititems(arg.substr(eq + 1), items, perr)) {
        err = "--set " + std::string(arg) + ": " + s.path.text + ": " + perr;
        return false;
    }
    for (std::string_view item : items) {
        bool ok;
        if (familyfield(s.path.field)) {
            Moments m;
            std::string text;
            // The comma expression sets the message and yields false, so an empty item is reported
            // as such and not as an unknown family.
            ok = item.empty() ? (perr = "an empty value (two commas, or a comma at an end)", false)
                              : parsefamily(item, m, text, perr);
            if (ok) {
                // The index is taken before the push, so it names the entry about to be added:
                // fixed(2),fixed(3) gives the values 0 and 1. times and texts must grow together
                // for the index to fit both.
                s.values.push_back(static_cast<double>(s.times.size()));
                s.times.push_back(m);
                s.texts.push_back(text);
            }
        } else {
            ok = expanditem(s.path, item, s.values, perr);
        }
        if (!ok) {
            err = "--set " + std::string(arg) + ": " + s.path.text + ": " + perr;
            return false;
        }
        // Each item is bounded by itself in expanditem(); this bounds their sum, and testing after
        // each item keeps the list from growing far past the limit.
        if (static_cast<long>(s.values.size()) > MAXVALUES) {
            err = "--set " + std::string(arg) + ": more than " + std::to_string(MAXVALUES) +
                  " values";
            return false;
        }
    }
    return true;
}

namespace {

// err without its leading prefix, when it has it.
std::string withoutprefix(const std::string &err, const std::string &prefix) {
    // rfind() from position 0 can match at the start alone, so this is a test for a prefix.
    return err.rfind(prefix, 0) == 0 ? err.substr(prefix.size()) : err;
}

} // namespace

// Makes one Setting per column, named by the first row that is not blank, and one value in each
// per later row. All columns after the first are linked, so the rows are the points and the
// columns are not combined with each other. On false, cols may hold part of the table and must not
// be used.
bool parsepoints(const std::string &text, const std::string &name, std::vector<Setting> &cols,
                 std::string &err) {
    cols.clear();
    std::vector<std::string> header;
    long row = 0;
    // The byte order mark that spreadsheets write.
    size_t bom = text.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
    common::CsvTable table;
    common::CsvError cerr;
    if (!common::readcsv(text.substr(bom), table, cerr, true)) {
        // On the first line the three bytes of the byte order mark are added back, so that the
        // column fits the file and not the shortened text.
        err = name + " line " + std::to_string(cerr.line) +
              (cerr.fault == common::CSV_UNCLOSED
                   ? std::string(": a quote is not closed")
                   : ", column " + std::to_string(cerr.column + (cerr.line == 1 ? bom : 0)) + ": " +
                         cerr.what);
        return false;
    }
    for (size_t r = 0; r < table.rows.size(); r++) {
        const std::vector<std::string> &f = table.rows[r];
        // A blank line is neither the header nor a point. In a table of one column this also
        // passes over an empty cell.
        if (f.size() == 1 && trim(f[0]).empty())
            continue;
        std::string at = name + " line " + std::to_string(table.lines[r]);
        if (cols.empty() && header.empty()) {
            header = f;
            for (size_t k = 0; k < header.size(); k++) {
                std::string path = trim(header[k]);
                Setting s;
                // The column's path is tried with a value of 0. For a family path the 0 is
                // refused, but by then path.text is filled; so just a failure with an empty text
                // is a fault of the header.
                if (!parsesetting(path + "=0", s, err) && s.path.text.empty()) {
                    err = at + ", column " + std::to_string(k + 1) + ": " +
                          withoutprefix(err, "--set " + path + "=0: ");
                    return false;
                }
                for (const Setting &c : cols)
                    if (c.path.text == s.path.text) {
                        err = at + ": the column " + s.path.text + " is there twice";
                        return false;
                    }
                // A fresh Setting that takes over the path alone; the trial value 0 in s must not
                // become a point.
                Setting col;
                col.path = s.path;
                col.linked = k > 0;
                cols.push_back(col);
            }
            continue;
        }
        row++;
        if (f.size() != cols.size()) {
            err = at + ": " + std::to_string(f.size()) + " fields, where the header has " +
                  std::to_string(cols.size());
            return false;
        }
        for (size_t k = 0; k < cols.size(); k++) {
            Setting s;
            std::string cell = trim(f[k]);
            std::string arg = cols[k].path.text + "=" + cell;
            if (!parsesetting(arg, s, err)) {
                err = at + ", " + withoutprefix(err, "--set " + arg + ": ");
                return false;
            }
            // A cell goes through the full list syntax, so "1,2" or "1..3" would parse; more than
            // one value is refused here, as it would put the columns out of step.
            if (s.values.size() != 1) {
                err = at + ", " + cols[k].path.text + ": " + quote(cell) + ": one value per cell";
                return false;
            }
            Setting &c = cols[k];
            // In s the family's index is 0, as it holds a single time. The time is moved to the
            // end of the column's own list and the index is made anew from that list's length.
            if (familyfield(c.path.field)) {
                c.values.push_back(static_cast<double>(c.times.size()));
                c.times.push_back(s.times[0]);
                c.texts.push_back(s.texts[0]);
            } else {
                c.values.push_back(s.values[0]);
            }
        }
        if (row > MAXPOINTS) {
            err = name + ": more than " + std::to_string(MAXPOINTS) + " points";
            return false;
        }
    }
    if (cols.empty()) {
        err = name + ": no header line naming the paths";
        return false;
    }
    if (row == 0) {
        err = name + ": no points below the header";
        return false;
    }
    return true;
}

// Gives a value as the user would write it. A family's index is turned back into its text; an
// index outside the list, or a NaN, gives "?".
std::string valuetext(const Setting &s, double v) {
    if (familyfield(s.path.field))
        return v >= 0 && v < static_cast<double>(s.texts.size()) ? s.texts[static_cast<size_t>(v)]
                                                                 : std::string("?");
    if (intfield(s.path))
        return std::to_string(static_cast<long long>(v));
    // NaNs and infinities get their spelling here, so just finite values reach to_chars.
    if (std::isnan(v))
        return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? end : buf);
}

// Sets sw.points to the product of the value counts of the unlinked settings. A linked setting
// adds no factor, as it moves along with the one before it. sw.points holds a partial product when
// the result is false.
bool countpoints(Sweep &sw, std::string &err) {
    sw.points = 1;
    for (size_t a = 0; a < sw.settings.size(); a++) {
        for (size_t b = 0; b < a; b++)
            if (sw.settings[a].path.text == sw.settings[b].path.text) {
                err = "--set " + sw.settings[a].path.text +
                      ": set twice; give all its values in one --set";
                return false;
            }
        long n = static_cast<long>(sw.settings[a].values.size());
        if (sw.settings[a].linked) {
            // A linked setting needs one before it with as many values; in a row of linked ones
            // this makes all counts equal, so the shared index of choices() fits each of them.
            if (a == 0 || n != static_cast<long>(sw.settings[a - 1].values.size())) {
                err = sw.settings[a].path.text + ": not as many values as the column before";
                return false;
            }
            continue;
        }
        // Divides instead of multiplying, so the product cannot overflow before it is tested. Each
        // setting must have at least one value, as the parsed ones do, because sw.points is the
        // divisor in the next round.
        if (n > MAXPOINTS / sw.points) {
            err = "the sweep has more than " + std::to_string(MAXPOINTS) + " points";
            return false;
        }
        sw.points *= n;
    }
    return true;
}

// Reads p as a number whose digits are the value indexes, the last unlinked setting varying
// fastest. With 2 and 3 values, p = 4 gives 4 % 3 = 1 for the second setting, and the remaining 4
// / 3 = 1 gives 1 for the first. p must lie from 0 to sw.points - 1.
std::vector<long> choices(const Sweep &sw, long p) {
    std::vector<long> c(sw.settings.size());
    for (size_t k = sw.settings.size(); k-- > 0;) {
        if (sw.settings[k].linked)
            continue;
        long n = static_cast<long>(sw.settings[k].values.size());
        c[k] = p % n;
        p /= n;
    }
    // Done in rising order, so that in a run of linked settings the index passes on from one to
    // the next.
    for (size_t k = 1; k < sw.settings.size(); k++)
        if (sw.settings[k].linked)
            c[k] = c[k - 1];
    return c;
}

// Finds the first setting that varies a mean by itself while nothing in the sweep sets the rest of
// that time, and returns a note on it, or an empty text when there is none.
std::string shapenote(const Sweep &sw) {
    for (const Setting &s : sw.settings) {
        bool up = ismember(s.path, &LineState::upmean);
        if (!up && !ismember(s.path, &LineState::downmean))
            continue;
        bool shaped = false;
        for (const Setting &o : sw.settings) {
            const Path &f = o.path;
            // The shape counts as set by the standard deviation, the third moment or a whole
            // family of the same direction, up or down.
            bool same = up ? ismember(f, &LineState::upsd) || ismember(f, &LineState::upm3) ||
                                 f.field == F_UPTIME
                           : ismember(f, &LineState::downsd) || ismember(f, &LineState::downm3) ||
                                 f.field == F_DOWNTIME;
            // The other setting must cover all machines the mean does: one for the same index or
            // for [*] will do, but for a mean set on [*] one for a single machine is not enough.
            shaped = shaped || (same && (o.path.index == s.path.index || o.path.index == ALL));
        }
        if (shaped)
            continue;
        std::string what = up ? "uptime" : "downtime";
        std::string block = s.path.text.substr(0, s.path.text.find('.'));
        return "note: " + s.path.text + " changes the mean alone and keeps " + what + "sd and " +
               what + "m3, so the shape of the " + (up ? "up" : "down") +
               " time (its cv and third moment) changes with the mean; " + block + "." + what +
               ".mean=... keeps the shape, " + block + "." + what +
               "=exponential(...) (or another family) sets the whole time";
    }
    return "";
}

// Makes a new sweep of chosen points of sw, each with its seed from seeds. The points are laid out
// like a table's rows, all columns linked, so the k-th point of the result is points[k] with
// seeds[k]; both lists must have the same length.
Sweep pointlist(const Sweep &sw, const std::vector<long> &points, const std::vector<int> &seeds) {
    Sweep out;
    out.base = sw.base;
    for (size_t k = 0; k < sw.settings.size(); k++) {
        Setting s;
        s.path = sw.settings[k].path;
        // Copied whole, although perhaps few are used: the family values copied below are indexes
        // into these lists.
        s.texts = sw.settings[k].texts;
        s.times = sw.settings[k].times;
        s.linked = k > 0;
        out.settings.push_back(std::move(s));
    }
    for (long p : points) {
        std::vector<long> c = choices(sw, p);
        for (size_t k = 0; k < sw.settings.size(); k++)
            out.settings[k].values.push_back(sw.settings[k].values[static_cast<size_t>(c[k])]);
    }
    Setting seed;
    seed.path = itempath("seed");
    // Linked to the columns before it, or the sole, unlinked setting when sw has none. Coming
    // last, it is also applied last, after a seed that sw may set itself.
    seed.linked = !sw.settings.empty();
    for (int v : seeds)
        seed.values.push_back(static_cast<double>(v));
    out.settings.push_back(std::move(seed));
    out.points = static_cast<long>(points.size());
    return out;
}

// Lists the settings' paths with the values point p takes, as makepoint() shows them in its
// messages.
std::string pointlabel(const Sweep &sw, long p) {
    std::vector<long> c = choices(sw, p);
    std::string s;
    for (size_t k = 0; k < sw.settings.size(); k++)
        s += (k ? ", " : "") + sw.settings[k].path.text + "=" +
             valuetext(sw.settings[k], sw.settings[k].values[c[k]]);
    return s;
}

// Reads a description into the global line, replacing what it held; err is written just on
// failure.
bool readtext(std::string_view text, std::string &err) {
    char msg[INPUT_MSGLEN];
    bool ok = readmemory(text.data(), text.size(), msg, sizeof msg);
    if (!ok)
        err = msg;
    return ok;
}

// Writes the global line as a description into text, which is left alone on failure.
bool writetext(std::string &text) {
    char *buf = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&buf, &size);
    if (!out)
        return false;
    bool ok = writedescription(out);
    // buf and size are not final until the stream is closed, so closing comes before the
    // assignment. fclose() stands first in the condition so that it runs even after a failed
    // write.
    ok = std::fclose(out) == 0 && ok;
    if (ok)
        text.assign(buf, size);
    // open_memstream() leaves its buffer to the caller, on failure too.
    std::free(buf);
    return ok;
}

namespace {

// The input fields of line as the reader leaves them for the base description, kept from one
// point to the next, so that each point starts from them without reading the base again.
struct BaseFields {
    std::string text; // the base they were read from; empty before the first
    // Per field of the table: its slots, or in slot 0 a head or run item (an integer is exact
    // in a double).
    std::array<Slots, NFIELDS> values;
};
// Holds one base at a time: another base replaces it and costs a new reading. Like line, it
// belongs to no thread, so calls that reach it must be kept apart.
BaseFields basefields;

// Put line's input fields as the reader would for the base, reading it only the first time.
bool startfrombase(const std::string &base, std::string &err) {
    BaseFields &b = basefields;
    if (b.text.empty() || b.text != base) {
        // Marked invalid before reading, as a failed reading may leave line half filled; the next
        // call then reads again instead of restoring values that do not belong to the text.
        b.text.clear();
        if (!readtext(base, err))
            return false;
        b.text = base;
        for (int k = 0; k < NFIELDS; k++) {
            const LineField &f = linefields[k];
            // A field with slots is kept as its whole array, beyond the current length too, so
            // that what a longer point wrote there is also undone.
            if (f.slots != nullptr)
                b.values[k] = line.*f.slots;
            else
                b.values[k][0] = f.kind == INTFIELD ? intslot(f) : realslot(f, 0);
        }
        return true;
    }
    // Puts back all fields of the table, the length among them, and so undoes what the last point
    // applied.
    for (int k = 0; k < NFIELDS; k++) {
        const LineField &f = linefields[k];
        if (f.slots != nullptr)
            line.*f.slots = b.values[k];
        else if (f.kind == INTFIELD)
            intslot(f) = static_cast<int>(b.values[k][0]);
        else
            realslot(f, 0) = b.values[k][0];
    }
    return true;
}

} // namespace

// Builds the description of point p, counted from 0, in text. The result is valid just on true:
// text may already be filled when the reading back or the check fails.
bool makepoint(const Sweep &sw, long p, std::string &text, std::string &err) {
    std::string rerr;
    if (!startfrombase(sw.base, rerr)) {
        err = "the base description: " + rerr;
        return false;
    }
    std::vector<long> c = choices(sw, p);
    // Names the point in messages, counted from 1 and with its values; a lambda, so that the label
    // is built just when something fails.
    auto where = [&]() {
        return "point " + std::to_string(p + 1) + " (" + pointlabel(sw, p) + ")";
    };
    // The first pass applies the length and the second all else, whatever the order of the
    // settings: an index like machine[5], and the reach of [*], must be judged by the point's own
    // length, and the copies made for a longer line must come from the base's values.
    for (int pass = 0; pass < 2; pass++)
        for (size_t k = 0; k < sw.settings.size(); k++) {
            const Setting &s = sw.settings[k];
            if (islength(s.path) != (pass == 0))
                continue;
            if (!apply(s, s.values[c[k]], rerr)) {
                err = where() + ": " + rerr;
                return false;
            }
        }
    if (!writetext(text)) {
        err = where() + ": cannot write its description";
        return false;
    }
    // Reads back what was just written, so that the point is judged by its text, which is what a
    // run receives, and not by the values set in memory.
    if (!readtext(text, rerr)) {
        err = where() + ": " + rerr;
        return false;
    }
    char msg[INPUT_MSGLEN];
    // Follows the reading back, since a text that reads well can still describe a line that fails
    // the check. A failure here means no run is started for the point.
    if (!checkline(msg, sizeof msg)) {
        err = where() + ": " + msg;
        return false;
    }
    return true;
}

} // namespace sweep
