// The six programs speak alike: -h and --help, --version, a long option's value joined by "="
// or apart, one line and status 2 for a bad option or a missing value, the same options in
// --help as in the manual page, and the same EXIT STATUS section in every page.

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using namespace reporttest;

namespace {

// A program, with one run given a valued option twice: joined to its value and apart from it
// (both must do the same), or, for a program without valued options, a flag given a value.
struct Program {
    std::string bin, name, page;
    const char *valued; // a long option that takes a value, or nullptr
    std::vector<std::string> joined, apart;
    std::string input; // standard input of those runs
};

std::vector<Program> programs(const TempDir &dir) {
    const std::string sample = slurp(EXAMPLES_DIR "/sample.txt");
    const std::string onerun = description("onerun");
    spit(dir.file("line.txt"), onerun);
    spit(dir.file("report.txt"), simulate(onerun));
    Ran split =
        runprogram({FLUIDLINE_BIN, "--states", dir.file("split.json"), dir.file("line.txt")});
    EXPECT_EQ(split.status, 0) << split.err;
    return {
        {FLUIDLINE_BIN,
         "fluidline",
         DOCS_DIR "/fluidline.1",
         "states",
         {FLUIDLINE_BIN, "--states=" + dir.file("a.json"), dir.file("line.txt")},
         {FLUIDLINE_BIN, "--states", dir.file("b.json"), dir.file("line.txt")},
         ""},
        {REPORT_BIN,
         "fluidline-report",
         DOCS_DIR "/fluidline-report.1",
         "states",
         {REPORT_BIN, "--csv", "--states=" + dir.file("split.json"), dir.file("report.txt")},
         {REPORT_BIN, "--csv", "--states", dir.file("split.json"), dir.file("report.txt")},
         ""},
        // A picture needs gnuplot: the value shows in the refusal of its extension.
        {PLOT_BIN,
         "fluidline-plot",
         DOCS_DIR "/fluidline-plot.1",
         "output",
         {PLOT_BIN, "--output=" + dir.file("p.pdf"), dir.file("report.txt")},
         {PLOT_BIN, "-o", dir.file("p.pdf"), dir.file("report.txt")},
         ""},
        {SWEEP_BIN,
         "fluidline-sweep",
         DOCS_DIR "/fluidline-sweep.1",
         "set",
         {SWEEP_BIN, dir.file("line.txt"), "--set=seed=1,2", "--jobs=1"},
         {SWEEP_BIN, dir.file("line.txt"), "--set", "seed=1,2", "-j", "1"},
         ""},
        {EXACT_BIN,
         "fluidline-exact",
         DOCS_DIR "/fluidline-exact.1",
         nullptr,
         {EXACT_BIN, "--json=1"},
         {EXACT_BIN, "--json=yes"},
         sample},
        {APPROX_BIN,
         "fluidline-approx",
         DOCS_DIR "/fluidline-approx.1",
         nullptr,
         {APPROX_BIN, "--strict=1"},
         {APPROX_BIN, "--strict=yes"},
         sample},
    };
}

// The options a text names in roff (\-\-name, \-x) or plain (--name, -x) spelling.
std::set<std::string> optionsin(const std::string &roff) {
    std::string text;
    for (size_t k = 0; k < roff.size(); k++)
        if (roff[k] != '\\' || k + 1 == roff.size() || roff[k + 1] != '-')
            text += roff[k];
    std::set<std::string> found;
    static const std::regex option(R"((^|[^-\w])(--[a-z][a-z-]*|-[a-zA-Z])(?![\w-]))");
    for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m)
        found.insert((*m)[2]);
    return found;
}

// A section of a manual page, from its .SH line to the next.
std::string section(const std::string &page, const std::string &name) {
    size_t from = page.find(".SH " + name + "\n");
    if (from == std::string::npos)
        return "";
    size_t to = page.find("\n.SH ", from + 1);
    return page.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

TEST(Interface, EveryProgramSpeaksAlike) {
    TempDir dir;
    for (const Program &p : programs(dir)) {
        SCOPED_TRACE(p.name);
        Ran help = runprogram({p.bin, "--help"}), h = runprogram({p.bin, "-h"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("usage: " + p.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("Exit status: 0 done, 1 failed, 2 refused input or usage, 3 "
                                "write error, 130 interrupted\n"),
                  std::string::npos);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, help.out);
        Ran version = runprogram({p.bin, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, p.name + " " FLUIDLINE_VERSION "\n");

        // Refusals: one line naming the option, a pointer to --help, status 2, no output.
        const std::string see = "; see " + p.name + " --help\n";
        std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
            {{"--sise"}, "unknown option --sise"},
            {{"-Z"}, "unknown option -Z"},
            {{"--vers"}, "unknown option --vers"}, // no abbreviations
            {{"--version=2"}, "option --version takes no value"},
            {{"--help=me"}, "option --help takes no value"},
        };
        if (p.valued) {
            const std::string opt = std::string("--") + p.valued;
            refused.push_back({{opt}, "option " + opt + " needs a value"});
            refused.push_back({{opt + "="}, "option " + opt + " needs a value"});
        }
        for (auto &[args, says] : refused) {
            args.insert(args.begin(), p.bin);
            Ran r = runprogram(args, p.input);
            EXPECT_EQ(r.status, 2) << args[1];
            EXPECT_EQ(r.out, "") << args[1];
            EXPECT_EQ(r.err, p.name + ": " + says + see);
        }

        // A value joined by "=" is the value apart.
        Ran joined = runprogram(p.joined, p.input), apart = runprogram(p.apart, p.input);
        EXPECT_EQ(joined.status, apart.status);
        EXPECT_EQ(joined.out, apart.out);
        EXPECT_EQ(joined.err, apart.err);
        if (p.valued == nullptr) {
            const std::string flag = p.joined[1].substr(0, p.joined[1].find('='));
            EXPECT_EQ(joined.status, 2);
            EXPECT_EQ(joined.err, p.name + ": option " + flag + " takes no value" + see);
        } else if (p.name == "fluidline-plot") {
            EXPECT_EQ(joined.status, 2);
            EXPECT_EQ(joined.err, "fluidline-plot: the output file must end in .png or .svg" + see);
        } else {
            EXPECT_EQ(joined.status, 0) << joined.err;
            EXPECT_FALSE(joined.out.empty());
        }
    }
    EXPECT_EQ(slurp(dir.file("a.json")), slurp(dir.file("b.json")));
    EXPECT_FALSE(slurp(dir.file("a.json")).empty());
}

// Every option of --help is in the OPTIONS section of the manual page and no other; every page
// has the one EXIT STATUS section and says where the documents and examples are installed.
TEST(Interface, ManualPagesMatchTheHelp) {
    TempDir dir;
    std::string exitstatus;
    for (const Program &p : programs(dir)) {
        SCOPED_TRACE(p.name);
        Ran help = runprogram({p.bin, "--help"});
        ASSERT_EQ(help.status, 0);
        std::string listed; // the help's option column: "  -o, --output FILE"
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  -", 0) == 0)
                listed += line.substr(0, line.find("  ", 2)) + "\n";
        const std::string page = slurp(p.page);
        ASSERT_FALSE(page.empty());
        std::string items; // the lines after .TP in OPTIONS: the options the page describes
        std::istringstream roff(section(page, "OPTIONS"));
        for (std::string line, last; std::getline(roff, line); last = line)
            if (last.rfind(".TP", 0) == 0)
                items += line + "\n";
        std::set<std::string> inhelp = optionsin(listed);
        EXPECT_EQ(optionsin(items), inhelp) << listed << items;
        EXPECT_TRUE(inhelp.count("--help") && inhelp.count("-h") && inhelp.count("--version"));

        std::string status = section(page, "EXIT STATUS");
        for (const char *code : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n", "\n.B 3\n", "\n.B 130\n"})
            EXPECT_NE(status.find(code), std::string::npos) << code;
        if (exitstatus.empty())
            exitstatus = status;
        EXPECT_EQ(status, exitstatus);
        EXPECT_NE(section(page, "DIAGNOSTICS").find(".B 2\n"), std::string::npos);
        EXPECT_NE(section(page, "FILES").find(".I share/doc/fluidline/"), std::string::npos);
    }
}

} // namespace
