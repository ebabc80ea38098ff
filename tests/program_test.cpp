// The program as a user meets it: its arguments, and what a refused description gives on
// standard output, standard error and in the exit status.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

struct Result {
    int status;
    std::string out, err;
};

static std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Run the program with the given arguments and standard input text.
static Result run(const std::string &args, const std::string &input) {
    // Tests run in parallel: each gets files of its own.
    std::string dir = testing::TempDir() + "fluidline-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                      std::to_string(getpid());
    std::string in = dir + ".in", out = dir + ".out", err = dir + ".err";
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd =
        std::string(FLUIDLINE_PROG) + " " + args + " < " + in + " > " + out + " 2> " + err;
    int rc = std::system(cmd.c_str());
    Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
    for (const std::string &f : {in, out, err})
        std::remove(f.c_str());
    return r;
}

static const std::string sample = slurp(EXAMPLES_DIR "/sample.txt");

TEST(Program, HelpAndVersion) {
    Result help = run("--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: fluidline < line.txt", 0), 0u);
    Result version = run("--version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("fluidline ", 0), 0u);
    Result bad = run("-x", sample);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("fluidline: unknown argument \"-x\"\nusage:", 0), 0u);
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
        Result r = run("", c.input);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Program, SlowFitIsWarnedOnceAndRuns) {
    std::string text = sample;
    text.replace(text.find("uptimesd 100"), 12, "uptimesd 0.5"); // cv2 2.5e-5 on machine 0
    text.replace(text.find("runlength 5e5"), 13, "runlength 2e3");
    Result r = run("", text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "fluidline: warning: machine 0: a fit needs about 40000 phases per draw; "
                     "the simulation will be slow\n");
    EXPECT_NE(r.out.find("throughput"), std::string::npos);
}
