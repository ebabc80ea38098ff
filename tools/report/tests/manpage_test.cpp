// The manual page docs/fluidline.1: it lists every input item in the order fluidline reads
// them, the exit statuses, and its examples run as it says.

#include <gtest/gtest.h>

#include "support.h"

using namespace reporttest;

TEST(ManPage, ListsEveryInputItemInOrder) {
    std::string page = slurp(MANPAGE);
    ASSERT_FALSE(page.empty());
    size_t at = page.find(".SH INPUT FORMAT");
    ASSERT_NE(at, std::string::npos);
    for (const char *item : {".BI length ", ".BI machine ", ".BI uptimemean ", ".BI uptimesd ",
                             ".BI uptimem3 ", ".BI downtimemean ", ".BI downtimesd ",
                             ".BI downtimem3 ", ".BI ratemax ", "The output factor", ".BI buffer ",
                             ".BI capacity ", ".BI seed ", ".BI runlength ", ".BI nrrun "}) {
        // Each search starts where the previous item was found, so an item that stands only
        // earlier in the page counts as missing. This is what checks the order and not just the
        // presence.
        size_t next = page.find(item, at);
        ASSERT_NE(next, std::string::npos) << item << " missing or out of order";
        at = next;
    }
}

TEST(ManPage, HasTheSectionsAndExitStatuses) {
    std::string page = slurp(MANPAGE);
    for (const char *s : {".TH FLUIDLINE 1", ".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION",
                          ".SH OPTIONS", ".SH INPUT FORMAT", ".SH OUTPUT", ".SH EXIT STATUS",
                          ".SH DIAGNOSTICS", ".SH EXAMPLES", "\\-\\-help", "\\-\\-version"})
        EXPECT_NE(page.find(s), std::string::npos) << s;
    // The statuses are sought from this heading onward, since strings as short as ".B 0" could
    // match in an earlier section. If the heading is absent the position is npos, and these
    // searches fail as well.
    size_t exit = page.find(".SH EXIT STATUS");
    for (const char *s : {".B 0", ".B 1", ".B 2", "fluidline: input: "})
        EXPECT_NE(page.find(s, exit), std::string::npos) << s;
}

// The refusal messages the page quotes are the ones fluidline prints.
TEST(ManPage, QuotedRefusalsAreReal) {
    std::string sample = slurp(EXAMPLES_DIR "/sample.txt");
    std::string page = slurp(MANPAGE);
    struct {
        std::string from, to, message;
    } cases[] = {
        {"ratemax 1.2", "ratemax fast",
         "fluidline: input: machine 1: ratemax: expected a number, found \"fast\"\n"},
        {"length 1", "length 120", "fluidline: input: length: 120 is outside 1..99\n"},
        {"runlength 5e5", "runlength 0",
         "fluidline: input: runlength: 0 is not a finite number > 0\n"},
        {"nrrun 10", "nrrun 0x10",
         "fluidline: input: nrrun: \"0x10\" is not an integer: read as 0, which is outside "
         "1..999\n"},
    };
    for (const auto &c : cases) {
        std::string d = sample;
        // Only the first occurrence is changed, and it must exist: replace throws when find
        // returned npos, so the sample's wording and these cases have to change together. "ratemax
        // 1.2" picks out machine 1, since machine 0 has 1.5.
        d.replace(d.find(c.from), c.from.size(), c.to);
        Ran r = runprogram({FLUIDLINE_BIN}, d);
        EXPECT_EQ(r.status, 2);
        // A refused input prints nothing on standard output, not even part of a report.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        // The message includes its newline, so the page must quote it on one line, right up to the
        // line's end.
        EXPECT_NE(page.find(c.message), std::string::npos) << c.message;
    }
}

// The warnings the page quotes are the ones fluidline prints, and the report is that of the
// values read.
TEST(ManPage, QuotedWarningsAreReal) {
    std::string sample = slurp(EXAMPLES_DIR "/sample.txt");
    std::string page = slurp(MANPAGE);
    std::string moved = sample, onerun = sample;
    // This must match the sample exactly, its run of spaces included, or the replace below throws.
    // Values are read by position: after the move the fourth one here, where ratemax is expected,
    // is the 10 that follows "downtimesd".
    const std::string items = "downtimemean 10 downtimesd 10 downtimem3 6e3\nratemax 1.5     q 1";
    moved.replace(moved.find(items), items.size(),
                  "ratemax 1.5 q 1 downtimemean 10 downtimesd 10 downtimem3 6e3");
    onerun.replace(onerun.find("nrrun 10"), 8, "nrrun 1e2");
    const std::string quoted[] = {
        "fluidline: warning: machine 0: the value of ratemax is labelled \"downtimesd\"\n",
        "fluidline: warning: nrrun: \"1e2\" is not an integer: read as 1, with \"e2\" ignored\n"};
    Ran r = runprogram({FLUIDLINE_BIN}, moved);
    EXPECT_EQ(r.status, 0);
    // The move shifts other labels too, so the warning is only sought among the output; the run
    // below must print its one warning and nothing else.
    EXPECT_NE(r.err.find(quoted[0]), std::string::npos) << r.err;
    r = runprogram({FLUIDLINE_BIN}, onerun);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, quoted[1]);
    // The report shows the value that was used, 1, and not the text "1e2".
    EXPECT_NE(r.out.find("\nnrrun      1\n"), std::string::npos);
    for (const std::string &q : quoted)
        EXPECT_NE(page.find(q), std::string::npos) << q;
}

// The one-line description of the EXAMPLES section is the sample.
TEST(ManPage, OneLineExampleIsTheSample) {
    // The input is pairs of a label and a value, and numbers do as labels: "1 1" is length 1, "0
    // 17" is seed 17 and "0 10" is nrrun 10.
    std::string oneline = "1 1  0 0  1 100 2 100 3 6e6 4 10 5 10 6 6e3 7 1.5 8 1 "
                          "0 1  1 200 2 100 3 15e6 4 20 5 20 6 48e3 7 1.2 8 1 "
                          "0 1  1 25  0 17  0 5e5  0 10\n";
    std::string page = slurp(MANPAGE);
    // The page is searched only for the start of the line, up to machine 0's last value, while the
    // whole line is simulated below.
    EXPECT_NE(page.find("echo 1 1  0 0  1 100 2 100 3 6e6 4 10 5 10 6 6e3 7 1.5 8 1"),
              std::string::npos);
    EXPECT_EQ(simulate(oneline), simulate(slurp(EXAMPLES_DIR "/sample.txt")));
}
