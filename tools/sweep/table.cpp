/*
 * Turns the text a run leaves behind into an outcome, and a list of outcomes into a CSV table.
 * Judging comes first: the report is parsed and weighed against how the process ended, and a state
 * split is then checked against that report. For output, one function lays out named empty cells
 * for the longest line, and the filling functions put figures into them by computed position, so
 * these must agree on the order. The header, run rows and seeds rows are all built from that same
 * layout. Lookup of a single figure takes the same path, so its names match the table's columns.
 */
#include "table.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>

#include "columns.h"
#include "exact.h"
#include "export.h"
#include "tquantile.h"

namespace sweep {

namespace {

// Leading blank lines and indentation are skipped, but blanks at the end of the line are kept.
// Text of nothing but white space gives an empty string, which callers take as "nothing was said".
std::string firstline(const std::string &s) {
    size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    size_t end = s.find_first_of("\r\n", start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The length of the UTF-8 sequence of a printable character at s[i], or 0 for a control
// character, a stray byte or a sequence that is cut, overlong or out of range.
size_t utf8char(const std::string &s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f)
        return 1;
    // The lead byte alone fixes the length. 0xc0 and 0xc1 could only start overlong forms and
    // bytes above 0xf4 only values past U+10FFFF, so they count as stray, as do continuation
    // bytes.
    size_t n = c >= 0xc2 && c <= 0xdf   ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
            return 0;
    // One-byte characters have returned by now, so s[i + 1] exists. The second byte is where
    // three- and four-byte overlong forms, surrogates (0xed with 0xa0 or more) and values past
    // U+10FFFF show themselves.
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) ||
        (c == 0xf4 && d >= 0x90))
        return 0;
    return n;
}

// The significant digits of a mean over replications: more than the 6 of the report's figures
// it pools (the mean of n of them has up to 6 + log10(n)), fewer than the 17 at which the
// rounding of their binary sum shows (1.0605920000000002).
constexpr int POOLEDDIGITS = 15;

std::string number(double x) {
    // Handled apart from to_chars so that the sign of a NaN cannot reach the table.
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // and does not depend on the locale.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, ec == std::errc() ? end : buf);
}

// The figures of a report in column order, each with its 95% half-width (empty with one run).
// A figure without stdev (meanflowtime) is marked single.
struct Cell {
    std::string name;
    bool single = false;
    std::optional<report::Figure> fig; // empty: the line has no such buffer or machine
};

// The order here is a contract: fill() and fillsplit() find cells by arithmetic, not by name. With
// maxlength 1, throughput is cell 0, the buffer's two cells are 1 and 2, meanflowtime is 3, the
// two machines take 4 to 7, and split cells start at 8. Move or add a cell and the offsets in both
// must change too.
std::vector<Cell> layout(int maxlength, bool states) {
    std::vector<Cell> cells;
    cells.push_back({"throughput", false, {}});
    for (int j = 1; j <= maxlength; j++) {
        cells.push_back({indexedname("meancontent", j), false, {}});
        cells.push_back({indexedname("stdvcontent", j), false, {}});
    }
    cells.push_back({"meanflowtime", true, {}});
    for (int i = 0; i <= maxlength; i++) {
        cells.push_back({indexedname("fractionmaxrate", i), false, {}});
        cells.push_back({indexedname("meandurationmaxrate", i), false, {}});
    }
    // Machine shares start at p = 1, so share 0 gets no column, while buffer shares start at 0.
    // fillsplit() repeats these bounds.
    if (states) {
        for (int i = 0; i <= maxlength; i++)
            for (int p = 1; p < report::SPLIT_MACHINE; p++)
                cells.push_back(
                    {indexedname(std::string("fraction") + report::splitmachine[p], i), false, {}});
        for (int j = 1; j <= maxlength; j++)
            for (int p = 0; p < report::SPLIT_BUFFER; p++)
                cells.push_back(
                    {indexedname(std::string("fraction") + report::splitbuffer[p], j), false, {}});
    }
    return cells;
}

// The split's cells, after the report's: the machines of the longest line first, then its
// buffers.
void fillsplit(std::vector<Cell> &cells, const report::Split &sp, int maxlength) {
    // That is throughput and meanflowtime (2), two cells for each buffer and two for each of the
    // maxlength + 1 machines. For maxlength 3 it is 2 + 12 + 2 = 16.
    size_t c = 2 + 4 * static_cast<size_t>(maxlength) + 2; // after the report's figures
    for (size_t i = 0; i < sp.machines.size(); i++)
        for (int p = 1; p < report::SPLIT_MACHINE; p++)
            cells[c + i * (report::SPLIT_MACHINE - 1) + (p - 1)].fig = sp.machines[i][p];
    // Steps over the machine cells of the longest line, not of this one, so a shorter line's
    // buffers still land under their own columns.
    c += static_cast<size_t>(maxlength + 1) * (report::SPLIT_MACHINE - 1);
    for (size_t j = 0; j < sp.buffers.size(); j++)
        for (int p = 0; p < report::SPLIT_BUFFER; p++)
            cells[c + j * report::SPLIT_BUFFER + p].fig = sp.buffers[j][p];
}

std::string bottleneckcell(const report::Split &sp) {
    return sp.bottleneck ? std::to_string(*sp.bottleneck) : "none";
}

// Needs cells fresh from layout() with the same maxlength, and r.length no greater than it. Cells
// of buffers and machines the line lacks are left untouched, hence empty.
void fill(std::vector<Cell> &cells, const report::Report &r, int maxlength) {
    size_t c = 0;
    cells[c++].fig = r.throughput;
    for (int j = 1; j <= r.length; j++) {
        cells[c++].fig = r.meancontent[j - 1];
        cells[c++].fig = r.stdvcontent[j - 1];
    }
    // For a line of length 1 in a table of maxlength 3, the loop stops at c = 3 and this jumps to
    // 7, the cell of meanflowtime.
    c = 1 + 2 * static_cast<size_t>(maxlength); // after the buffers of the longest line
    cells[c++].fig = report::Figure{r.meanflowtime, 0};
    for (int i = 0; i <= r.length; i++) {
        cells[c++].fig = r.fractionmaxrate[i];
        cells[c++].fig = r.meandurationmaxrate[i];
    }
}

// t(0.975, df), remembered: each row needs it for every figure, and it is slow to compute.
double t975(int df) {
    static std::map<int, double> known;
    auto it = known.find(df);
    if (it == known.end())
        it = known.emplace(df, report::tquantile(0.975, df)).first;
    return it->second;
}

// The 95% half-width of a run row's figure, computed as report::ci95() does.
std::optional<double> runci95(const report::Figure &f, int nrrun) {
    // One run has no spread to judge by, and zero degrees of freedom would also mean dividing by
    // zero below.
    if (nrrun <= 1)
        return std::nullopt;
    // The divisor is sqrt(nrrun - 1), unlike the sqrt(n) of a seeds row; the two agree when stdev
    // was itself taken with divisor nrrun. With 10 runs the result is t(0.975, 9) * stdev / 3.
    return t975(nrrun - 1) * f.stdev / std::sqrt(static_cast<double>(nrrun - 1));
}

// Append a comma and the field.
void addfield(std::string &s, const std::string &field) {
    s += ',';
    s += field;
}

// The stream is buffered, so success means only that it took the text; an error may still appear
// when it is flushed or closed.
bool put(std::FILE *out, const std::string &s) { return std::fputs(s.c_str(), out) >= 0; }

// The exact columns of a row: every figure, then the message; for lines longer than two
// machines the approximation's figures (throughput, maxlength contents, residual, flagged) and
// its message.
std::string exactfields(const ExactCells &e, int maxlength) {
    // Writes the same number of fields whether or not there are figures, in the order writetable()
    // uses for the header. Missing values become empty fields, so later columns do not shift.
    std::string s;
    for (size_t k = 0; k < exactcolumns().size(); k++)
        addfield(s, e.ok && k < e.values.size() ? number(e.values[k]) : "");
    addfield(s, csvfield(e.message));
    if (maxlength > 1) {
        // approx must be empty or hold at least three values: throughput, then n contents, then
        // residual and flagged. With 5 values n is 2, so the contents are at 1 and 2 and the last
        // two at n + 1 = 3 and n + 2 = 4.
        const size_t n = e.approx.size() < 3 ? 0 : e.approx.size() - 3; // the point's buffers
        addfield(s, e.approx.empty() ? "" : number(e.approx[0]));
        for (size_t j = 1; j <= size_t(maxlength); j++)
            addfield(s, j <= n ? number(e.approx[j]) : "");
        for (size_t k = 1; k <= 2; k++)
            addfield(s, e.approx.empty() ? "" : number(e.approx[n + k]));
        addfield(s, csvfield(e.approxmessage));
    }
    return s;
}

} // namespace

const std::vector<std::string> &exactcolumns() {
    // Built once, on the first call; the reference returned stays valid for the rest of the
    // program.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const ExactFigure &x : EXACT_FIGURES)
            v.push_back(std::string(EXACTPREFIX) + exactname(x));
        return v;
    }();
    return names;
}

std::string signame(int sig) {
    // Gives the name without "SIG", or null for a number it does not know.
    const char *name = sigabbrev_np(sig);
    return name ? "SIG" + std::string(name) : "signal " + std::to_string(sig);
}

Outcome judge(const Exit &ex, const std::string &out, const std::string &err) {
    Outcome o;
    report::ParseError perr;
    // Empty output is never parsed, so perr then keeps its initial state and the message below is
    // chosen by out.empty() instead.
    bool parsed = !out.empty() && report::parsereport(out, o.rep, perr);
    // Both tests must pass: a whole report from a process that failed is still a failure, whereas
    // an unknown end leaves the report to decide.
    bool exitok = !ex.known || (!ex.signaled && ex.code == 0);
    if (parsed && exitok) {
        o.ok = true;
        o.rep.distributions.clear();
        return o;
    }
    // The message has two parts, how the process ended and what it said; either may be empty, and
    // the colon goes in only between two that are not.
    std::string why;
    if (ex.known && ex.signaled) {
        const char *name = sigabbrev_np(ex.code);
        why = "killed by signal " + std::to_string(ex.code) +
              (name ? " (SIG" + std::string(name) + ")" : "");
    } else if (ex.known && ex.code != 0) {
        why = "exit status " + std::to_string(ex.code);
    }
    std::string detail;
    std::string first = firstline(out);
    if (!parsed && !first.empty() && perr.line == 1 && first.rfind("length", 0) != 0)
        detail = first; // a consistency message in place of the report
    else if (!parsed && !out.empty())
        detail = "unreadable report: " + report::formaterror(perr);
    else if (!firstline(err).empty())
        detail = firstline(err);
    else if (out.empty())
        detail = "no report";
    // For example "exit status 2: cannot open x". The text comes from another program, so it is
    // made fit for the table here.
    o.message = plaintext(why + (!why.empty() && !detail.empty() ? ": " : "") + detail);
    return o;
}

void judgesplit(Outcome &o, bool written, const std::string &text) {
    std::string err;
    // A point that has already failed keeps its first message. The order of the && matters: the
    // split is compared with the report only once it has been parsed, and err stays empty when
    // nothing was written, which selects the message below.
    if (!o.ok || (written && report::parsesplit(text, o.split, err) &&
                  report::splitmatches(o.split, o.rep, err)))
        return;
    o.ok = false;
    o.message = "state split: " + (err.empty() ? "no file from fluidline --states" : err);
}

std::string plaintext(const std::string &s) {
    constexpr size_t MAXMESSAGE = 300; // bytes of a message kept in the table
    std::string t;
    size_t odd = 0;
    bool cut = false;
    for (size_t i = 0; i < s.size();) {
        // Text is taken a whole character or a whole \xNN at a time, so the cut never falls inside
        // one.
        size_t n = utf8char(s, i);
        char buf[8];
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            // Counted even after the cut, since the loop runs to the end of s: the count covers
            // the whole message, not just the part kept.
            odd++;
        }
        std::string piece = n > 0 ? s.substr(i, n) : std::string(buf);
        i += n > 0 ? n : 1;
        // Once one piece does not fit, later ones are dropped even if they are shorter, so what is
        // kept is an unbroken beginning. The two notes added below come on top of the 300 bytes.
        if (cut || t.size() + piece.size() > MAXMESSAGE)
            cut = true;
        else
            t += piece;
    }
    if (cut)
        t += " ...";
    if (odd > 0)
        t += " [" + std::to_string(odd) + " bytes not text, written as \\xNN]";
    return t;
}

std::vector<std::string> figurenames(int maxlength, bool states) {
    std::vector<std::string> names;
    for (const Cell &c : layout(maxlength, states))
        names.push_back(c.name);
    return names;
}

std::optional<report::Figure> figureof(const Outcome &o, const std::string &name, int maxlength,
                                       bool states) {
    if (!o.ok)
        return std::nullopt;
    // Fills a whole row to read one cell, which keeps the offsets in one place. An unknown name
    // gives the same empty result as a missing buffer, and so does a split's name when states is
    // false.
    std::vector<Cell> cells = layout(maxlength, states);
    fill(cells, o.rep, maxlength);
    if (states)
        fillsplit(cells, o.split, maxlength);
    for (const Cell &c : cells)
        if (c.name == name)
            return c.fig;
    return std::nullopt;
}

std::optional<double> figuremean(const Outcome &o, const std::string &name, int maxlength,
                                 bool states) {
    std::optional<report::Figure> f = figureof(o, name, maxlength, states);
    return f ? std::optional<double>(f->mean) : std::nullopt;
}

bool writetable(std::FILE *out, const std::vector<std::string> &paths, const std::vector<Row> &rows,
                int maxlength, int seedcolumn, bool exact, bool states) {
    // An empty row that is copied for each run and each replication; it must itself stay unfilled.
    std::vector<Cell> cells = layout(maxlength, states);
    std::string head = std::string(COL_KIND) + "," + COL_POINT;
    for (const std::string &p : paths)
        addfield(head, csvfield(p));
    addfield(head, COL_STATUS);
    addfield(head, COL_NSEEDS);
    for (const Cell &c : cells)
        if (c.single) {
            addfield(head, c.name);
        } else {
            // Each of these figures takes three columns, which the ",,," of an empty figure and
            // the one-replication case below must match.
            for (int stat = 0; stat < STATISTICS; stat++)
                addfield(head, statcolumn(c.name, stat));
        }
    if (states)
        addfield(head, COL_BOTTLENECK);
    // Must mirror exactfields() field for field, including the maxlength > 1 condition.
    if (exact) {
        for (const std::string &name : exactcolumns())
            addfield(head, name);
        addfield(head, COL_EXACTMESSAGE);
        if (maxlength > 1) {
            addfield(head, std::string(APPROXPREFIX) + "throughput");
            for (int j = 1; j <= maxlength; j++)
                addfield(head, APPROXPREFIX + indexedname("meancontent", j));
            addfield(head, std::string(APPROXPREFIX) + "residual");
            addfield(head, std::string(APPROXPREFIX) + "flagged");
            addfield(head, COL_APPROXMESSAGE);
        }
    }
    addfield(head, COL_MESSAGE);
    bool ok = put(out, head + "\n");

    // Formats the figures of both kinds of row. The half-width comes from ci, which is given the
    // cell's index and its figure: run rows work it out from the figure, seeds rows look it up by
    // index.
    auto figurecells = [&](const std::vector<Cell> &filled, auto ci) {
        std::string s;
        for (size_t k = 0; k < filled.size(); k++) {
            const Cell &c = filled[k];
            if (c.single) {
                addfield(s, c.fig ? number(c.fig->mean) : "");
                continue;
            }
            if (!c.fig) {
                s += ",,,";
                continue;
            }
            std::optional<double> half = ci(k, *c.fig);
            addfield(s, number(c.fig->mean));
            addfield(s, number(c.fig->stdev));
            addfield(s, half ? number(report::rounded(*half, report::CI95DIGITS)) : "");
        }
        return s;
    };

    for (const Row &r : rows) {
        std::string s = KIND_RUN;
        addfield(s, std::to_string(r.point));
        for (const std::string &v : r.values)
            addfield(s, csvfield(v));
        addfield(s, r.outcome.ok ? STATUS_OK : STATUS_FAILED);
        addfield(s, "1");
        std::vector<Cell> filled = cells;
        if (r.outcome.ok) {
            fill(filled, r.outcome.rep, maxlength);
            if (states)
                fillsplit(filled, r.outcome.split, maxlength);
        }
        // For a failed point this number is not used: no cell is filled, so the callback is not
        // called.
        int nrrun = r.outcome.rep.nrrun;
        s +=
            figurecells(filled, [&](size_t, const report::Figure &f) { return runci95(f, nrrun); });
        if (states)
            addfield(s, r.outcome.ok ? bottleneckcell(r.outcome.split) : "");
        if (exact)
            s += exactfields(r.exact, maxlength);
        // put() stands before && so that the row is attempted even after an earlier error, while
        // ok stays false once it has been false.
        ok = put(out, s + "," + csvfield(r.outcome.message) + "\n") && ok;
    }
    if (seedcolumn < 0)
        return ok;

    // Groups of points equal in everything but the seed, in order of first appearance.
    std::vector<std::vector<const Row *>> groups;
    std::map<std::vector<std::string>, size_t> index;
    for (const Row &r : rows) {
        // Rows are grouped by the text of their values, so 5 and 5.0 would be different points.
        // Clearing the seed makes replications equal.
        std::vector<std::string> key = r.values;
        key[seedcolumn].clear();
        // groups.size() is the index the next new group will get. With capacity,seed rows 5,1 then
        // 5,2 then 20,1, the keys map to groups 0, 0 and 1.
        auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh)
            groups.emplace_back();
        // Points into rows, which must not change while the groups are in use.
        groups[it->second].push_back(&r);
    }
    for (const std::vector<const Row *> &g : groups) {
        std::vector<std::string> values = g.front()->values;
        values[seedcolumn].clear();
        std::vector<std::vector<double>> samples(cells.size());
        long failed = 0, n = 0;
        std::string bottleneck; // the one every replication names, else "none"
        for (const Row *r : g) {
            if (!r->outcome.ok) {
                failed++;
                continue;
            }
            n++;
            std::vector<Cell> filled = cells;
            fill(filled, r->outcome.rep, maxlength);
            if (states) {
                fillsplit(filled, r->outcome.split, maxlength);
                std::string b = bottleneckcell(r->outcome.split);
                // Compared with n, not the position in the group, because failed replications are
                // skipped. Once it is "none" it stays so: 1, 2, 2 gives 1, then none, then none.
                // If all replications fail it remains empty.
                bottleneck = n == 1 || b == bottleneck ? b : "none";
            }
            for (size_t k = 0; k < cells.size(); k++)
                if (filled[k].fig)
                    samples[k].push_back(filled[k].fig->mean);
        }
        std::vector<Cell> combined = cells;
        std::vector<std::optional<double>> half(cells.size());
        for (size_t k = 0; k < cells.size(); k++) {
            const std::vector<double> &x = samples[k];
            // No replication gave this figure, so its cell stays empty.
            if (x.empty())
                continue;
            double s1 = 0;
            for (double v : x)
                s1 += v;
            double mean = s1 / static_cast<double>(x.size());
            double sd = NAN;
            if (x.size() > 1) {
                double ss = 0;
                for (double v : x)
                    ss += (v - mean) * (v - mean);
                // Means of 1.0, 1.1 and 1.2 give ss = 0.02 and sd = sqrt(0.02 / 2) = 0.1. The
                // half-width is then t(0.975, 2) * 0.1 / sqrt(3), about 0.25, taken from sd before
                // it is rounded.
                sd = std::sqrt(ss / static_cast<double>(x.size() - 1));
                half[k] = t975(static_cast<int>(x.size() - 1)) * sd /
                          std::sqrt(static_cast<double>(x.size()));
            }
            // The pooled mean to POOLEDDIGITS, without the noise of the binary sum; the
            // spread to the digits of the figures it comes from.
            combined[k].fig = report::Figure{report::rounded(mean, POOLEDDIGITS),
                                             report::rounded(sd, report::CI95DIGITS)};
        }
        std::string s = KIND_SEEDS;
        addfield(s, ""); // no point
        for (const std::string &v : values)
            addfield(s, csvfield(v));
        // One failed replication marks the row failed, yet its figures still combine those that
        // succeeded, and nseeds counts only these.
        addfield(s, failed ? STATUS_FAILED : STATUS_OK);
        addfield(s, std::to_string(n));
        std::string cellstext =
            figurecells(combined, [&](size_t k, const report::Figure &) { return half[k]; });
        // With one replication there is no spread across seeds: leave stdev empty, not nan.
        if (n < 2) {
            // Rebuilt with the same number of fields: the mean alone and two empty ones, or just
            // the value for a single-column figure. With no successes every field is empty.
            cellstext.clear();
            for (const Cell &c : combined) {
                if (c.single)
                    addfield(cellstext, c.fig ? number(c.fig->mean) : "");
                else
                    for (const std::string &f :
                         {c.fig ? number(c.fig->mean) : "", std::string(), std::string()})
                        addfield(cellstext, f);
            }
        }
        s += cellstext;
        if (states)
            addfield(s, bottleneck);
        if (exact)
            s += exactfields(g.front()->exact, maxlength);
        std::string msg = failed ? std::to_string(failed) + " of " + std::to_string(g.size()) +
                                       " replications failed"
                                 : "";
        ok = put(out, s + "," + csvfield(msg) + "\n") && ok;
    }
    return ok;
}

} // namespace sweep
