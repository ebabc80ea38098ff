#include "reportparse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace report {

namespace {

// A report refused: thrown inside the reader, caught by parsereport.
struct Refusal {
    ParseError err;
};

[[noreturn]] void refuse(int line, std::string what) { throw Refusal{{line, std::move(what)}}; }

// Quote a piece of input for a message: unprintable bytes escaped, long texts shortened.
std::string quote(std::string_view s) {
    constexpr size_t MAXSHOWN = 60;
    std::string out = "\"";
    size_t shown = 0;
    for (unsigned char c : s) {
        if (shown == MAXSHOWN) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
        shown++;
    }
    return out + "\"";
}

bool isblank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isblank(s[i]))
            i++;
        size_t j = i;
        while (j < s.size() && !isblank(s[j]))
            j++;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool parselong(std::string_view s, long &v) {
    bool plus = !s.empty() && s[0] == '+';
    if (plus)
        s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-'))
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Whether the line is one of fluidline's consistency-failure messages: the engine's checks of
// event order, machine states against buffer states, and buffer levels, all of which end in
// "impossible", "not possible" or "infeasible".
bool consistencyfailure(std::string_view s) {
    while (!s.empty() && isblank(s.back()))
        s.remove_suffix(1);
    for (std::string_view end : {"impossible", "not possible", "infeasible"})
        if (s.size() >= end.size() && s.substr(s.size() - end.size()) == end)
            return true;
    return false;
}

// The report's lines, read one after the other against the forms they must have.
class Reader {
  public:
    explicit Reader(std::string_view text) {
        size_t i = 0;
        while (i < text.size()) {
            size_t nl = text.find('\n', i);
            if (nl == std::string_view::npos) {
                lines.push_back(text.substr(i));
                unterminated = true;
                break;
            }
            std::string_view l = text.substr(i, nl - i);
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            lines.push_back(l);
            i = nl + 1;
        }
    }

    int lineno() const { return static_cast<int>(next); } // 1-based number of the last line read

    // Read the next line, which must have the form of pattern: blank-separated words, each a
    // literal, or "%d" (an int), "%ld" (a long) or "%g" (a number), optionally followed by a
    // literal suffix such as ",". The amount of blank space between words does not matter.
    // The numbers read are appended to nums, the integers to ints.
    void expect(const std::string &pattern, std::vector<double> *nums, std::vector<long> *ints) {
        std::string shown = render(pattern);
        if (next == lines.size()) {
            refuse(static_cast<int>(next) + 1,
                   "the report ends here, before " + shown + ": it is truncated");
        }
        std::string_view line = lines[next++];
        int no = static_cast<int>(next);
        bool last = unterminated && next == lines.size();
        auto mismatch = [&]() {
            if (consistencyfailure(line))
                refuse(no, "fluidline stopped with a consistency failure instead of writing a "
                           "report: " +
                               quote(line));
            if (last)
                refuse(no, "the report breaks off in this line: expected " + shown + ", found " +
                               quote(line) + ": it is truncated");
            if (line.empty())
                refuse(no, "expected " + shown + ", found an empty line");
            refuse(no, "expected " + shown + ", found " + quote(line));
        };

        std::vector<std::string_view> want = tokens(pattern);
        std::vector<std::string_view> got = tokens(line);
        if (want.size() != got.size())
            mismatch();
        // Literals first, so that a line of another kind is reported as such.
        for (size_t k = 0; k < want.size(); k++) {
            std::string_view w = want[k], g = got[k];
            if (w[0] != '%') {
                if (w != g)
                    mismatch();
                continue;
            }
            std::string_view suffix = w.substr(w[1] == 'l' ? 3 : 2);
            if (g.size() < suffix.size() || g.substr(g.size() - suffix.size()) != suffix)
                mismatch();
        }
        for (size_t k = 0; k < want.size(); k++) {
            std::string_view w = want[k], g = got[k];
            if (w[0] != '%')
                continue;
            bool isreal = w[1] == 'g';
            std::string_view suffix = w.substr(w[1] == 'l' ? 3 : 2);
            g.remove_suffix(suffix.size());
            if (isreal) {
                double x;
                if (!parsenumber(g, x)) {
                    if (last)
                        mismatch();
                    refuse(no, "garbled number " + quote(g) + " in " + shown);
                }
                nums->push_back(x);
            } else {
                long v;
                bool isint = w[1] == 'd';
                if (!parselong(g, v) || (isint && (v < INT32_MIN || v > INT32_MAX))) {
                    if (last)
                        mismatch();
                    refuse(no, "garbled integer " + quote(g) + " in " + shown);
                }
                ints->push_back(v);
            }
        }
        if (last)
            refuse(no, "the last line has no line end: the report is truncated");
    }

    // After the last distribution: only empty lines may follow.
    void expectend() {
        while (next < lines.size()) {
            std::string_view line = lines[next++];
            if (!tokens(line).empty()) {
                int no = static_cast<int>(next);
                if (consistencyfailure(line))
                    refuse(no, "a consistency-failure message follows the report: " + quote(line));
                refuse(no, "unexpected text after the last content distribution: " + quote(line));
            }
        }
    }

  private:
    // The pattern as a message shows it: numbers as placeholders, single blanks.
    static std::string render(const std::string &pattern) {
        std::string out;
        for (std::string_view w : tokens(pattern)) {
            if (!out.empty())
                out += ' ';
            if (w[0] == '%') {
                bool isreal = w[1] == 'g';
                out += isreal ? "<number>" : "<integer>";
                out += w.substr(w[1] == 'l' ? 3 : 2);
            } else {
                out += w;
            }
        }
        return out.empty() ? "an empty line" : "\"" + out + "\"";
    }

    std::vector<std::string_view> lines;
    bool unterminated = false; // the last line has no line end
    size_t next = 0;           // index of the next line to read
};

std::string num(int i) { return std::to_string(i); }

// Read one "label ... %g stdev %g" summary line into a figure.
Figure figure(Reader &rd, const std::string &pattern) {
    std::vector<double> v;
    rd.expect(pattern, &v, nullptr);
    return {v[0], v[1]};
}

double real(Reader &rd, const std::string &pattern) {
    std::vector<double> v;
    rd.expect(pattern, &v, nullptr);
    return v[0];
}

std::string fmtg(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

void readdistribution(Reader &rd, int j, double capacity, Distribution &d) {
    rd.expect("buffer " + num(j) + " content distribution", nullptr, nullptr);
    int header = rd.lineno();
    d.edges.clear();
    d.fractions.clear();
    for (int k = 0; k < HISTO_BINS; k++) {
        std::vector<double> v;
        rd.expect("%g, %g", &v, nullptr);
        double edge = v[0], frac = v[1];
        int no = rd.lineno();
        // Each lower edge is k*K/100, both it and K printed with six significant digits.
        double want = k * capacity / 100;
        if (std::isfinite(capacity) && std::isfinite(edge) &&
            std::fabs(edge - want) > 2e-5 * std::fabs(capacity))
            refuse(no, "bin " + num(k) + " of buffer " + num(j) + " has the lower edge " +
                           fmtg(edge) + ", but the capacity " + fmtg(capacity) + " puts it at " +
                           fmtg(want));
        if (std::isfinite(frac) && !(frac >= 0 && frac <= 1))
            refuse(no, "bin " + num(k) + " of buffer " + num(j) + " has the fraction " +
                           fmtg(frac) + ", outside 0..1");
        d.edges.push_back(edge);
        d.fractions.push_back(frac);
    }
    d.edges.push_back(capacity);
    // Every sample falls in one bin: the fractions, printed to six digits, add up to 1.
    double sum = 0;
    bool finite = true;
    for (double f : d.fractions) {
        sum += f;
        finite = finite && std::isfinite(f);
    }
    if (finite && std::fabs(sum - 1) > 1e-3)
        refuse(header, "the fractions of buffer " + num(j) + " add up to " + fmtg(sum) + ", not 1");
}

// Every echoed field of the blocks has its member in the echo structures, and the head and
// run items are the ones read below, in the table's order: a field added to the table and
// echoed by the report has its place here.
constexpr bool echoesmapped() {
    int run = 0;
    for (const LineField &f : linefields) {
        if (f.block == MACHINEBLOCK && f.echo != nullptr && machineecho(f.slots) == nullptr)
            return false;
        if (f.block == BUFFERBLOCK && f.echo != nullptr && bufferecho(f.slots) == nullptr)
            return false;
        if (f.block == HEADITEM && f.integer != &LineState::N)
            return false;
        if (f.block == RUNITEMS) {
            bool in = (run == 0 && f.integer == &LineState::seed) ||
                      (run == 1 && f.real == &LineState::runlength) ||
                      (run == 2 && f.integer == &LineState::nrrun);
            if (!in)
                return false;
            run++;
        }
    }
    return run == 3;
}
static_assert(echoesmapped());

// The echoed fields of block into e, a MachineEcho or BufferEcho, each at its member.
template <class Echo>
void readecho(Reader &rd, int block, Echo &e, double Echo::*(*member)(Slots LineState::*)) {
    for (const LineField &f : linefields)
        if (f.block == block && f.echo != nullptr)
            e.*member(f.slots) = real(rd, std::string(f.label) + " %g");
}

void read(Reader &rd, Report &r) {
    std::vector<long> ints;
    rd.expect("length %d", nullptr, &ints);
    r.length = static_cast<int>(ints[0]);
    if (r.length < 1)
        refuse(rd.lineno(), "length " + num(r.length) + ": a line has at least one buffer");
    int n = r.length;

    for (int i = 0; i <= n; i++) {
        rd.expect("", nullptr, nullptr);
        rd.expect("machine " + num(i), nullptr, nullptr);
        MachineEcho m;
        m.machine = i;
        readecho(rd, MACHINEBLOCK, m, machineecho);
        r.machines.push_back(m);
    }
    rd.expect("", nullptr, nullptr);
    for (int j = 1; j <= n; j++) {
        rd.expect("buffer " + num(j), nullptr, nullptr);
        BufferEcho b;
        b.buffer = j;
        readecho(rd, BUFFERBLOCK, b, bufferecho);
        r.buffers.push_back(b);
    }
    rd.expect("", nullptr, nullptr);
    ints.clear();
    rd.expect("seed %ld", nullptr, &ints);
    r.seed = ints[0];
    r.runlength = real(rd, "runlength %g");
    ints.clear();
    rd.expect("nrrun %d", nullptr, &ints);
    r.nrrun = static_cast<int>(ints[0]);
    if (r.nrrun < 1)
        refuse(rd.lineno(), "nrrun " + num(r.nrrun) + ": a report covers at least one run");

    rd.expect("", nullptr, nullptr);
    r.throughput = figure(rd, "throughput %g stdev %g");
    for (int j = 1; j <= n; j++) {
        r.meancontent.push_back(figure(rd, "mean content buffer " + num(j) + " %g stdev %g"));
        r.stdvcontent.push_back(figure(rd, "stdv content buffer " + num(j) + " %g stdev %g"));
    }
    r.meanflowtime = real(rd, "mean flow time %g");
    for (int m = 0; m <= n; m++) {
        r.fractionmaxrate.push_back(figure(rd, "fraction of time machine " + num(m) +
                                                   " produces at max rate is %g stdev %g"));
        r.meandurationmaxrate.push_back(figure(rd, "mean duration of period machine " + num(m) +
                                                       " produces at max rate is %g stdev %g"));
    }
    r.distributions.resize(n);
    for (int j = 1; j <= n; j++)
        readdistribution(rd, j, r.buffers[j - 1].capacity, r.distributions[j - 1]);
    rd.expectend();
}

} // namespace

bool parsenumber(std::string_view s, double &x) {
    bool plus = !s.empty() && s[0] == '+';
    if (plus)
        s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-'))
        return false;
    // "%g" prints a not-a-number with its sign bit as "-nan"; its value is the same.
    std::string_view body = s[0] == '-' ? s.substr(1) : s;
    std::string low;
    for (char c : body)
        low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (low == "nan") {
        x = std::nan("");
        return true;
    }
    if (low == "inf" || low == "infinity") {
        x = s[0] == '-' ? -INFINITY : INFINITY;
        return true;
    }
    // Only a decimal significand with an optional exponent; from_chars would also take
    // "nan(...)" and the like.
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return false;
    double v;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != s.data() + s.size())
        return false;
    x = v;
    return true;
}

bool parsereport(std::string_view text, Report &r, ParseError &err) {
    r = Report{};
    Reader rd(text);
    try {
        read(rd, r);
    } catch (const Refusal &f) {
        err = f.err;
        return false;
    }
    return true;
}

std::string formaterror(const ParseError &err) {
    return "line " + std::to_string(err.line) + ": " + err.what;
}

} // namespace report
