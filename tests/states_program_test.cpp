// fluidline --states FILE as a user meets it: the report the same with it and without it, the
// file's figures beside the report's, and refusals that leave files as they were.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder of the test's own, with the names of what is in it.
struct Folder : TempDir {
    fs::path dir{path};
    // Sorted because directory_iterator promises no order. The tests compare the whole list, so a
    // leftover temporary file fails them as well.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto &e : fs::directory_iterator(dir))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

// Run the program in folder f with the given arguments on the description in input.
Ran run(const Folder &f, const std::string &args, const std::string &input) {
    // The cd makes relative names such as s.json land in f, and && keeps the program from running
    // elsewhere if the cd fails.
    return runshell("cd '" + f.path + "' && " + FLUIDLINE_PROG + " " + args, input);
}

// The mean of figure `name` of entry `index` in list `list` of a states file: the number after
// "\"name\": {\"mean\": " following the entry's opening.
double statesmean(const std::string &js, const std::string &list, const std::string &entry,
                  const std::string &name) {
    // Each search starts where the one before it matched, so the figure is looked for after its
    // entry's opening. A miss gives npos, which carries through to the check below.
    size_t at = js.find("\"" + list + "\": [");
    at = js.find("{" + entry + ",", at);
    at = at == std::string::npos ? at : js.find("\"" + name + "\": {\"mean\": ", at);
    EXPECT_NE(at, std::string::npos) << list << " " << entry << " " << name;
    if (at == std::string::npos)
        return NAN;
    // The quotes, colons, spaces, brace and the word mean around the name take 13 characters: for
    // maxrate the number starts 7 + 13 = 20 characters after at.
    return std::strtod(js.c_str() + at + name.size() + 13, nullptr);
}

// The mean of a report line "<label> <mean> stdev ...".
double reportmean(const std::string &rep, const std::string &label) {
    size_t at = rep.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    // The first match of label counts, and strtod skips the blank before the number. NAN for a
    // missing label also fails every EXPECT_NEAR that uses it.
    return at == std::string::npos ? NAN : std::strtod(rep.c_str() + at + label.size(), nullptr);
}

const std::string sample = slurp(EXAMPLES_DIR "/sample.txt");

} // namespace

TEST(StatesProgram, ReportIsTheSameAndTheFileAgreesWithIt) {
    for (const char *name : {"sample", "bottleneck", "cascade", "yield"}) {
        SCOPED_TRACE(name);
        Folder f;
        std::string text = slurp(std::string(EXAMPLES_DIR "/") + name + ".txt");
        Ran plain = run(f, "", text), kept = run(f, "--states s.json", text);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(kept.status, 0) << kept.err;
        EXPECT_EQ(kept.err, "");
        // Compared inside EXPECT_TRUE so that a failure prints one short message and not two whole
        // reports.
        EXPECT_TRUE(kept.out == plain.out) << "the report changed";
        ASSERT_EQ(f.names(), std::vector<std::string>{"s.json"});
        std::string js = slurp(f.dir / "s.json");
        EXPECT_EQ(js.rfind("{\"format\": \"fluidline-states\", \"version\": 1,", 0), 0u);
        // The report's length is the number of buffers; the machines run from 0 to N, one more
        // than that.
        int N = static_cast<int>(reportmean(plain.out, "length"));
        for (int i = 0; i <= N; i++) {
            std::string m = "\"machine\": " + std::to_string(i);
            // Rounding to six digits costs at most 5e-6 of the value: a printed 0.100000 can be
            // off by 5e-7. That sets the tolerance below.
            double fm = reportmean(plain.out, "fraction of time machine " + std::to_string(i) +
                                                  " produces at max rate is");
            // The report prints 6 significant digits.
            EXPECT_NEAR(statesmean(js, "machines", m, "maxrate"), fm, 5e-6 * fm) << m;
            // The six fractions must split the whole time among them. They are summed from the
            // file alone, without the report's rounding, so the tolerance can be as tight as
            // 1e-12.
            double sum = 0;
            for (const char *p :
                 {"maxrate", "slowedbyempty", "slowedbyfull", "starved", "blocked", "down"})
                sum += statesmean(js, "machines", m, p);
            EXPECT_NEAR(sum, 1, 1e-12) << m;
        }
        // The line's throughput is the output of its last machine, N.
        double th = reportmean(plain.out, "throughput");
        EXPECT_NEAR(statesmean(js, "machines", "\"machine\": " + std::to_string(N), "output"), th,
                    5e-6 * th);
    }
}

TEST(StatesProgram, RefusalsNameTheItemAndLeaveFilesAsTheyWere) {
    Folder f;
    std::ofstream(f.dir / "old.json") << "earlier figures\n";
    const struct {
        std::string args, input;
        int status;
        std::string err;
    } cases[] = {
        {"--states", sample, 2, "fluidline: option --states needs a value; see fluidline --help\n"},
        {"--states ''", sample, 2,
         "fluidline: option --states needs a value; see fluidline --help\n"},
        {"--states=", sample, 2,
         "fluidline: option --states needs a value; see fluidline --help\n"},
        {"--states a.json --states b.json", sample, 2,
         "fluidline: more than one --states; see fluidline --help\n"},
        {"--states a.json -x", sample, 2, "fluidline: unknown option -x; see fluidline --help\n"},
        {"--states no/such/dir.json", sample, 2,
         "fluidline: cannot write \"no/such/dir.json\": No such file or directory\n"},
        {"--states old.json", "length 1 machine 0", 2,
         "fluidline: input: machine 0: end of input before the value of uptimemean\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = run(f, c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // Only the start of standard error is compared, so text after the expected words does not
        // fail a case.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // Neither a.json nor a temporary file may remain, even where the option itself was good
        // and a later argument or the input was refused.
        EXPECT_EQ(f.names(), std::vector<std::string>{"old.json"});
        EXPECT_EQ(slurp(f.dir / "old.json"), "earlier figures\n");
    }
}

TEST(StatesProgram, ReplacesAFileWithTheUsualPermissionsOrWritesADevice) {
    Folder f;
    std::ofstream(f.dir / "old.json") << "earlier figures\n";
    // Created by the test under the same umask as the program, to show which permissions an
    // ordinary new file gets. A replacement left at mode 0600, as mkstemp makes it, would differ
    // under the common umask 022.
    std::ofstream(f.dir / "fresh") << "";
    Ran r = run(f, "--states old.json", sample);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.names(), (std::vector<std::string>{"fresh", "old.json"}));
    EXPECT_EQ(slurp(f.dir / "old.json").rfind("{\"format\": \"fluidline-states\"", 0), 0u);
    struct stat made, usual;
    ASSERT_EQ(stat((f.dir / "old.json").c_str(), &made), 0);
    ASSERT_EQ(stat((f.dir / "fresh").c_str(), &usual), 0);
    EXPECT_EQ(made.st_mode & 0777, usual.st_mode & 0777);
    // A device is written as it is, not replaced.
    Ran dev = run(f, "--states /dev/null", sample);
    EXPECT_EQ(dev.status, 0) << dev.err;
    EXPECT_EQ(dev.out, r.out);
}

TEST(StatesProgram, ARunEndedBySignalLeavesTheEarlierFileAndNoOther) {
    Folder f;
    std::ofstream(f.dir / "old.json") << "earlier figures\n";
    std::string text = sample;
    text.replace(text.find("runlength 5e5"), 13, "runlength 5e8"); // about 10 s of simulation
    TempDir io;
    // The input lives in a folder of its own, so that it does not count among the names in f.
    spit(io.file("in"), text);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Forked directly, with no shell between, so that pid is the program itself and receives
        // the signal.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(f.dir.c_str()) == 0 &&
                std::freopen(io.file("in").c_str(), "r", stdin) != nullptr &&
                std::freopen("/dev/null", "w", stdout) != nullptr)
                execl(FLUIDLINE_PROG, "fluidline", "--states", "old.json", (char *)nullptr);
            // Reached only if a step above failed. _exit skips the exit handlers and buffered
            // output inherited from the test process, and a plain exit with 127 fails the
            // WIFSIGNALED check below.
            _exit(127);
        }
        // Wait for the run to have its temporary file beside old.json (at most 20 s), then
        // stop it.
        bool started = false, ended = false;
        int status = 0;
        for (int k = 0; k < 2000 && !started && !ended; k++) {
            // Two names mean old.json and the temporary file.
            started = f.names().size() == 2;
            // With WNOHANG waitpid gives 0 while the child runs. Once it returns pid the child is
            // reaped and status is set, so it must be neither signalled nor waited for again.
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!started && !ended)
                usleep(10000);
        }
        if (!ended) {
            kill(pid, sig);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(started);
        // The program has to die of the signal itself; an ordinary exit, even with status 130,
        // does not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        // Checked after each signal, so the second round starts from the same folder as the first.
        EXPECT_EQ(f.names(), std::vector<std::string>{"old.json"});
        EXPECT_EQ(slurp(f.dir / "old.json"), "earlier figures\n");
    }
}
