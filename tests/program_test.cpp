// The program as a user meets it: its arguments, and what a refused description gives on
// standard output, standard error and in the exit status.

#include <string>

#include <gtest/gtest.h>

#include "support/testsupport.h"

// Run the program with the given arguments (shell words, redirections included) and standard
// input text, and collect its outputs.
static Ran run(const std::string &args, const std::string &input = "") {
    return runshell(std::string(FLUIDLINE_PROG) + " " + args, input);
}

static const std::string sample = slurp(EXAMPLES_DIR "/sample.txt");

TEST(Program, HelpAndVersion) {
    Ran help = run("--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: fluidline < line.txt", 0), 0u);
    EXPECT_NE(help.out.find("man fluidline"), std::string::npos);
    Ran h = run("-h", "");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    Ran version = run("--version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("fluidline ", 0), 0u);
    Ran bad = run("-x", sample);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "fluidline: unknown option -x; see fluidline --help\n");
}

TEST(Program, RefusalIsOneLineOnStandardErrorAndStatusTwo) {
    const struct {
        std::string input, err;
    } cases[] = {
        {"length 1 machine 0", "fluidline: input: machine 0: end of input before the value of "
                               "uptimemean\n"},
        {sample.substr(0, sample.find("capacity")) + "capacity -4 seed 1 runlength 1 nrrun 1",
         "fluidline: input: buffer 1: capacity: -4 is not a finite number >= 0\n"},
    };
    for (const auto &c : cases) {
        Ran r = run("", c.input);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Program, SlowFitIsWarnedOnceAndRuns) {
    std::string text = sample;
    text.replace(text.find("uptimesd 100"), 12, "uptimesd 0.5"); // cv2 2.5e-5 on machine 0
    text.replace(text.find("runlength 5e5"), 13, "runlength 2e3");
    Ran r = run("", text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "fluidline: warning: machine 0: a fit needs about 40000 phases per draw; "
                     "the simulation will be slow\n");
    EXPECT_NE(r.out.find("throughput"), std::string::npos);
}

// The description from a file named on the command line, "-" or standard input: the same
// report. What cannot be read is refused with one line naming it.
TEST(Program, DescriptionFromAFileOrStandardInput) {
    TempDir dir;
    std::string path = dir.file("line.txt");
    spit(path, sample);
    Ran piped = run("", sample);
    ASSERT_EQ(piped.status, 0);
    ASSERT_NE(piped.out.find("throughput"), std::string::npos);
    for (const std::string &args : {path + " < /dev/null", "- < " + path, "--strict " + path}) {
        SCOPED_TRACE(args);
        Ran r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, piped.out);
        EXPECT_EQ(r.err, "");
    }
    std::string missing = dir.file("missing.txt");
    const struct {
        std::string args, err;
    } refused[] = {
        {missing, "fluidline: cannot open " + missing + ": No such file or directory\n"},
        {"/ < " + path, "fluidline: input: /: read error: Is a directory\n"},
        {"< /", "fluidline: input: standard input: read error: Is a directory\n"},
        {"<&-", "fluidline: input: standard input: read error: Bad file descriptor\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args);
        Ran r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    Ran two = run(path + " " + path);
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err, "fluidline: one description only: \"" + path + "\" and \"" + path +
                           "\"; see fluidline --help\n");
}

// A label naming another item and an integer cut short are warnings on standard error; the
// report is the one the values give, byte for byte. --strict refuses the first of them with
// one line and nothing on standard output.
TEST(Program, WarningsAndStrict) {
    Ran plain = run("", sample);
    ASSERT_EQ(plain.status, 0);
    std::string swapped = sample;
    swapped.replace(swapped.find("uptimesd 100  uptimem3"), 22, "uptimem3 100  uptimesd");
    std::string tenruns = sample;
    tenruns.replace(tenruns.find("nrrun 10"), 8, "nrrun 1e1");
    std::string onerun = sample;
    onerun.replace(onerun.find("nrrun 10"), 8, "nrrun 1");
    const struct {
        std::string text, same, warnings;
    } cases[] = {
        {swapped, sample,
         "fluidline: warning: machine 0: the value of uptimesd is labelled \"uptimem3\"\n"
         "fluidline: warning: machine 0: the value of uptimem3 is labelled \"uptimesd\"\n"},
        {tenruns, onerun,
         "fluidline: warning: nrrun: \"1e1\" is not an integer: read as 1, with \"e1\" "
         "ignored\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.warnings);
        Ran warned = run("", c.text);
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(warned.err, c.warnings);
        EXPECT_EQ(warned.out, run("", c.same).out);
        Ran strict = run("--strict", c.text);
        EXPECT_EQ(strict.status, 2);
        EXPECT_EQ(strict.out, "");
        std::string first = c.warnings.substr(0, c.warnings.find('\n') + 1);
        EXPECT_EQ(strict.err, "fluidline: input: " + first.substr(first.find("warning: ") + 9));
    }
}

// The examples are labelled right: strict runs give no word on standard error.
TEST(Program, ExamplesAreStrictlyClean) {
    for (const char *name : {"sample", "cascade", "yield", "bottleneck"}) {
        SCOPED_TRACE(name);
        Ran r = run(std::string("--strict ") + EXAMPLES_DIR + "/" + name + ".txt");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}
