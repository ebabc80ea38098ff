// fluidline-plot's pictures: valid PNG and SVG files of the requested size, from a report and
// from the JSON. Skipped only where gnuplot is not installed (CI installs it).

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "plot.h"
#include "support.h"
#include "tquantile.h"

using namespace reporttest;

namespace {

#ifdef REQUIRE_GNUPLOT
#define NEED_GNUPLOT() ASSERT_TRUE(havegnuplot()) << "gnuplot is not installed, and CI needs it"
#else
#define NEED_GNUPLOT()                                                                             \
    do {                                                                                           \
        if (!havegnuplot())                                                                        \
            GTEST_SKIP() << "gnuplot is not installed";                                            \
    } while (0)
#endif

uint32_t be32(const std::string &s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

uint32_t crc32(const std::string &s, size_t from, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = from; i < from + n; i++) {
        c ^= uint8_t(s[i]);
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c ^ 0xffffffffu;
}

// A PNG: the signature, then chunks with good CRCs from IHDR to IEND; its size from IHDR.
void checkpng(const std::string &png, uint32_t width, uint32_t height) {
    ASSERT_GT(png.size(), 8u + 25 + 12);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(be32(png, 8), 13u);
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), width);
    EXPECT_EQ(be32(png, 20), height);
    size_t at = 8;
    bool end = false, data = false;
    while (at + 12 <= png.size()) {
        uint32_t len = be32(png, at);
        ASSERT_LE(at + 12 + len, png.size());
        std::string type = png.substr(at + 4, 4);
        EXPECT_EQ(be32(png, at + 8 + len), crc32(png, at + 4, 4 + len)) << type;
        data = data || type == "IDAT";
        at += 12 + len;
        if (type == "IEND") {
            end = true;
            break;
        }
    }
    EXPECT_TRUE(data);
    EXPECT_TRUE(end);
    EXPECT_EQ(at, png.size());
}

// An SVG: the root element svg with the given width and height, closed at the end.
void checksvg(const std::string &svg, int width, int height) {
    // After the XML declaration and any comments, the first element is svg.
    size_t at = 0;
    while (true) {
        at = svg.find('<', at);
        ASSERT_NE(at, std::string::npos);
        if (svg.compare(at, 2, "<?") == 0 || svg.compare(at, 4, "<!--") == 0) {
            at = svg.find('>', at);
            ASSERT_NE(at, std::string::npos);
            continue;
        }
        break;
    }
    ASSERT_EQ(svg.compare(at, 4, "<svg"), 0) << svg.substr(at, 40);
    ASSERT_TRUE(std::isspace(static_cast<unsigned char>(svg[at + 4])));
    size_t end = svg.find('>', at);
    ASSERT_NE(end, std::string::npos);
    std::string tag = svg.substr(at, end - at + 1);
    EXPECT_NE(tag.find("width=\"" + std::to_string(width) + "\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("height=\"" + std::to_string(height) + "\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << tag;
    size_t close = svg.rfind("</svg>");
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(svg.find_first_not_of(" \t\r\n", close + 6), std::string::npos);
}

} // namespace

TEST(Plot, PngOfTheSampleAtTheRequestedSize) {
    NEED_GNUPLOT();
    TempDir dir;
    std::string out = dir.file("sample.png");
    Result r = run({PLOT_BIN, "--size", "900x500", "-o", out},
                   simulate(readfile(EXAMPLES_DIR "/sample.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    checkpng(readfile(out), 900, 500);
}

TEST(Plot, DefaultSizeFollowsThePanels) {
    NEED_GNUPLOT();
    TempDir dir;
    for (const char *name : {"three", "onerun"}) {
        SCOPED_TRACE(name);
        std::string text = simulate(description(name));
        report::Report rep;
        report::ParseError err;
        ASSERT_TRUE(report::parsereport(text, rep, err));
        int w, h;
        report::defaultsize(report::plotdata(rep), w, h);
        std::string out = dir.file(std::string(name) + ".PNG");
        Result r = run({PLOT_BIN, "-o", out}, text);
        ASSERT_EQ(r.status, 0) << r.err;
        checkpng(readfile(out), w, h);
    }
    int w, h;
    report::PlotData four;
    four.buffers.resize(3);
    four.machines.resize(4);
    report::defaultsize(four, w, h);
    EXPECT_EQ(w, 2 * 560); // 4 panels: 2 by 2
    EXPECT_EQ(h, 2 * 400 + 40);
}

TEST(Plot, SvgFromAReportAndFromTheJson) {
    NEED_GNUPLOT();
    TempDir dir;
    std::string text = simulate(description("three"));
    Result a = run({PLOT_BIN, "-o", dir.file("a.svg"), "--size", "1000x700"}, text);
    ASSERT_EQ(a.status, 0) << a.err;
    checksvg(readfile(dir.file("a.svg")), 1000, 700);

    Result json = run({REPORT_BIN}, text);
    ASSERT_EQ(json.status, 0);
    writefile(dir.file("r.json"), json.out);
    Result b = run({PLOT_BIN, "--size", "1000x700", "-o", dir.file("b.svg"), dir.file("r.json")});
    ASSERT_EQ(b.status, 0) << b.err;
    checksvg(readfile(dir.file("b.svg")), 1000, 700);
    // The same picture either way: the JSON holds everything the report's plot shows.
    EXPECT_EQ(readfile(dir.file("a.svg")), readfile(dir.file("b.svg")));
}

TEST(Plot, NanFiguresOneRunAndLogScale) {
    NEED_GNUPLOT();
    TempDir dir;
    for (const char *name : {"nan", "onerun"}) {
        SCOPED_TRACE(name);
        std::string out = dir.file(std::string(name) + ".png");
        Result r =
            run({PLOT_BIN, "--logy", "--size", "640x480", "-o", out}, simulate(description(name)));
        ASSERT_EQ(r.status, 0) << r.err;
        checkpng(readfile(out), 640, 480);
    }
    Result nf = run({PLOT_BIN, "-o", dir.file("nf.svg"), TESTDATA_DIR "/nonfinite.txt"});
    ASSERT_EQ(nf.status, 0) << nf.err;
    int w, h;
    report::PlotData d;
    d.buffers.resize(1);
    d.machines.resize(2);
    report::defaultsize(d, w, h);
    checksvg(readfile(dir.file("nf.svg")), w, h);
}

TEST(Plot, AnOutputNameWithQuotesAndSpacesIsOnlyAFileName) {
    NEED_GNUPLOT();
    TempDir dir;
    // Were the name put into gnuplot's script, this would end the string and run a command.
    std::string out = dir.file("it's \"a\" plot'; system 'touch pwned'; '.png");
    Result r = run({PLOT_BIN, "--size", "300x200", "-o", out},
                   simulate(readfile(EXAMPLES_DIR "/sample.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    checkpng(readfile(out), 300, 200);
    EXPECT_FALSE(std::ifstream(dir.file("pwned")).good());
    EXPECT_FALSE(std::ifstream("pwned").good());
}

TEST(Plot, ScriptHoldsOnlyNumbersAndFixedText) {
    std::string text = simulate(readfile(EXAMPLES_DIR "/sample.txt"));
    report::Report rep;
    report::ParseError err;
    ASSERT_TRUE(report::parsereport(text, rep, err));
    report::PlotOptions o;
    o.width = 800;
    o.height = 450;
    std::string s = report::plotscript(report::plotdata(rep), o);
    EXPECT_NE(s.find("set terminal pngcairo size 800,450"), std::string::npos);
    EXPECT_EQ(s.find("set output"), std::string::npos);
    EXPECT_EQ(s.find("system"), std::string::npos);
    EXPECT_EQ(s.find('/'), std::string::npos); // data by relative names only
    EXPECT_NE(s.find("plot \"buffer1.dat\""), std::string::npos);
    EXPECT_NE(s.find("plot \"machines.dat\""), std::string::npos);
    EXPECT_NE(s.find("throughput 1.07461 \u00b1 "), std::string::npos) << s;
    o.format = report::PlotFormat::SVG;
    EXPECT_NE(report::plotscript(report::plotdata(rep), o).find("set terminal svg size 800,450"),
              std::string::npos);
}

TEST(Plot, DataFilesPutEachBarOnItsBin) {
    std::string text = simulate(readfile(EXAMPLES_DIR "/sample.txt"));
    report::Report rep;
    report::ParseError err;
    ASSERT_TRUE(report::parsereport(text, rep, err));
    TempDir dir;
    std::string msg;
    ASSERT_TRUE(report::writeplotdata(report::plotdata(rep), dir.path, msg)) << msg;
    std::istringstream in(readfile(dir.file("buffer1.dat")));
    std::string line;
    std::getline(in, line); // header
    for (int k = 0; k < 100; k++) {
        ASSERT_TRUE(std::getline(in, line));
        double center, fraction, width;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &center, &fraction, &width), 3);
        EXPECT_NEAR(center, 0.25 * k + 0.125, 1e-12) << k; // capacity 25: bins 0.25 wide
        EXPECT_NEAR(width, 0.25, 1e-12);
        EXPECT_EQ(fraction, rep.distributions[0].fractions[k]);
    }
    std::istringstream m(readfile(dir.file("machines.dat")));
    std::getline(m, line);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(std::getline(m, line));
        int machine;
        double f, ci;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %lf", &machine, &f, &ci), 3);
        EXPECT_EQ(machine, i);
        EXPECT_EQ(f, rep.fractionmaxrate[i].mean);
        EXPECT_NEAR(ci, *report::ci95(rep.fractionmaxrate[i], 10), 1e-15);
    }
}
