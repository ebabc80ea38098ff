// JSON and CSV of parsed reports.

#include <algorithm>
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export.h"
#include "support.h"
#include "tquantile.h"

using nlohmann::json;
using report::Report;
using namespace reporttest;

namespace {

Report parsed(const std::string &text) {
    Report r;
    report::ParseError err;
    EXPECT_TRUE(report::parsereport(text, r, err)) << report::formaterror(err);
    return r;
}

// Dump and read back: what a consumer gets.
json roundtrip(const nlohmann::ordered_json &j) {
    std::string s = j.dump(2);
    EXPECT_EQ(s.find("NaN"), std::string::npos);
    EXPECT_EQ(s.find("nan,"), std::string::npos);
    EXPECT_EQ(s.find("Infinity"), std::string::npos);
    return json::parse(s); // throws on invalid JSON
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

} // namespace

TEST(Json, SampleHasParametersFiguresWithIntervalsAndDistributions) {
    Report r = parsed(simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    json j = roundtrip(report::tojson(r));
    EXPECT_EQ(j["format"], "fluidline-report");
    EXPECT_EQ(j["version"], 1);
    const json &p = j["parameters"];
    EXPECT_EQ(p["length"], 1);
    ASSERT_EQ(p["machines"].size(), 2u);
    EXPECT_EQ(p["machines"][0]["machine"], 0);
    EXPECT_EQ(p["machines"][0]["ratemax"], 1.5);
    EXPECT_EQ(p["machines"][1]["uptimem3"], 1.5e7);
    EXPECT_EQ(p["machines"][1]["downtimesd"], 20);
    ASSERT_EQ(p["buffers"].size(), 1u);
    EXPECT_EQ(p["buffers"][0]["capacity"], 25);
    EXPECT_EQ(p["seed"], 17);
    EXPECT_EQ(p["runlength"], 5e5);
    EXPECT_EQ(p["nrrun"], 10);

    const json &th = j["throughput"];
    EXPECT_EQ(th["mean"].get<double>(), r.throughput.mean);
    EXPECT_EQ(th["stdev"].get<double>(), r.throughput.stdev);
    EXPECT_NEAR(th["ci95"].get<double>(), 2.2621571627982055 * r.throughput.stdev / 3, 1e-15);
    EXPECT_FALSE(th.contains("nonfinite"));
    EXPECT_EQ(j["meanflowtime"].get<double>(), r.meanflowtime);

    ASSERT_EQ(j["buffers"].size(), 1u);
    const json &b = j["buffers"][0];
    EXPECT_EQ(b["buffer"], 1);
    EXPECT_EQ(b["meancontent"]["mean"].get<double>(), r.meancontent[0].mean);
    EXPECT_TRUE(b["stdvcontent"]["ci95"].is_number());
    ASSERT_EQ(b["distribution"]["edges"].size(), 101u);
    ASSERT_EQ(b["distribution"]["fractions"].size(), 100u);
    EXPECT_EQ(b["distribution"]["edges"][0], 0);
    EXPECT_EQ(b["distribution"]["edges"][1], 0.25);
    EXPECT_EQ(b["distribution"]["edges"][100], 25);
    double sum = 0;
    for (const json &f : b["distribution"]["fractions"])
        sum += f.get<double>();
    EXPECT_NEAR(sum, 1, 1e-4);

    ASSERT_EQ(j["machines"].size(), 2u);
    for (int m = 0; m < 2; m++) {
        const json &mj = j["machines"][m];
        EXPECT_EQ(mj["machine"], m);
        EXPECT_EQ(mj["fractionmaxrate"]["mean"].get<double>(), r.fractionmaxrate[m].mean);
        EXPECT_NEAR(mj["fractionmaxrate"]["ci95"].get<double>(),
                    2.2621571627982055 * r.fractionmaxrate[m].stdev / 3, 1e-15);
        EXPECT_EQ(mj["meandurationmaxrate"]["stdev"].get<double>(), r.meandurationmaxrate[m].stdev);
    }
}

TEST(Json, OneRunHasNullIntervalsWithoutFlags) {
    json j = roundtrip(report::tojson(parsed(simulate(description("onerun")))));
    EXPECT_EQ(j["parameters"]["nrrun"], 1);
    EXPECT_TRUE(j["throughput"]["ci95"].is_null());
    EXPECT_EQ(j["throughput"]["stdev"], 0);
    EXPECT_FALSE(j["throughput"].contains("nonfinite"));
    for (const json &m : j["machines"]) {
        EXPECT_TRUE(m["fractionmaxrate"]["ci95"].is_null());
        EXPECT_TRUE(m["meandurationmaxrate"]["ci95"].is_null());
    }
}

TEST(Json, NotANumberAndInfinityBecomeNullWithAFlag) {
    json j = roundtrip(report::tojson(parsed(simulate(description("nan")))));
    const json &d = j["machines"][1]["meandurationmaxrate"];
    EXPECT_TRUE(d["mean"].is_null());
    EXPECT_TRUE(d["stdev"].is_null());
    EXPECT_TRUE(d["ci95"].is_null());
    EXPECT_EQ(d["nonfinite"]["mean"], "nan");
    EXPECT_EQ(d["nonfinite"]["stdev"], "nan");
    EXPECT_EQ(d["nonfinite"]["ci95"], "nan");
    EXPECT_FALSE(j["machines"][0]["meandurationmaxrate"].contains("nonfinite"));

    json h = roundtrip(report::tojson(parsed(slurp(TESTDATA_DIR "/nonfinite.txt"))));
    EXPECT_TRUE(h["meanflowtime"].is_null());
    EXPECT_EQ(h["nonfinite"]["meanflowtime"], "inf");
    const json &f0 = h["machines"][0]["fractionmaxrate"];
    EXPECT_EQ(f0["mean"].get<double>(), 0.234915);
    EXPECT_TRUE(f0["stdev"].is_null());
    EXPECT_EQ(f0["nonfinite"]["stdev"], "-inf");
    EXPECT_EQ(f0["nonfinite"]["ci95"], "-inf");
    EXPECT_EQ(h["machines"][0]["meandurationmaxrate"]["nonfinite"]["mean"], "nan"); // "-nan"
}

TEST(Json, NonfiniteArrayEntriesAreFlaggedByIndex) {
    Report r = parsed(simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    r.distributions[0].fractions[7] = std::nan("");
    r.distributions[0].edges[100] = INFINITY;
    json j = roundtrip(report::tojson(r));
    const json &d = j["buffers"][0]["distribution"];
    EXPECT_TRUE(d["fractions"][7].is_null());
    EXPECT_EQ(d["nonfinite"]["fractions[7]"], "nan");
    EXPECT_EQ(d["nonfinite"]["edges[100]"], "inf");
    EXPECT_EQ(d["nonfinite"].size(), 2u);
}

TEST(Csv, OneRowPerFigure) {
    Report r = parsed(simulate(description("three")));
    std::vector<std::string> l = lines(report::tocsv(r));
    // throughput, 2 per buffer, flow time, 2 per machine.
    ASSERT_EQ(l.size(), 1u + 1 + 2 * 3 + 1 + 2 * 4);
    EXPECT_EQ(l[0], "section,index,mean,stdev,ci95");
    auto ci = report::ci95(r.throughput, 5);
    EXPECT_EQ(l[1], "throughput,," + report::shortest(r.throughput.mean) + "," +
                        report::shortest(r.throughput.stdev) + "," + report::shortest(*ci));
    EXPECT_EQ(l[2].rfind("meancontent,1,", 0), 0u);
    EXPECT_EQ(l[3].rfind("stdvcontent,1,", 0), 0u);
    EXPECT_EQ(l[6].rfind("meancontent,3,", 0), 0u);
    EXPECT_EQ(l[8], "meanflowtime,," + report::shortest(r.meanflowtime) + ",,");
    EXPECT_EQ(l[9].rfind("fractionmaxrate,0,", 0), 0u);
    EXPECT_EQ(l[16].rfind("meandurationmaxrate,3,", 0), 0u);
    for (const std::string &row : l)
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 4) << row;
}

TEST(Csv, EmptyIntervalForOneRunAndNanSpelledOut) {
    std::vector<std::string> one = lines(report::tocsv(parsed(simulate(description("onerun")))));
    EXPECT_EQ(one[1].back(), ','); // throughput: no ci95
    std::vector<std::string> n = lines(report::tocsv(parsed(simulate(description("nan")))));
    EXPECT_EQ(n.back(), "meandurationmaxrate,1,nan,nan,nan");
    std::vector<std::string> h = lines(report::tocsv(parsed(slurp(TESTDATA_DIR "/nonfinite.txt"))));
    EXPECT_EQ(h[4], "meanflowtime,,inf,,");
}

TEST(Shortest, RoundTripsAndSpellsNonfinite) {
    EXPECT_EQ(report::shortest(1.07461), "1.07461");
    EXPECT_EQ(report::shortest(5e5), "500000");
    EXPECT_EQ(report::shortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(report::shortest(std::nan("")), "nan");
    EXPECT_EQ(report::shortest(-std::nan("")), "nan");
    EXPECT_EQ(report::shortest(-INFINITY), "-inf");
}
