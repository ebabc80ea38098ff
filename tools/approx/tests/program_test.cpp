// fluidline-approx as a program: its refusals, its marks on lines it cannot vouch for, the
// two-machine line it shares with fluidline-exact, and a small fixed set of lines beside long
// simulations (the full table is the benchmark in bench/compare.py).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testsupport.h"

static std::map<std::string, double> figures(const std::string &out) {
    std::map<std::string, double> fig;
    char name[64];
    double v;
    int used;
    for (const char *s = out.c_str(); std::sscanf(s, "%63s %lf%n", name, &v, &used) == 2; s += used)
        fig[name] = v;
    return fig;
}

static const std::string approx = APPROX_BIN, data = TESTDATA, examples = EXAMPLES_DIR;

TEST(ApproxProgram, RefusesWithOneLine) {
    // A line of two machines up to its buffer's capacity.
    const std::string line1 = "length 1\n"
                              "machine 0 a 10 b 10 c 6000 d 1 e 1 f 6 g 1 q 1\n"
                              "machine 1 a 10 b 10 c 6000 d 1 e 1 f 6 g 1 q 1\nbuffer 1 ";
    struct Case {
        std::string args, stdin_, says;
    };
    const Case cases[] = {
        {"--bogus", "", "unknown option --bogus; see fluidline-approx --help"},
        {"a.txt b.txt", "", "more than one input file (\"b.txt\"); see fluidline-approx --help"},
        {"/nonexistent/line.txt", "", "/nonexistent/line.txt: "},
        {"", "length 1\nmachine 0 uptimemean 10\n",
         "input: machine 0: end of input before the value of uptimesd"},
        {"", "", "input: "},
        {"/", "", "input: /: read error: Is a directory"},
        {"", "length 0\n", "input: length: 0 is outside 1..99"},
        {"", "length 100\n", "input: length: 100 is outside 1..99"},
        {"", line1 + "capacity -1 seed 1 runlength 100 nrrun 2\n",
         "input: buffer 1: capacity: -1 is not a finite number >= 0"},
        {"", line1 + "capacity abc seed 1 runlength 100 nrrun 2\n",
         "input: buffer 1: capacity: expected a number, found \"abc\""},
    };
    for (const Case &c : cases) {
        std::string cmd = "printf '%s' '" + c.stdin_ + "' | " + approx + " " + c.args;
        Ran r = runshell(cmd);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(first.size() + 1, r.err.size()) << "one line: " << r.err;
    }
}

// A report of fluidline given where a line description belongs is named as such, in one line
// and without the warnings of its misreading, by every program that reads descriptions: from a
// file, from standard input redirected and through a pipe, with --strict too.
TEST(ApproxProgram, EveryDescriptionReaderNamesAReport) {
    const std::string golden = GOLDEN_DIR "/";
    const struct {
        std::string bin, name;
        bool strict; // takes --strict
    } programs[] = {{FLUIDLINE_BIN, "fluidline", true},
                    {EXACT_BIN, "fluidline-exact", true},
                    {APPROX_BIN, "fluidline-approx", false}};
    for (const auto &p : programs) {
        for (const char *report : {"sample.out", "cascade.out", "yield.out"}) {
            const std::string path = golden + report;
            std::vector<std::string> hows{p.bin + " " + path, p.bin + " < " + path,
                                          "cat " + path + " | " + p.bin};
            if (p.strict)
                hows.push_back(p.bin + " --strict < " + path);
            for (const std::string &how : hows) {
                Ran r = runshell(how);
                EXPECT_EQ(r.status, 2) << how;
                EXPECT_EQ(r.out, "") << how;
                EXPECT_EQ(r.err, p.name + ": input: this is a report that fluidline wrote, not a "
                                          "line description\n")
                    << how;
            }
        }
    }
}

TEST(ApproxProgram, TwoMachinesPrintTheExactFigures) {
    Ran a = runshell(approx + " " + examples + "/sample.txt");
    Ran e = runshell(std::string(EXACT_BIN) + " " + examples + "/sample.txt");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(e.status, 0) << e.err;
    auto fa = figures(a.out), fe = figures(e.out);
    EXPECT_NEAR(fa["throughput"], fe["throughput"], 1e-12 * fe["throughput"]);
    EXPECT_NEAR(fa["meancontent[1]"], fe["meancontent[1]"], 1e-10 * fe["meancontent[1]"]);
    for (const char *m : {"[0]", "[1]"}) {
        for (const char *name : {"fractionmaxrate", "fractiondown"}) {
            std::string key = name + std::string(m);
            ASSERT_EQ(fe.count(key), 1u) << key;
            EXPECT_NEAR(fa[key], fe[key], 1e-12) << key;
        }
    }
    ASSERT_EQ(fe.count("fractionblocked[0]"), 1u);
    EXPECT_NEAR(fa["fractionblocked[0]"], fe["fractionblocked[0]"], 1e-12);
    EXPECT_NEAR(fa["fractionstarved[1]"], fe["fractionstarved[1]"], 1e-12);
    EXPECT_EQ(fa["flagged"], 0);
    EXPECT_EQ(a.err, "");
}

TEST(ApproxProgram, FlaggedLinesAreMarked) {
    // One line whose blocks disagree, one whose machines are often starved and blocked at once,
    // one whose settled blocks the correction cannot bring to conserve flow (its worst ratio
    // swings between 8e-3 and 6e-3 from one sweep to the next, mixed or not): figures, the mark,
    // a warning naming the reason and status 0, in text and JSON alike; status 1 with --strict,
    // the figures printed still.
    const std::pair<const char *, const char *> cases[] = {
        {"flagged-disagree.txt", "warning: the blocks disagree"},
        {"flagged-overlap.txt", "warning: the machines are often starved and blocked at once"},
        {"flagged-swing-5.txt", "warning: the blocks cannot be brought to conserve flow"},
    };
    for (const auto &[name, reason] : cases) {
        const std::string path = data + "/" + name;
        Ran t = runshell(approx + " " + path);
        EXPECT_EQ(t.status, 0) << name;
        auto f = figures(t.out);
        EXPECT_EQ(f["flagged"], 1) << name;
        EXPECT_GT(f["throughput"], 0) << name;
        EXPECT_LT(f["sweeps"], 300) << name;
        EXPECT_NE(t.err.find(reason), std::string::npos) << t.err;
        EXPECT_NE(t.err.find("not vouched for"), std::string::npos) << t.err;
        Ran strict = runshell(approx + " --strict " + path);
        EXPECT_EQ(strict.status, 1) << name;
        EXPECT_EQ(strict.out, t.out) << name;
        EXPECT_EQ(strict.err, t.err) << name;
        Ran j = runshell(approx + " --json " + path);
        EXPECT_EQ(j.status, 0) << name;
        nlohmann::json js = nlohmann::json::parse(j.out);
        EXPECT_EQ(js["format"], "fluidline-approx");
        EXPECT_EQ(js["version"], 2);
        EXPECT_EQ(js["flagged"], 1) << j.out;
        ASSERT_FALSE(js["flags"].empty());
        EXPECT_EQ(js["flags"][0].get<std::string>().rfind(reason + 9, 0), 0u) << j.out;
        // The figures table holds the text's figures, values to the bit.
        std::map<std::string, double> fromjson;
        for (const nlohmann::json &r : js["figures"]) {
            ASSERT_EQ(r.size(), 3u) << r;
            std::string key = r["figure"].get<std::string>();
            if (key != "throughput")
                key += '[' + std::to_string(r["index"].get<int>()) + ']';
            fromjson[key] = r["value"].get<double>();
        }
        for (const char *check : {"residual", "overlap", "overlapsum", "sweeps", "flagged"}) {
            fromjson[check] = js[check].get<double>();
        }
        EXPECT_EQ(fromjson, f) << name;
    }
}

// The simulator's throughput of the line at path and its standard deviation over the runs.
static void simulated(const std::string &path, double &tp, double &sd) {
    Ran s = runshell(std::string(FLUIDLINE_BIN) + " < " + path);
    ASSERT_EQ(s.status, 0) << s.err;
    size_t at = s.out.find("\nthroughput");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(s.out.c_str() + at, " throughput %lf stdev %lf", &tp, &sd), 2);
}

// Lines whose sweeps once went round settle, unflagged, within tol of a long simulation beyond 4
// standard errors.
TEST(ApproxProgram, SweepsThatWentRoundSettle) {
    struct Case {
        const char *file;
        int after, below; // the sweeps taken: more than after, fewer than below
        double tol;
    };
    const Case cases[] = {
        // Held states of two pseudo-machines next to a buffer of capacity 0 come and go from one
        // sweep to the next; the line settles once every view is held in its kind (no new low
        // in 20 sweeps before the views were held).
        {"goes-round.txt", 20, 300, 0.05},
        // Twenty exponential machines of unequal rates: two views of machines held at times
        // whose stops' variability sits at the split's threshold, above it when split and below
        // it when not. They swapped from one sweep to the next, and the line was flagged as
        // going round after 47 sweeps (0.5201 against a simulation of 0.5133); a view split
        // stays split a little below the threshold, and the sweeps settle.
        {"split-threshold-20.txt", 0, 30, 0.02},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = data + "/" + c.file;
        Ran a = runshell(approx + " " + path);
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.err, "");
        auto fa = figures(a.out);
        EXPECT_EQ(fa["flagged"], 0);
        if (c.after > 0) {
            EXPECT_GT(fa["sweeps"], c.after);
        }
        EXPECT_LT(fa["sweeps"], c.below);
        double tp = 0, sd = 0;
        simulated(path, tp, sd);
        EXPECT_NEAR(fa["throughput"], tp, c.tol * tp + 4 * sd / 3); // 10 runs: SE = sd / sqrt(9)
    }
}

// The machines' rates, availabilities and yields and the capacities of a description written
// with the usual labels, for the bounds every answer keeps.
struct Described {
    std::vector<double> vmax, avail, q, K;
};
static Described described(const std::string &path) {
    Described d;
    std::FILE *f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
        return d;
    char label[64];
    double v, up = 0;
    while (std::fscanf(f, "%63s %lf", label, &v) == 2) {
        const std::string l = label;
        if (l == "uptimemean")
            up = v;
        else if (l == "downtimemean")
            d.avail.push_back(up / (up + v));
        else if (l == "ratemax")
            d.vmax.push_back(v);
        else if (l == "q")
            d.q.push_back(v);
        else if (l == "capacity")
            d.K.push_back(v);
    }
    std::fclose(f);
    return d;
}

// Lines far from the usual ones, each of which once gave figures out of all bounds: the same
// answer on every run, every figure finite, the fractions in [0, 1] and the contents in
// [0, K]; an unflagged line's throughput at most every machine's isolated rate carried
// through the yields after it, and its fractions adding up to at most the whole. A line whose
// figures cannot be had is refused in one line naming the buffer, with status 1.
TEST(ApproxProgram, HardLinesKeepTheirBounds) {
    const struct {
        const char *name;
        int status;
        const char *says; // in the first line of standard error (on these lines the buffer at
                          // fault can move with rounding); empty: nothing there
    } cases[] = {
        // A block that failed late kept its last solution but not the pseudo-machines it
        // belonged to: the figures read it by the new ones' sizes (this line's blocks are all
        // solved now, spread by 0.115; the next line's fail late).
        {"failed-block-16.txt", 0, "warning: the blocks disagree"},
        // Blocks that disagree so that the throughput passes the last machine's rate, by 0.08%.
        {"above-bound-2.txt", 0,
         "warning: the throughput 0.00011845 is above machine 2's isolated rate 0.000118356"},
        // Buffers of 1e9: a content 12 above the capacity by rounding, printed at it; one 1832
        // below 0 whose probabilities pass the exact solver's checks.
        {"rounded-content-1.txt", 0, ""},
        // Machines down most of the time: a blocked fraction of -3.8e-7 by rounding, and a
        // block that fails after it was solved.
        {"negative-fraction-10.txt", 0, "warning: ill-conditioned block, buffer "},
        // Yields of 0.01 and 0.1 in a row: held speeds 1e-30 of the block's scale, a flow of
        // -2.6e-26 by rounding (a throughput of -4.6e-30 printed before; the blocks of buffers
        // of 1e9 solved from their near side since, it is answered, its blocks disagreeing).
        {"tiny-flow-43.txt", 0, "warning: the blocks disagree"},
        // A content of -1832 on a buffer of 1e9 whose probabilities passed the exact solver's
        // checks (refused, then answered as fluidline-exact answers it since).
        {"lost-moments-1.txt", 0, ""},
        // Blocks not solved with their neighbours' views in the first sweep (refused before):
        // held in a simpler form, flagged. Once held from its two machines alone (a fuzzed line
        // of seed 3000, machine 0 of speed 0.001), with buffer 2's content at 863; its block is
        // solved with its views since the Riccati doubling no longer stops at its first tiny
        // increments: unflagged, that content 0.00157 (0.00155 +- 0.0001 simulated).
        {"held-alone-2.txt", 0, ""},
        // Held so too before its Erlang machine's stopped phases were lumped; its block is
        // solved with its views now, the line answered unflagged within its bounds.
        {"held-block-2.txt", 0, ""},
        // Buffers of 1e9 (fuzz seed 1128): with the stopped phases lumped a block it leaves
        // unlumped loses its level's precision in both courses; answered as without the lumping.
        {"lumped-course-99.txt", 0, "warning: ill-conditioned block, buffer "},
        // (Held once for a block's lost level moments, which its solve keeps now.)
        {"held-moments-3.txt", 0, ""},
        // Machines that fail once in 1e12 to 1e15 (fuzz seeds 1055, 1121, 1143): a block's bound
        // left at 1e-15 of its inner rates, whose masses the pivoted LU lost (refused as
        // ill-conditioned); answered unflagged from the elimination that keeps the exits, with
        // throughputs 1.51963, 0.997844 and 0.645194 (simulated 1.51961 +- 0.00045, 0.997843
        // +- 1.6e-5, 0.645195 +- 1.8e-6).
        {"neverfail-1.txt", 0, ""},
        {"neverfail-3.txt", 0, ""},
        {"neverfail-10.txt", 0, ""},
        // With exponential stops, beside machines that nearly never fail: a fraction of
        // 1 + 2.9e-7 by rounding.
        {"held-fraction-5.txt", 0,
         "(1 with exponential stops in its views, 0 from its two machines alone), the first not "
         "solved with its views: buffer 4: "},
    };
    for (const auto &c : cases) {
        const char *name = c.name;
        const std::string path = data + "/" + name;
        const Described d = described(path);
        ASSERT_EQ(d.vmax.size(), d.K.size() + 1) << name;
        Ran a = runshell(approx + " --json " + path);
        EXPECT_EQ(a.status, c.status) << name << a.err;
        const std::string first = a.err.substr(0, a.err.find('\n'));
        if (*c.says)
            EXPECT_NE(first.find(c.says), std::string::npos) << a.err;
        else
            EXPECT_EQ(a.err, "") << name;
        if (c.status != 0) {
            EXPECT_EQ(a.out, "") << name;
            EXPECT_EQ(first.size() + 1, a.err.size()) << "one line: " << a.err;
            continue;
        }
        EXPECT_EQ(runshell(approx + " --json " + path).out, a.out) << name;
        nlohmann::json js = nlohmann::json::parse(a.out);
        EXPECT_TRUE(js["nonfinite"].empty()) << name;
        const bool flagged = js["flagged"] == 1;
        std::map<std::string, double> f;
        for (const nlohmann::json &r : js["figures"]) {
            ASSERT_TRUE(r["value"].is_number()) << name << r;
            f[r["figure"].get<std::string>() + std::to_string(r["index"].get<int>())] =
                r["value"].get<double>();
        }
        const size_t N = d.K.size();
        double bound = HUGE_VAL;
        for (size_t m = 0; m <= N; m++) {
            double b = d.vmax[m] * d.avail[m];
            for (size_t k = m; k <= N; k++)
                b *= d.q[k];
            bound = std::fmin(bound, b);
            double sum = 0;
            for (const char *fr :
                 {"fractionmaxrate", "fractiondown", "fractionstarved", "fractionblocked"}) {
                const double x = f[fr + std::to_string(m)];
                EXPECT_GE(x, -1e-12) << name << ' ' << fr << m;
                EXPECT_LE(x, 1 + 1e-12) << name << ' ' << fr << m;
                sum += x;
            }
            if (!flagged) {
                EXPECT_LE(sum, 1 + 1e-5) << name << " machine " << m;
            }
        }
        EXPECT_GE(f["throughput0"], 0) << name;
        if (!flagged) {
            EXPECT_LE(f["throughput0"], bound * (1 + 1e-6)) << name;
        }
        for (size_t b = 1; b <= N; b++) {
            EXPECT_GE(f["meancontent" + std::to_string(b)], 0) << name << " buffer " << b;
            EXPECT_LE(f["meancontent" + std::to_string(b)], d.K[b - 1]) << name << " buffer " << b;
        }
    }
}

// Figures that cannot be written in full end with status 3 and one line, in text and JSON.
TEST(ApproxProgram, WriteErrorsEndWithStatus3) {
    for (const char *opts : {" ", " --json "}) {
        Ran full = runshell(approx + opts + data + "/random-exp-5.txt >/dev/full");
        EXPECT_EQ(full.status, 3) << opts;
        EXPECT_EQ(full.err, "fluidline-approx: error writing the figures\n") << opts;
    }
}

TEST(ApproxProgram, AgreesWithLongSimulations) {
    // Random lines of every fit family and the examples: throughput within 2% and every mean
    // content within 10% of its capacity, beyond 4 standard errors of the simulation. On the
    // ten-machine line the blocks disagree a little; the contents of its settled blocks put
    // buffer 3 off by 13% of its capacity, those corrected towards conservation of flow by 5%.
    // On the ten equal machines the stops cluster at the bounds: without a class of its own
    // there for a machine as fast as its neighbour the throughput is 2.7% above the simulation.
    // On the shorter lines every machine's starved and blocked fractions are within 0.02 of the
    // simulation's state split (about 0.01): a machine held to a slower upstream neighbour is
    // blocked all the same, at times (the random lines of unequal rates, 0.03 to 0.06 short when
    // its held time was left out) or whenever it runs (held-k0.txt: machine 1 behind a buffer of
    // capacity 0, blocked 13% of the time). On the ten loaded machines and the five
    // hyperexponential ones the decomposition's own error puts them up to 0.06 off: not compared
    // there.
    // On the five-machine hyperexponential line the correction puts buffer 2 off by 12% of its
    // capacity when it scales a held machine's stop rates (from full speed and at its bound), by
    // 9.8% when it scales its rates out of full speed (to held and to stopped). Its variable
    // stops cluster after each resumption: without full speed split by the level near the bound
    // and far from it the throughput is 2.4% above the simulation (0.6337 against 0.6189, whose
    // standard error is 0.18%), with the split 1.5%, so there the 2% hold without the
    // allowance of 4 standard errors. On the other five-machine hyperexponential line, of
    // unequal rates, machines held at times are split too: with one full-speed class for them
    // the throughput is 2.4% above the simulation (0.6518 against 0.6365, standard error 0.31%),
    // with the split 0.1%.
    // On the five exponential machines of unequal rates machines 1 and 2 are held to slower
    // upstream neighbours, and stopped at their downstream buffer each is released from held at
    // once (its upstream buffer fills meanwhile): with the held class kept through the stop, as
    // the blocks' own sweeps have it, buffer 2's content is 12.5% of its capacity below the
    // simulation, released (two sweeps after the correction settles) 9.3%.
    // On the line whose correction, unmixed, stalls with its flows 1.4e-3 apart every content is
    // held within 2% of its capacity: the mixed correction conserves flow there (buffer 2 0.8% of
    // its capacity below the simulation; the uncorrected contents 3.3%).
    TempDir dir;
    const std::string states = dir.file("states.json");
    const struct {
        std::string path;
        bool fractions;
        bool tight = false;   // throughput within 2% without the simulation's 4 standard errors
        double content = 0.1; // every mean content within this share of its capacity
    } lines[] = {{data + "/random-exp-5.txt", true},
                 {data + "/random-mixed-3.txt", true},
                 {data + "/random-hyper-4.txt", true},
                 {data + "/random-hyper-5.txt", false, true},
                 {data + "/random-exp-10.txt", false},
                 {data + "/equal-exp-10.txt", false},
                 {data + "/held-hyper-5.txt", false, true},
                 {data + "/held-k0.txt", true},
                 {examples + "/cascade.txt", true},
                 {examples + "/yield.txt", true},
                 {data + "/released-exp-5.txt", false},
                 {data + "/flagged-unconserved.txt", false, false, 0.02}};
    for (const auto &[path, fractions, tight, content] : lines) {
        Ran a = runshell(approx + " " + path);
        ASSERT_TRUE(a.status == 0 || a.status == 3) << a.err;
        Ran s = runshell(std::string(FLUIDLINE_BIN) + " --states " + states + " < " + path);
        ASSERT_EQ(s.status, 0) << s.err;
        auto fa = figures(a.out);
        std::FILE *sf = std::fopen(states.c_str(), "r");
        ASSERT_NE(sf, nullptr) << path;
        const nlohmann::json split = nlohmann::json::parse(sf);
        std::fclose(sf);
        for (const nlohmann::json &m : fractions ? split["machines"] : nlohmann::json::array()) {
            const std::string i = '[' + std::to_string(m["machine"].get<int>()) + ']';
            for (const char *kind : {"starved", "blocked"}) {
                const double mean = m[kind]["mean"], msd = m[kind]["stdev"];
                EXPECT_NEAR(fa[std::string("fraction") + kind + i], mean,
                            0.02 + 4 * msd / std::sqrt(split["nrrun"].get<double>() - 1))
                    << path << " " << kind << i;
            }
        }
        double tp, sd;
        size_t at = s.out.find("\nthroughput");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(s.out.c_str() + at, " throughput %lf stdev %lf", &tp, &sd), 2);
        int nrrun = 10;
        double se = sd / std::sqrt(nrrun - 1.0);
        EXPECT_NEAR(fa["throughput"], tp, 0.02 * tp + (tight ? 0 : 4 * se)) << path;
        for (int b = 1;; b++) {
            char label[64], caplabel[64];
            std::snprintf(label, sizeof label, "mean content buffer %d ", b);
            std::snprintf(caplabel, sizeof caplabel, "buffer %d capacity ", b);
            size_t m = s.out.find(label), c = s.out.find(caplabel);
            if (m == std::string::npos)
                break;
            double mean, msd, K = 0;
            ASSERT_EQ(
                std::sscanf(s.out.c_str() + m + std::strlen(label), "%lf stdev %lf", &mean, &msd),
                2);
            (void)c;
            char key[32];
            std::snprintf(key, sizeof key, "meancontent[%d]", b);
            std::snprintf(caplabel, sizeof caplabel, "buffer       %d\ncapacity ", b);
            size_t k = s.out.find(caplabel);
            ASSERT_NE(k, std::string::npos);
            std::sscanf(s.out.c_str() + k + std::strlen(caplabel), "%lf", &K);
            EXPECT_NEAR(fa[key], mean, content * K + 4 * msd / std::sqrt(nrrun - 1.0))
                << path << " buffer " << b;
        }
    }
}

TEST(ApproxProgram, ManualPageNamesEveryFigureAndOption) {
    // Every figure the program prints (per-buffer and per-machine names without their index)
    // and every option of its usage is in the manual page.
    std::FILE *f = std::fopen(MANPAGE, "r");
    ASSERT_NE(f, nullptr);
    std::string page;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        page.append(buf, got);
    std::fclose(f);
    Ran a = runshell(approx + " " + examples + "/cascade.txt");
    for (const auto &[name, value] : figures(a.out)) {
        std::string stem = name.substr(0, name.find('['));
        EXPECT_NE(page.find(stem + (stem == name ? "\n" : "[")), std::string::npos) << stem;
        (void)value;
    }
    Ran h = runshell(approx + " --help");
    EXPECT_EQ(h.status, 0);
    for (const char *opt : {"--json", "--strict", "--help", "--version"}) {
        EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
        std::string roff = std::string(" \\-\\-") + (opt + 2) + "\n";
        EXPECT_NE(page.find(roff), std::string::npos) << roff;
    }
}

// Machine 1 (speed 1.2) is held to machine 0's speed 1 while buffer 1 is empty; machine 2 runs
// at about that speed. Where the held copy's drift at the full buffer 2 changes sign (machine 2
// at 1), the classes of the view change from "stays at the bound, held" to "leaves it slowly, at
// full speed", though the block's flow and contents do not: the figures jumped there (throughput
// by 0.25%, buffer 1 by 3.4% of its capacity) unless the view is blended across the drift near
// 0. On either side they are also nearer the simulation (10 runs of 4e6) blended: throughput
// 0.34% and 0.36% above it against 0.58% and 0.60%, every content within 0.30 of it against
// 0.64 (buffer 2 at 0.999, buffer 1 at 1.001).
TEST(ApproxProgram, HeldSpeedsNearTheirNeighboursMoveSmoothly) {
    auto describe = [](double v2) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "length 2\n"
                      "machine 0 uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 "
                      "downtimesd 10 downtimem3 6000 ratemax 1 q 1\n"
                      "machine 1 uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 "
                      "downtimesd 10 downtimem3 6000 ratemax 1.2 q 1\n"
                      "machine 2 uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 "
                      "downtimesd 10 downtimem3 6000 ratemax %.17g q 1\n"
                      "buffer 1 capacity 10\nbuffer 2 capacity 10\n"
                      "seed 1 runlength 4e+06 nrrun 10\n",
                      v2);
        return std::string(text);
    };
    const double K = 10;
    auto solve = [&](double v2) {
        Ran a = runshell(approx, describe(v2));
        EXPECT_EQ(a.status, 0) << a.err;
        auto f = figures(a.out);
        EXPECT_EQ(f["flagged"], 0) << v2;
        return f;
    };
    auto at = solve(1);
    for (double v2 : {1 - 1e-4, 1 + 1e-4}) {
        auto f = solve(v2);
        EXPECT_NEAR(f["throughput"], at["throughput"], 2e-4 * at["throughput"]) << v2;
        for (const char *b : {"meancontent[1]", "meancontent[2]"})
            EXPECT_NEAR(f[b], at[b], 0.005 * K) << v2 << " " << b;
    }
    for (double v2 : {0.999, 1.001}) {
        auto f = solve(v2);
        Ran s = runshell(FLUIDLINE_BIN, describe(v2));
        ASSERT_EQ(s.status, 0) << s.err;
        double tp, sd;
        size_t p = s.out.find("\nthroughput");
        ASSERT_NE(p, std::string::npos);
        ASSERT_EQ(std::sscanf(s.out.c_str() + p, " throughput %lf stdev %lf", &tp, &sd), 2);
        EXPECT_NEAR(f["throughput"], tp, 0.004 * tp + 4 * sd / 3) << v2; // SE: sd / sqrt(9)
        for (int b = 1; b <= 2; b++) {
            const std::string label = "mean content buffer " + std::to_string(b) + " ";
            p = s.out.find(label);
            ASSERT_NE(p, std::string::npos);
            double mean, msd;
            ASSERT_EQ(std::sscanf(s.out.c_str() + p + label.size(), "%lf stdev %lf", &mean, &msd),
                      2);
            EXPECT_NEAR(f["meancontent[" + std::to_string(b) + "]"], mean, 0.04 * K + 4 * msd / 3)
                << v2 << " buffer " << b;
        }
    }
}
