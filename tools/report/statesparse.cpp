/*
 * Reads the JSON of fluidline --states into a Split, checks it against a parsed report and turns
 * it into extra rows and members for the JSON and CSV output. The small helpers fetch members and
 * throw SplitError, which parsesplit turns into its false return and message. splitmatches relies
 * on the vector sizes parsesplit has enforced, so a Split has to come through there first.
 * addsplit and splitcsv both start from the list splitrows builds, so a change of figures or order
 * belongs there.
 */
#include "statesparse.h"

#include <cmath>
#include <cstdio>

#include "export.h"
#include "tquantile.h"

namespace report {

// The order fixes the state index of Split::machines[m]: parsesplit fills the entries by walking
// this array, splitmatches reads entry 0 as the max-rate fraction and splitrows skips it. Each
// name is also a JSON key, so renaming one changes what is accepted.
const char *const splitmachine[SPLIT_MACHINE] = {"maxrate", "slowedbyempty", "slowedbyfull",
                                                 "starved", "blocked",       "down"};
const char *const splitbuffer[SPLIT_BUFFER] = {"empty", "partial", "full"};

namespace {

using json = nlohmann::json;

struct SplitError {
    std::string what;
};

// Returns a reference into obj, so the parsed document must outlive its use. The membership test
// has to come first, since the const operator[] must not be given an absent key. where only names
// the parent in the message, as in: machines[2] has no "down".
const json &need(const json &obj, const std::string &key, const std::string &where) {
    if (!obj.is_object() || !obj.contains(key))
        throw SplitError{where + " has no \"" + key + "\""};
    return obj[key];
}

// figureof lets only numbers and null get here, so in practice this maps null to NaN.
double value(const json &v) { return v.is_number() ? v.get<double>() : NAN; }

// Both members must be present, but either may be null. ci95 is not looked at.
Figure figureof(const json &obj, const std::string &key, const std::string &where) {
    const json &f = need(obj, key, where);
    std::string w = where + "." + key;
    const json &m = need(f, "mean", w), &s = need(f, "stdev", w);
    if (!(m.is_number() || m.is_null()) || !(s.is_number() || s.is_null()))
        throw SplitError{w + " is not a figure {\"mean\", \"stdev\", \"ci95\"}"};
    return {value(m), value(s)};
}

const json &list(const json &obj, const std::string &key) {
    const json &a = need(obj, key, "the states file");
    // An object has a size() too, so without this test the callers' loops would index the wrong
    // kind of value by number.
    if (!a.is_array())
        throw SplitError{"\"" + key + "\" of the states file is not a list"};
    return a;
}

} // namespace

// On failure s may be left partly filled; only a true return makes it usable.
bool parsesplit(const std::string &text, Split &s, std::string &err) {
    s = Split{};
    // The false turns off parse exceptions: malformed text gives a discarded value, which the next
    // test catches. This call stands outside the try below.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("format") ||
        j["format"] != "fluidline-states") {
        err = "not the JSON of fluidline --states (no \"format\": \"fluidline-states\")";
        return false;
    }
    try {
        const json &nr = need(j, "nrrun", "the states file");
        if (!nr.is_number_integer() || nr.get<long>() < 1)
            throw SplitError{"nrrun of the states file is not an integer >= 1"};
        s.nrrun = nr.get<int>();
        const json &ms = list(j, "machines");
        // States and output are pushed in the same pass, so machines[m] and output[m] belong to
        // the same machine.
        for (size_t m = 0; m < ms.size(); m++) {
            std::string where = "machines[" + std::to_string(m) + "]";
            std::vector<Figure> fs;
            for (const char *p : splitmachine)
                fs.push_back(figureof(ms[m], p, where));
            s.machines.push_back(std::move(fs));
            s.output.push_back(figureof(ms[m], "output", where));
        }
        const json &bs = list(j, "buffers");
        for (size_t b = 0; b < bs.size(); b++) {
            std::string where = "buffers[" + std::to_string(b) + "]";
            std::vector<Figure> fs;
            for (const char *p : splitbuffer)
                fs.push_back(figureof(bs[b], p, where));
            s.buffers.push_back(std::move(fs));
        }
        const json &bn = need(j, "bottleneck", "the states file");
        const json &k = need(bn, "machine", "bottleneck");
        // The key must exist, but null is a valid answer: it leaves the optional empty, meaning no
        // single machine.
        if (k.is_number_integer())
            s.bottleneck = k.get<int>();
        else if (!k.is_null())
            throw SplitError{"bottleneck.machine is neither a machine nor null"};
        const json &v = need(bn, "verdict", "bottleneck");
        if (!v.is_string())
            throw SplitError{"bottleneck.verdict is not text"};
        s.verdict = v.get<std::string>();
        const json &as = list(bn, "arrows");
        for (size_t a = 0; a < as.size(); a++) {
            std::string where = "bottleneck.arrows[" + std::to_string(a) + "]";
            SplitArrow arrow;
            const json &b = need(as[a], "buffer", where), &p = need(as[a], "points", where);
            if (!b.is_number_integer() || !p.is_string())
                throw SplitError{where + " has no buffer number or direction"};
            arrow.buffer = b.get<int>();
            arrow.points = p.get<std::string>();
            arrow.blockage = figureof(as[a], "blockage", where);
            arrow.starvation = figureof(as[a], "starvation", where);
            arrow.difference = figureof(as[a], "difference", where);
            s.arrows.push_back(std::move(arrow));
        }
        // With 3 machines there must be 2 buffers and 2 arrows. Later loops index machines from
        // the buffer count and depend on this.
        if (s.machines.size() != s.buffers.size() + 1 || s.arrows.size() != s.buffers.size())
            throw SplitError{"the states file needs N+1 machines, N buffers and N arrows"};
        // Machines are numbered from 0, so with 3 of them the valid values are 0, 1 and 2.
        if (s.bottleneck &&
            (*s.bottleneck < 0 || *s.bottleneck >= static_cast<int>(s.machines.size())))
            throw SplitError{"bottleneck.machine is not a machine of the line"};
    } catch (const SplitError &e) {
        err = e.what;
        return false;
    } catch (const json::exception &e) {
        // Errors the JSON library throws itself, such as a failed conversion, also end as a false
        // return.
        err = e.what();
        return false;
    }
    return true;
}

bool splitmatches(const Split &s, const Report &r, std::string &err) {
    // Compared before the loop below, which runs to r.length and reads s.machines[m] for every m
    // up to it.
    if (static_cast<int>(s.buffers.size()) != r.length || s.nrrun != r.nrrun) {
        err = "the states file is of a line of " + std::to_string(s.buffers.size()) +
              " buffers and " + std::to_string(s.nrrun) + " runs, the report of " +
              std::to_string(r.length) + " and " + std::to_string(r.nrrun);
        return false;
    }
    for (int m = 0; m <= r.length; m++) {
        // The report prints the same figure to 6 significant digits.
        char printed[64];
        // The split's value has to go through the same rounding before it can be compared:
        // 0.12345678 becomes "0.123457", which reads back as the double the report's own text
        // gives.
        std::snprintf(printed, sizeof printed, "%g", s.machines[m][0].mean);
        double back = std::strtod(printed, nullptr), fm = r.fractionmaxrate[m].mean;
        // NaN is unequal to itself, so two undefined fractions need their own test to count as a
        // match.
        if (!(back == fm || (std::isnan(back) && std::isnan(fm)))) {
            err = "the states file does not go with the report: machine " + std::to_string(m) +
                  " is at max rate " + printed + " of the time in it, " + shortest(fm) +
                  " in the report";
            return false;
        }
    }
    return true;
}

// For 3 machines and 2 buffers this gives 15 state rows, 3 output rows, 6 buffer rows and 6 arrow
// rows, 30 in all.
std::vector<FigureRow> splitrows(const Split &s, int nrrun) {
    std::vector<FigureRow> rows;
    // Starts at 1 to leave out maxrate, which the report already supplies as its own row.
    for (int p = 1; p < SPLIT_MACHINE; p++)
        for (size_t m = 0; m < s.machines.size(); m++)
            rows.push_back(figurerow(std::string("fraction") + splitmachine[p], static_cast<int>(m),
                                     s.machines[m][p], nrrun));
    for (size_t m = 0; m < s.output.size(); m++)
        rows.push_back(figurerow("output", static_cast<int>(m), s.output[m], nrrun));
    for (int p = 0; p < SPLIT_BUFFER; p++)
        for (size_t b = 0; b < s.buffers.size(); b++)
            rows.push_back(figurerow(std::string("fraction") + splitbuffer[p],
                                     static_cast<int>(b + 1), s.buffers[b][p], nrrun));
    // The index is the buffer number stored in the arrow, not its position in the list.
    for (const SplitArrow &a : s.arrows)
        rows.push_back(figurerow("arrowblockage", a.buffer, a.blockage, nrrun));
    for (const SplitArrow &a : s.arrows)
        rows.push_back(figurerow("arrowstarvation", a.buffer, a.starvation, nrrun));
    for (const SplitArrow &a : s.arrows)
        rows.push_back(figurerow("arrowdifference", a.buffer, a.difference, nrrun));
    return rows;
}

// The arrows' blockage, starvation and difference go in as figure rows, so the arrow objects carry
// just buffer and direction.
void addsplit(nlohmann::ordered_json &j, const Split &s, int nrrun) {
    appendfigures(j, splitrows(s, nrrun));
    nlohmann::ordered_json bn = nlohmann::ordered_json::object();
    if (s.bottleneck)
        bn["machine"] = *s.bottleneck;
    else
        bn["machine"] = nullptr;
    bn["verdict"] = s.verdict;
    j["bottleneck"] = std::move(bn);
    nlohmann::ordered_json arrows = nlohmann::ordered_json::array();
    for (const SplitArrow &a : s.arrows) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["buffer"] = a.buffer;
        o["points"] = a.points;
        arrows.push_back(std::move(o));
    }
    j["arrows"] = std::move(arrows);
}

// The last row keeps five fields either way: "bottleneck,0,2,," for machine 2 and
// "bottleneck,0,,," for none.
std::string splitcsv(const Split &s, int nrrun) {
    std::string out;
    for (const FigureRow &row : splitrows(s, nrrun))
        out += csvrow(row);
    // The machine named in the mean's column: empty (NaN) for none.
    out +=
        "bottleneck,0," + (s.bottleneck ? std::to_string(*s.bottleneck) : std::string()) + ",,\n";
    return out;
}

} // namespace report
