// JSON and CSV of parsed reports.

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export.h"
#include "support.h"
#include "tquantile.h"

using nlohmann::json;
using report::MachineEcho;
using report::Report;
using namespace reporttest;

namespace {

// gtest's ASSERT_ macros need a void function, so here a failed parse is only recorded: the caller
// goes on with whatever r holds, and the message carries the parser's own error.
Report parsed(const std::string &text) {
    Report r;
    report::ParseError err;
    EXPECT_TRUE(report::parsereport(text, r, err)) << report::formaterror(err);
    return r;
}

// Dump and read back: what a consumer gets.
json roundtrip(const nlohmann::ordered_json &j) {
    // The text is searched before it is parsed, so a bare non-finite number is reported by name
    // and not just as a parse exception. The comma in "nan," matters: the flag records hold the
    // string "nan", where a quote follows the letters, and that is allowed.
    std::string s = j.dump(2);
    EXPECT_EQ(s.find("NaN"), std::string::npos);
    EXPECT_EQ(s.find("nan,"), std::string::npos);
    EXPECT_EQ(s.find("Infinity"), std::string::npos);
    return json::parse(s); // throws on invalid JSON
}

// getline drops the newline and gives no extra empty string after a final one, so back() is the
// last row of a table.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// Every table of the JSON is a list of records whose members are all plain values, the shape
// pandas makes a DataFrame of in one call.
void expectflat(const json &table, const std::string &name) {
    // ASSERT_ leaves only this helper, not the test that called it, which goes on to its next
    // check.
    ASSERT_TRUE(table.is_array()) << name;
    for (const json &rec : table) {
        ASSERT_TRUE(rec.is_object()) << name;
        // Booleans fail here as well as arrays and objects, since is_number() does not count them.
        for (const auto &[key, v] : rec.items())
            EXPECT_TRUE(v.is_number() || v.is_string() || v.is_null()) << name << "." << key;
    }
}

// The CSV's fields, line by line.
std::vector<std::vector<std::string>> csvfields(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    for (const std::string &l : lines(text)) {
        // Starting from one empty field keeps the empty ones: "meanflowtime,0,inf,," gives five
        // fields, the last two empty. Quotes get no special treatment, so a quoted comma would
        // split its field.
        std::vector<std::string> f(1);
        for (char c : l) {
            if (c == ',')
                f.emplace_back();
            else
                f.back() += c;
        }
        out.push_back(f);
    }
    return out;
}

// A field of the CSV as the JSON has it: empty is null, nan and inf are null and flagged.
json csvvalue(const std::string &field) {
    // Null stands for both a missing value and a non-finite one here, so a comparison through this
    // function cannot tell them apart; the tests that care look at flags() too.
    if (field.empty() || field == "nan" || field == "inf" || field == "-inf")
        return nullptr;
    // The result is compared for exact equality, so the CSV's digits must read back to the very
    // double that the JSON holds.
    return std::strtod(field.c_str(), nullptr);
}

// The JSON's figures are the CSV's rows, value for value, and both name the figure by its
// figure name and an integer index.
void expectsametable(const json &j, const std::string &csv) {
    std::vector<std::vector<std::string>> rows = csvfields(csv);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"figure", "index", "mean", "stdev", "ci95"}));
    // operator[] on a const json adds nothing and must not be given an absent key, so each record
    // needs all five columns, those without a value as null.
    const json &figs = j["figures"];
    // The CSV has one row more, its header, which is why record k is compared with row k + 1.
    // Unequal sizes stop the helper here, before rows is read past its end.
    ASSERT_EQ(figs.size() + 1, rows.size());
    for (size_t k = 0; k < figs.size(); k++) {
        const std::vector<std::string> &r = rows[k + 1];
        ASSERT_EQ(r.size(), 5u) << k;
        EXPECT_EQ(figs[k]["figure"], r[0]) << k;
        // The index is compared as text, so "1" in the CSV passes where "1.0" would not.
        EXPECT_EQ(std::to_string(figs[k]["index"].get<int>()), r[1]) << k;
        EXPECT_EQ(figs[k]["mean"], csvvalue(r[2])) << r[0] << r[1];
        EXPECT_EQ(figs[k]["stdev"], csvvalue(r[3])) << r[0] << r[1];
        EXPECT_EQ(figs[k]["ci95"], csvvalue(r[4])) << r[0] << r[1];
    }
}

// The row of a figure in the JSON's table, and its position.
size_t rowof(const json &j, const std::string &figure, int index) {
    // A figure's name alone does not pick a row, since figures repeat per machine or buffer; the
    // index completes the key. When nothing matches, the failure is recorded and 0 returned, so
    // later checks in that test look at the first row.
    const json &figs = j["figures"];
    for (size_t k = 0; k < figs.size(); k++)
        if (figs[k]["figure"] == figure && figs[k]["index"] == index)
            return k;
    ADD_FAILURE() << "no row " << figure << " " << index;
    return 0;
}

// The "nonfinite" records of one table, as (row, column) -> value.
std::map<std::pair<size_t, std::string>, std::string> flags(const json &j,
                                                            const std::string &table) {
    // A repeated flag for the same cell would collapse into one entry, so a test that must rule
    // out extra records also checks the size of "nonfinite". Comparing the whole map catches a
    // missing flag as well as an unexpected one.
    std::map<std::pair<size_t, std::string>, std::string> out;
    for (const json &f : j["nonfinite"])
        if (f["table"] == table)
            out[{f["row"].get<size_t>(), f["column"].get<std::string>()}] = f["value"];
    return out;
}

} // namespace

TEST(Json, SampleIsFlatTablesOfParametersFiguresAndDistributions) {
    Report r = parsed(simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    json j = roundtrip(report::tojson(r));
    EXPECT_EQ(j["format"], "fluidline-report");
    EXPECT_EQ(j["version"], 2);
    std::vector<std::string> keys;
    // json sorts its members by name, so the order can be seen only on the ordered_json, before
    // the round trip. It is a named variable because items() keeps a reference to it, and a
    // temporary would be gone before the loop ran.
    nlohmann::ordered_json written = report::tojson(r); // in the order written
    for (const auto &[k, v] : written.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "parameters", "figures",
                                              "distributions", "nonfinite"}));
    const json &p = j["parameters"];
    EXPECT_EQ(p["length"], 1);
    expectflat(p["machines"], "parameters.machines");
    expectflat(p["buffers"], "parameters.buffers");
    ASSERT_EQ(p["machines"].size(), 2u);
    EXPECT_EQ(p["machines"][0]["machine"], 0);
    EXPECT_EQ(p["machines"][0]["ratemax"], 1.5);
    EXPECT_TRUE(p["machines"][0]["q"].is_null()); // the report has no q
    EXPECT_EQ(p["machines"][1]["uptimem3"], 1.5e7);
    EXPECT_EQ(p["machines"][1]["downtimesd"], 20);
    ASSERT_EQ(p["buffers"].size(), 1u);
    EXPECT_EQ(p["buffers"][0]["capacity"], 25);
    EXPECT_EQ(p["seed"], 17);
    EXPECT_EQ(p["runlength"], 5e5);
    EXPECT_EQ(p["nrrun"], 10);

    expectflat(j["figures"], "figures");
    expectsametable(j, report::tocsv(r));
    const json &th = j["figures"][rowof(j, "throughput", 0)];
    // Exact equality is right for these doubles: the JSON writer gives enough digits for each to
    // read back unchanged.
    EXPECT_EQ(th["mean"].get<double>(), r.throughput.mean);
    EXPECT_EQ(th["stdev"].get<double>(), r.throughput.stdev);
    // The half-width to the 6 digits of the spread it comes from.
    double ci = 2.2621571627982055 * r.throughput.stdev / 3;
    EXPECT_EQ(th["ci95"].get<double>(), report::rounded(ci, 6));
    // The line above relies on rounded() itself, so this one checks the size of the change
    // separately. Rounding to 6 digits moves a value by at most half a unit in the sixth digit,
    // which is largest relative to a value just above 1: 0.000005 in 1.00000, or 5e-6.
    EXPECT_NEAR(th["ci95"].get<double>(), ci, 5e-6 * ci);
    const json &ft = j["figures"][rowof(j, "meanflowtime", 0)];
    EXPECT_EQ(ft["mean"].get<double>(), r.meanflowtime);
    EXPECT_TRUE(ft["stdev"].is_null()); // no spread in the report
    EXPECT_TRUE(ft["ci95"].is_null());
    for (int m = 0; m < 2; m++) {
        // Machines count from 0 in the table as in the vectors, so m serves for both.
        const json &f = j["figures"][rowof(j, "fractionmaxrate", m)];
        EXPECT_EQ(f["mean"].get<double>(), r.fractionmaxrate[m].mean);
        EXPECT_EQ(j["figures"][rowof(j, "meandurationmaxrate", m)]["stdev"].get<double>(),
                  r.meandurationmaxrate[m].stdev);
    }
    // Buffers count from 1 in the table but from 0 in the vector, so index 1 is meancontent[0].
    EXPECT_EQ(j["figures"][rowof(j, "meancontent", 1)]["mean"].get<double>(),
              r.meancontent[0].mean);

    const json &d = j["distributions"];
    expectflat(d, "distributions");
    // Asserted before the loop, which reads d[k] up to 99. The 100 bins share 101 edges, so the
    // last upper bound is edges[100].
    ASSERT_EQ(d.size(), 100u);
    double sum = 0;
    for (size_t k = 0; k < 100; k++) {
        EXPECT_EQ(d[k]["buffer"], 1);
        EXPECT_EQ(d[k]["bin"], k);
        EXPECT_EQ(d[k]["lower"].get<double>(), r.distributions[0].edges[k]);
        EXPECT_EQ(d[k]["upper"].get<double>(), r.distributions[0].edges[k + 1]);
        EXPECT_EQ(d[k]["fraction"].get<double>(), r.distributions[0].fractions[k]);
        sum += d[k]["fraction"].get<double>();
    }
    // Capacity 25 over 100 bins makes each 0.25 wide: bin 1 starts at 0.25 and bin 99 ends at 25.
    EXPECT_EQ(d[1]["lower"], 0.25);
    EXPECT_EQ(d[99]["upper"], 25);
    // The report prints its fractions with a limited number of digits, so their sum misses 1
    // slightly and needs a tolerance.
    EXPECT_NEAR(sum, 1, 1e-4);
    EXPECT_EQ(j["nonfinite"], json::array());
}

TEST(Json, OneRunHasNullIntervalsWithoutFlags) {
    json j = roundtrip(report::tojson(parsed(simulate(description("onerun")))));
    EXPECT_EQ(j["parameters"]["nrrun"], 1);
    EXPECT_EQ(j["figures"][0]["stdev"], 0);
    // With a single run the spread is reported as 0 but no interval exists. Such a null means "no
    // value", so it must not appear among the non-finite flags, which the last check confirms.
    for (const json &f : j["figures"])
        EXPECT_TRUE(f["ci95"].is_null()) << f;
    EXPECT_EQ(j["nonfinite"], json::array());
}

TEST(Json, NotANumberAndInfinityBecomeNullWithAFlag) {
    json j = roundtrip(report::tojson(parsed(simulate(description("nan")))));
    // The row's position is needed as well as its values, because the flags refer to cells by row
    // number.
    size_t k = rowof(j, "meandurationmaxrate", 1);
    for (const char *c : {"mean", "stdev", "ci95"})
        EXPECT_TRUE(j["figures"][k][c].is_null()) << c;
    using Flags = std::map<std::pair<size_t, std::string>, std::string>;
    EXPECT_EQ(flags(j, "figures"),
              (Flags{{{k, "mean"}, "nan"}, {{k, "stdev"}, "nan"}, {{k, "ci95"}, "nan"}}));
    for (const json &f : j["nonfinite"])
        EXPECT_EQ(f.size(), 4u) << f; // table, row, column, value
    expectflat(j["nonfinite"], "nonfinite");

    Report hr = parsed(slurp(TESTDATA_DIR "/nonfinite.txt"));
    json h = roundtrip(report::tojson(hr));
    expectsametable(h, report::tocsv(hr));
    size_t ft = rowof(h, "meanflowtime", 0), f0 = rowof(h, "fractionmaxrate", 0),
           d0 = rowof(h, "meandurationmaxrate", 0), d1 = rowof(h, "meandurationmaxrate", 1);
    EXPECT_EQ(h["figures"][f0]["mean"].get<double>(), 0.234915);
    // A non-finite spread carries over to the interval computed from it: f0 has a finite mean, yet
    // both its stdev and its ci95 are flagged "-inf". The flow time has just its mean flagged,
    // since its stdev and ci95 are missing and not non-finite.
    EXPECT_EQ(flags(h, "figures"), (Flags{{{ft, "mean"}, "inf"},
                                          {{f0, "stdev"}, "-inf"},
                                          {{f0, "ci95"}, "-inf"},
                                          {{d0, "mean"}, "nan"}, // "-nan"
                                          {{d0, "stdev"}, "nan"},
                                          {{d0, "ci95"}, "nan"},
                                          {{d1, "mean"}, "nan"},
                                          {{d1, "stdev"}, "nan"},
                                          {{d1, "ci95"}, "nan"}}));
}

TEST(Json, NonfiniteTableEntriesAreFlaggedByRowAndColumn) {
    Report r = parsed(simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    // The values are planted after parsing, so the cells they reach are known. An outer edge
    // belongs to one bin: edges[100] is the upper bound of bin 99 alone, where an inner one such
    // as edges[50] would be the upper bound of bin 49 and the lower of bin 50, and give two flags.
    r.distributions[0].fractions[7] = std::nan("");
    r.distributions[0].edges[100] = INFINITY;
    r.machines[1].ratemax = -INFINITY;
    json j = roundtrip(report::tojson(r));
    EXPECT_TRUE(j["distributions"][7]["fraction"].is_null());
    EXPECT_TRUE(j["distributions"][99]["upper"].is_null());
    using Flags = std::map<std::pair<size_t, std::string>, std::string>;
    EXPECT_EQ(flags(j, "distributions"), (Flags{{{7, "fraction"}, "nan"}, {{99, "upper"}, "inf"}}));
    // A table nested under "parameters" is named by its dotted path in the flags.
    EXPECT_EQ(flags(j, "parameters.machines"), (Flags{{{1, "ratemax"}, "-inf"}}));
    // Two flags in the distributions and one in the machines: the total shows that no other table
    // was flagged.
    EXPECT_EQ(j["nonfinite"].size(), 3u);
}

TEST(Json, TheDescriptionGivesEveryMachinesQ) {
    std::string text = slurp(EXAMPLES_DIR "/yield.txt");
    Report r = parsed(simulate(text));
    std::string err;
    ASSERT_TRUE(report::takeq(text, r, err)) << err;
    json j = roundtrip(report::tojson(r));
    // The description's q, machine by machine.
    const std::vector<double> want = {0.95, 0.9, 0.97, 0.98};
    ASSERT_EQ(want.size(), j["parameters"]["machines"].size());
    for (size_t m = 0; m < want.size(); m++)
        EXPECT_EQ(j["parameters"]["machines"][m]["q"].get<double>(), want[m]) << m;

    // Another line, or the same with a parameter changed, is refused, naming the difference.
    Report s = parsed(simulate(text));
    // s is parsed afresh and never given a matching description, so the loop at the end can show
    // that a refused takeq leaves every q unset.
    EXPECT_FALSE(report::takeq(slurp(EXAMPLES_DIR "/sample.txt"), s, err));
    // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of
    // the message is free to name whichever difference was met first.
    EXPECT_EQ(err.rfind("the description does not go with the report: ", 0), 0u) << err;
    // Everything from "seed" up to the value of runlength is replaced, whatever the seed was. The
    // 10 skips "runlength" and the space after it, so the text resumes at the number.
    std::string seeded = text.substr(0, text.find("seed")) + "seed 18\nrunlength " +
                         text.substr(text.find("runlength") + 10);
    EXPECT_FALSE(report::takeq(seeded, s, err));
    EXPECT_EQ(err, "the description does not go with the report: seed is 18 in it, " +
                       std::to_string(s.seed) + " in the report");
    EXPECT_FALSE(report::takeq("throughput 1\n", s, err));
    EXPECT_EQ(err.rfind("not a line description: ", 0), 0u) << err;
    for (const MachineEcho &m : s.machines)
        EXPECT_FALSE(m.q.has_value());
}

// Both sides start from stored files, so no simulation runs, and a difference comes from the
// parsing, the CSV writing or the files themselves.
TEST(Csv, SampleGolden) {
    // Names, an integer index on every row (0 for the line's figures) and the report's digits.
    EXPECT_EQ(report::tocsv(parsed(slurp(GOLDEN_DIR "/sample.out"))),
              slurp(TESTDATA_DIR "/sample.csv"));
}

TEST(Csv, OneRowPerFigure) {
    Report r = parsed(simulate(description("three")));
    // Three buffers and four machines make 1 + 1 + 6 + 1 + 8 = 17 rows, the header included.
    std::vector<std::vector<std::string>> rows = csvfields(report::tocsv(r));
    // throughput, 2 per buffer, flow time, 2 per machine.
    ASSERT_EQ(rows.size(), 1u + 1 + 2 * 3 + 1 + 2 * 4);
    std::vector<std::string> names;
    for (size_t k = 1; k < rows.size(); k++)
        names.push_back(rows[k][0] + "," + rows[k][1]);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "throughput,0", "meancontent,1", "stdvcontent,1", "meancontent,2",
                         "stdvcontent,2", "meancontent,3", "stdvcontent,3", "meanflowtime,0",
                         "fractionmaxrate,0", "meandurationmaxrate,0", "fractionmaxrate,1",
                         "meandurationmaxrate,1", "fractionmaxrate,2", "meandurationmaxrate,2",
                         "fractionmaxrate,3", "meandurationmaxrate,3"}));
    for (size_t k = 1; k < rows.size(); k++) {
        ASSERT_EQ(rows[k].size(), 5u);
        // No value longer than the report's 6 significant digits.
        for (size_t c = 2; c < 5; c++) {
            // Significant digits are counted by hand: the exponent is cut off, and zeros, point
            // and sign before the first other character are skipped. "0.00168401" counts 6, from
            // its 1 onward; "500000" also counts 6, as later zeros do count; "nan" counts none.
            const std::string &v = rows[k][c];
            size_t digits = 0;
            bool lead = true;
            for (char ch : v.substr(0, v.find('e'))) {
                lead = lead && (ch == '0' || ch == '.' || ch == '-');
                digits += !lead && ch >= '0' && ch <= '9';
            }
            EXPECT_LE(digits, 6u) << rows[k][0] << rows[k][1] << " " << v;
        }
    }
}

TEST(Csv, EmptyIntervalForOneRunAndNanSpelledOut) {
    std::vector<std::string> one = lines(report::tocsv(parsed(simulate(description("onerun")))));
    // Row 0 is the header. A line ending in a comma has an empty last field, which is the ci95
    // column.
    EXPECT_EQ(one[1].back(), ','); // throughput: no ci95
    std::vector<std::string> n = lines(report::tocsv(parsed(simulate(description("nan")))));
    EXPECT_EQ(n.back(), "meandurationmaxrate,1,nan,nan,nan");
    std::vector<std::string> h = lines(report::tocsv(parsed(slurp(TESTDATA_DIR "/nonfinite.txt"))));
    // With one buffer the flow time comes after the header, the throughput and two buffer rows,
    // hence index 4. Its mean is spelled "inf" while the two columns it lacks stay empty, so the
    // CSV keeps apart what the JSON turns into null.
    EXPECT_EQ(h[4], "meanflowtime,0,inf,,");
}

TEST(Rounded, KeepsTheGivenSignificantDigits) {
    // Leading zeros are not significant: the digits kept are 168401.
    EXPECT_EQ(report::rounded(0.0016840123456789, 6), 0.00168401);
    // Fifteen digits are few enough to drop the binary noise at the end of the double.
    EXPECT_EQ(report::rounded(1.0605920000000002, 15), 1.060592);
    // Digits left of the point are rounded too: 123456789 keeps 123457 and is filled up with
    // zeros.
    EXPECT_EQ(report::rounded(123456789, 6), 123457000);
    EXPECT_TRUE(std::isnan(report::rounded(std::nan(""), 6)));
    EXPECT_EQ(report::rounded(-INFINITY, 6), -INFINITY);
}

TEST(Shortest, RoundTripsAndSpellsNonfinite) {
    EXPECT_EQ(report::shortest(1.07461), "1.07461");
    EXPECT_EQ(report::shortest(5e5), "500000");
    // This sum is not the double nearest 0.3, so "0.3" would read back as another number; all 17
    // digits are needed.
    EXPECT_EQ(report::shortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(report::shortest(std::nan("")), "nan");
    // The sign of a NaN is dropped, that of an infinity kept.
    EXPECT_EQ(report::shortest(-std::nan("")), "nan");
    EXPECT_EQ(report::shortest(-INFINITY), "-inf");
}
