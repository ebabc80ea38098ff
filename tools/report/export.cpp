/*
 * Turns a finished Report into its JSON and CSV forms, and fills in the machines' q from a line
 * description. Both forms take their figures from figurerows, so order, indices and the rounding
 * of ci95 are decided once. In JSON, numbers go through put, which leaves null for a non-finite
 * value and records it under "nonfinite" by table and row; CSV writes such values by name. takeq
 * works the other way: it reads the description into the global line, compares it with the report
 * and copies q only when everything else matches.
 */
#include "export.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "figurejson.h"
#include "model/input.h"
#include "model/linestate.h"
#include "tquantile.h"

namespace report {

using json = nlohmann::ordered_json;

namespace {

// NaN is tested first because it fails every comparison and would otherwise come out as "-inf".
const char *nonfinitename(double x) { return std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"; }

// Set rec[column] to x, or to null with a record in flags naming what x was.
void put(json &rec, const char *column, double x, json &flags, const char *table, size_t row) {
    common::putvalue(rec, column, x, flags, table, row);
}

// An absent value becomes null without a flag, which tells it apart from a non-finite one.
void put(json &rec, const char *column, const std::optional<double> &x, json &flags,
         const char *table, size_t row) {
    if (x)
        put(rec, column, *x, flags, table, row);
    else
        rec[column] = nullptr;
}

std::string field(const std::optional<double> &x) { return x ? shortest(*x) : ""; }

} // namespace

// Rounds to significant digits by printing in decimal and reading back: 0.123456 at 3 digits
// prints as "0.123" and returns the double nearest to that. The buffer bounds digits to about 50.
double rounded(double x, int digits) {
    if (!std::isfinite(x))
        return x;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return std::strtod(buf, nullptr);
}

// Only the half-width is rounded; mean and stdev keep full precision. When ci95 yields nothing for
// this nrrun, the column stays absent.
FigureRow figurerow(const std::string &figure, int index, const Figure &f, int nrrun) {
    FigureRow row{figure, index, f.mean, f.stdev, std::nullopt};
    if (std::optional<double> ci = ci95(f, nrrun))
        row.ci95 = rounded(*ci, CI95DIGITS);
    return row;
}

// Buffers are numbered from 1 but stored from 0, and there is one more machine than buffers. A
// line of length 2 gives 1 + 4 + 1 + 6 = 12 rows.
std::vector<FigureRow> figurerows(const Report &r) {
    std::vector<FigureRow> rows;
    rows.push_back(figurerow("throughput", 0, r.throughput, r.nrrun));
    for (int b = 0; b < r.length; b++) {
        rows.push_back(figurerow("meancontent", b + 1, r.meancontent[b], r.nrrun));
        rows.push_back(figurerow("stdvcontent", b + 1, r.stdvcontent[b], r.nrrun));
    }
    rows.push_back({"meanflowtime", 0, r.meanflowtime, std::nullopt, std::nullopt});
    for (int m = 0; m <= r.length; m++) {
        rows.push_back(figurerow("fractionmaxrate", m, r.fractionmaxrate[m], r.nrrun));
        rows.push_back(figurerow("meandurationmaxrate", m, r.meandurationmaxrate[m], r.nrrun));
    }
    return rows;
}

// Both keys must already be in j. An ordered_json object keeps its members in a vector, so adding
// "nonfinite" here could move "figures" and leave the first reference dangling.
void appendfigures(json &j, const std::vector<FigureRow> &rows) {
    json &figures = j["figures"];
    json &flags = j["nonfinite"];
    for (const FigureRow &row : rows) {
        json o = json::object();
        o["figure"] = row.figure;
        o["index"] = row.index;
        // Taken before the push, so it is the position this row will have, counting rows already
        // in the table.
        size_t k = figures.size();
        put(o, "mean", row.mean, flags, "figures", k);
        put(o, "stdev", row.stdev, flags, "figures", k);
        put(o, "ci95", row.ci95, flags, "figures", k);
        figures.push_back(std::move(o));
    }
}

json tojson(const Report &r) {
    json j = json::object();
    j["format"] = "fluidline-report";
    j["version"] = 2;
    json flags = json::array();

    json p = json::object();
    p["length"] = r.length;
    json ms = json::array();
    for (const MachineEcho &m : r.machines) {
        json o = json::object();
        size_t k = ms.size();
        const char *t = "parameters.machines";
        o["machine"] = m.machine;
        put(o, "uptimemean", m.uptimemean, flags, t, k);
        put(o, "uptimesd", m.uptimesd, flags, t, k);
        put(o, "uptimem3", m.uptimem3, flags, t, k);
        put(o, "downtimemean", m.downtimemean, flags, t, k);
        put(o, "downtimesd", m.downtimesd, flags, t, k);
        put(o, "downtimem3", m.downtimem3, flags, t, k);
        put(o, "ratemax", m.ratemax, flags, t, k);
        put(o, "q", m.q, flags, t, k);
        ms.push_back(std::move(o));
    }
    p["machines"] = std::move(ms);
    json bs = json::array();
    for (const BufferEcho &b : r.buffers) {
        json o = json::object();
        o["buffer"] = b.buffer;
        put(o, "capacity", b.capacity, flags, "parameters.buffers", bs.size());
        bs.push_back(std::move(o));
    }
    p["buffers"] = std::move(bs);
    p["seed"] = r.seed;
    put(p, "runlength", r.runlength, flags, "parameters", 0);
    p["nrrun"] = r.nrrun;
    j["parameters"] = std::move(p);

    // Both arrays are in place before appendfigures takes references to them, and the parameters'
    // flags come first in the list.
    j["figures"] = json::array();
    j["nonfinite"] = std::move(flags);
    appendfigures(j, figurerows(r));

    json ds = json::array();
    // This reference points into j, so no key may be added to j while it is in use; the rows
    // gather in ds until then.
    json &dflags = j["nonfinite"];
    for (size_t b = 0; b < r.distributions.size(); b++) {
        const Distribution &d = r.distributions[b];
        // Bin k spans edges[k] to edges[k + 1], so edges needs one entry more than fractions. Rows
        // run on across buffers: with 10 bins each, bin 3 of buffer 2 is row 13.
        for (size_t k = 0; k < d.fractions.size(); k++) {
            json o = json::object();
            size_t row = ds.size();
            o["buffer"] = b + 1;
            o["bin"] = k;
            put(o, "lower", d.edges[k], dflags, "distributions", row);
            put(o, "upper", d.edges[k + 1], dflags, "distributions", row);
            put(o, "fraction", d.fractions[k], dflags, "distributions", row);
            ds.push_back(std::move(o));
        }
    }
    // The flags last, after every table they point into.
    json all = std::move(j["nonfinite"]);
    // Keys keep their insertion order, and assigning to an existing one would leave it in its old
    // place, hence the erase and the new insertion.
    j.erase("nonfinite");
    j["distributions"] = std::move(ds);
    j["nonfinite"] = std::move(all);
    return j;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double.
std::string shortest(double x) {
    if (!std::isfinite(x))
        return nonfinitename(x);
    // Plain decimals for the usual magnitudes (500000 rather than 5e+05), exponents beyond.
    double a = std::fabs(x);
    // Zero needs its own test because it lies below the lower limit. Outside the range, to_chars
    // picks the shorter notation, so 1e16 becomes "1e+16".
    bool fixed = a == 0 || (a >= 1e-5 && a < 1e16);
    char buf[400];
    auto [p, ec] = fixed ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, ec == std::errc() ? p : buf);
}

// The figure name is written unquoted, so it must hold no comma, quote or line break.
std::string csvrow(const FigureRow &row) {
    return row.figure + "," + std::to_string(row.index) + "," + shortest(row.mean) + "," +
           field(row.stdev) + "," + field(row.ci95) + "\n";
}

std::string tocsv(const Report &r) {
    std::string out = "figure,index,mean,stdev,ci95\n";
    for (const FigureRow &row : figurerows(r))
        out += csvrow(row);
    return out;
}

// On failure it returns false with the reason in err and leaves r unchanged. The global line is
// used for reading, so its earlier contents are not kept.
bool takeq(const std::string &text, Report &r, std::string &err) {
    std::string buf = text;
    std::FILE *in = fmemopen(buf.data(), buf.size(), "r");
    if (!in) {
        err = "cannot read the description";
        return false;
    }
    resetstate();
    char msg[INPUT_MSGLEN];
    bool ok = readinput(in, msg, sizeof msg);
    std::fclose(in);
    if (!ok) {
        err = std::string("not a line description: ") + msg;
        return false;
    }
    // The report echoes every parameter but q with %g: the description's, printed alike, must
    // read back as the report's.
    auto same = [](double described, double echoed) {
        // A described 0.123456789 prints as 0.123457 and so matches an echoed 0.123457. NaN needs
        // its own test since it never equals itself.
        char printed[64];
        std::snprintf(printed, sizeof printed, "%g", described);
        double back = std::strtod(printed, nullptr);
        return back == echoed || (std::isnan(back) && std::isnan(echoed));
    };
    // Always returns false, so a check can set the message and leave in one statement.
    auto differ = [&err](const std::string &what, double described, double echoed) {
        char d[64], e[64];
        std::snprintf(d, sizeof d, "%g", described);
        std::snprintf(e, sizeof e, "%g", echoed);
        err = "the description does not go with the report: " + what + " is " + d + " in it, " + e +
              " in the report";
        return false;
    };
    // Length comes first because the loops below index both the line and the report up to
    // r.length.
    if (line.N != r.length)
        return differ("length", line.N, r.length);
    for (int i = 0; i <= r.length; i++) {
        const MachineEcho &m = r.machines[static_cast<size_t>(i)];
        const std::pair<const char *, std::pair<double, double>> fields[] = {
            {"uptimemean", {line.upmean[i], m.uptimemean}},
            {"uptimesd", {line.upsd[i], m.uptimesd}},
            {"uptimem3", {line.upm3[i], m.uptimem3}},
            {"downtimemean", {line.downmean[i], m.downtimemean}},
            {"downtimesd", {line.downsd[i], m.downtimesd}},
            {"downtimem3", {line.downm3[i], m.downtimem3}},
            {"ratemax", {line.vmax[i], m.ratemax}},
        };
        for (const auto &[name, v] : fields)
            if (!same(v.first, v.second))
                return differ("machine " + std::to_string(i) + " " + name, v.first, v.second);
    }
    for (int b = 1; b <= r.length; b++)
        if (!same(line.K[b], r.buffers[static_cast<size_t>(b - 1)].capacity))
            return differ("buffer " + std::to_string(b) + " capacity", line.K[b],
                          r.buffers[static_cast<size_t>(b - 1)].capacity);
    if (static_cast<long>(line.seed) != r.seed)
        return differ("seed", static_cast<double>(line.seed), static_cast<double>(r.seed));
    if (!same(line.runlength, r.runlength))
        return differ("runlength", line.runlength, r.runlength);
    if (line.nrrun != r.nrrun)
        return differ("nrrun", line.nrrun, r.nrrun);
    // Reached only after every check has passed, so r never ends up with some machines' q replaced
    // and others not.
    for (int i = 0; i <= r.length; i++)
        r.machines[static_cast<size_t>(i)].q = line.q[i];
    return true;
}

} // namespace report
