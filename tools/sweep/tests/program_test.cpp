// fluidline-sweep as a user meets it: the table against direct runs of fluidline, the same
// table with any number of jobs, failed points, and refusals of bad arguments.

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "approx.h"
#include "exact.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "reportparse.h"
#include "support.h"
#include "sweep.h"
#include "table.h"
#include "tquantile.h"

namespace fs = std::filesystem;

namespace {

const std::string shortbase = TESTDATA_DIR "/short.txt";

std::string shortest(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, end);
}

TEST(Sweep, RowsAreTheReportsOfDirectRuns) {
    TempDir tmp;
    Ran r = runprogram({SWEEP_BIN, shortbase, "--set", "buffer[1].capacity=5,20", "--set",
                        "seed=1..3", "-j", "3", "-o", tmp.path + "/t.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Table t = readtable(slurp(tmp.path + "/t.csv"));
    ASSERT_EQ(t.rows.size(), 6u);
    for (size_t k = 0; k < t.rows.size(); k++) {
        const auto &row = t.rows[k];
        SCOPED_TRACE("row " + std::to_string(k + 1));
        EXPECT_EQ(row.at("point"), std::to_string(k + 1));
        EXPECT_EQ(row.at("status"), "ok");
        // The same point, built here by hand and run directly.
        std::string err, text;
        ASSERT_TRUE(sweep::readtext(slurp(shortbase), err)) << err;
        line.K[1] = k < 3 ? 5 : 20;
        line.seed = static_cast<int>(k % 3 + 1);
        ASSERT_TRUE(sweep::writetext(text));
        EXPECT_EQ(row.at("buffer[1].capacity"), shortest(line.K[1]));
        EXPECT_EQ(row.at("seed"), std::to_string(line.seed));
        Ran direct = runprogram({FLUIDLINE_BIN}, text);
        ASSERT_EQ(direct.status, 0);
        report::Report rep;
        report::ParseError perr;
        ASSERT_TRUE(report::parsereport(direct.out, rep, perr)) << report::formaterror(perr);
        EXPECT_EQ(row.at("throughput.mean"), shortest(rep.throughput.mean));
        EXPECT_EQ(row.at("throughput.stdev"), shortest(rep.throughput.stdev));
        // The half-width to the 6 digits of the spread it comes from.
        EXPECT_EQ(row.at("throughput.ci95"),
                  shortest(report::rounded(*report::ci95(rep.throughput, rep.nrrun), 6)));
        EXPECT_EQ(row.at("meancontent[1].mean"), shortest(rep.meancontent[0].mean));
        EXPECT_EQ(row.at("stdvcontent[1].stdev"), shortest(rep.stdvcontent[0].stdev));
        EXPECT_EQ(row.at("meanflowtime"), shortest(rep.meanflowtime));
        EXPECT_EQ(row.at("fractionmaxrate[1].mean"), shortest(rep.fractionmaxrate[1].mean));
        EXPECT_EQ(row.at("meandurationmaxrate[0].mean"), shortest(rep.meandurationmaxrate[0].mean));
    }
}

// --exact: each two-machine point carries the solver's figures for its own line, the same for
// every seed and in its seeds row; a longer line carries the reason it has none.
TEST(Sweep, ExactColumnsAreTheSolversFiguresOfEachLine) {
    TempDir tmp;
    Ran r = runprogram({SWEEP_BIN, shortbase, "--set", "length=1,2", "--set",
                        "buffer[1].capacity=0,5,20", "--set", "seed=1..2", "--group-seeds",
                        "--exact", "-o", tmp.path + "/t.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    Table t = readtable(slurp(tmp.path + "/t.csv"));
    ASSERT_EQ(t.rows.size(), 12u + 6u);
    for (const auto &row : t.rows) {
        SCOPED_TRACE(row.at("kind") + " " + row.at("point") + " length " + row.at("length") +
                     " capacity " + row.at("buffer[1].capacity"));
        if (row.at("length") == "2") {
            EXPECT_EQ(row.at("exact.throughput"), "");
            EXPECT_EQ(row.at("exact.message"), "not a two-machine line (length 2)");
            EXPECT_NE(row.at("approx.throughput"), "");
            EXPECT_NE(row.at("approx.meancontent[2]"), "");
            continue;
        }
        // A two-machine point's figures are in the exact columns alone.
        for (const char *col : {"approx.throughput", "approx.meancontent[1]",
                                "approx.meancontent[2]", "approx.flagged", "approx.message"})
            EXPECT_EQ(row.at(col), "") << col;
        std::string err, text;
        ASSERT_TRUE(sweep::readtext(slurp(shortbase), err)) << err;
        line.K[1] = std::stod(row.at("buffer[1].capacity"));
        char msg[INPUT_MSGLEN];
        ASSERT_TRUE(checkline(msg, sizeof msg)) << msg;
        ExactFigures fig;
        ASSERT_TRUE(exactline(fig, msg, sizeof msg)) << msg;
        EXPECT_EQ(row.at("exact.message"), "");
        EXPECT_EQ(row.at("exact.throughput"), shortest(fig.throughput));
        EXPECT_EQ(row.at("exact.meancontent[1]"), shortest(fig.meancontent));
        EXPECT_EQ(row.at("exact.meandurationmaxrate[1]"), shortest(fig.meandurationmaxrate[1]));
        EXPECT_EQ(row.at("exact.fractionstarved[1]"), shortest(fig.fractionstarved1));
        // The simulated throughput of the pooled seeds lies near the exact one.
        if (row.at("kind") == "seeds") {
            EXPECT_NEAR(std::stod(row.at("throughput.mean")), fig.throughput, 0.05);
        }
    }
}

// --exact on longer lines: the approx columns carry fluidline-approx's figures of each point's
// own line (here the capacity of the cascade's first buffer varied), the same for every seed
// and in the seeds row, whose simulated throughput and contents lie near them.
TEST(Sweep, ApproxColumnsAreTheApproximationOfEachLine) {
    TempDir tmp;
    const std::string base = EXAMPLES_DIR "/cascade.txt";
    Ran r = runprogram({SWEEP_BIN, base, "--set", "buffer[1].capacity=0,4", "--set", "seed=1..4",
                        "--set", "runlength=1e5", "--group-seeds", "--exact", "-o",
                        tmp.path + "/t.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    Table t = readtable(slurp(tmp.path + "/t.csv"));
    ASSERT_EQ(t.rows.size(), 8u + 2u);
    for (const auto &row : t.rows) {
        SCOPED_TRACE(row.at("kind") + " " + row.at("point") + " capacity " +
                     row.at("buffer[1].capacity"));
        std::string err;
        ASSERT_TRUE(sweep::readtext(slurp(base), err)) << err;
        line.K[1] = std::stod(row.at("buffer[1].capacity"));
        char msg[700];
        ASSERT_TRUE(checkline(msg, sizeof msg)) << msg;
        ApproxFigures fig;
        ASSERT_TRUE(approxline(fig, msg, sizeof msg)) << msg;
        EXPECT_EQ(row.at("exact.message"), "not a two-machine line (length 4)");
        EXPECT_EQ(row.at("approx.throughput"), shortest(fig.throughput));
        for (int j = 1; j <= 4; j++)
            EXPECT_EQ(row.at("approx.meancontent[" + std::to_string(j) + "]"),
                      shortest(fig.meancontent[size_t(j)]));
        EXPECT_EQ(row.at("approx.residual"), shortest(fig.residual));
        EXPECT_EQ(row.at("approx.flagged"), fig.flags.empty() ? "0" : "1");
        EXPECT_EQ(row.at("approx.message"), approxflagtext(fig));
        if (row.at("kind") != "seeds")
            continue;
        // 4 seeds x 10 runs of 1e5: the approximation within 2% of the simulated throughput
        // and 10% of each capacity of the contents, beyond 4 standard errors of the seeds' mean.
        const double tp = std::stod(row.at("throughput.mean"));
        const double se = std::stod(row.at("throughput.stdev")) / 2;
        EXPECT_NEAR(fig.throughput, tp, 0.02 * tp + 4 * se);
        for (int j = 1; j <= 4; j++) {
            const std::string c = "meancontent[" + std::to_string(j) + "]";
            EXPECT_NEAR(fig.meancontent[size_t(j)], std::stod(row.at(c + ".mean")),
                        0.1 * line.K[j] + 4 * std::stod(row.at(c + ".stdev")) / 2)
                << c;
        }
    }
}

TEST(Sweep, OneJobOrManyGiveTheSameTable) {
    std::vector<std::string> args = {
        SWEEP_BIN, shortbase,   "--set",        "machine[*].ratemax=1.2:1.5:0.1",
        "--set",   "seed=1..4", "--group-seeds"};
    args.push_back("-j1");
    Ran one = runprogram(args);
    args.back() = "--jobs=16";
    Ran many = runprogram(args);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(one.out, many.out);
    Table t = readtable(one.out);
    ASSERT_EQ(t.rows.size(), 16u + 4u);
    // Each seeds row is the mean of its four run rows.
    for (size_t g = 0; g < 4; g++) {
        const auto &s = t.rows[16 + g];
        EXPECT_EQ(s.at("kind"), "seeds");
        EXPECT_EQ(s.at("machine[*].ratemax"), t.rows[4 * g].at("machine[*].ratemax"));
        EXPECT_EQ(s.at("nseeds"), "4");
        double sum = 0;
        for (size_t k = 0; k < 4; k++)
            sum += std::stod(t.rows[4 * g + k].at("throughput.mean"));
        EXPECT_NEAR(std::stod(s.at("throughput.mean")), sum / 4, 1e-12);
    }
}

TEST(Sweep, WrittenDescriptionsGiveTheSameReports) {
    for (const auto &e : fs::directory_iterator(EXAMPLES_DIR)) {
        if (e.path().extension() != ".txt")
            continue;
        SCOPED_TRACE(e.path().string());
        std::string original = slurp(e.path().string()), rewritten, err;
        ASSERT_TRUE(sweep::readtext(original, err)) << err;
        ASSERT_TRUE(sweep::writetext(rewritten));
        Ran a = runprogram({FLUIDLINE_BIN}, original);
        Ran b = runprogram({FLUIDLINE_BIN}, rewritten);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_FALSE(a.out.empty());
        EXPECT_EQ(a.out, b.out);
    }
}

// A stand-in for fluidline next to a copy of the sweep program: it fails the points with seed
// 2 with a consistency message, kills itself on seed 3, and runs the real program otherwise.
struct FakeProgram {
    TempDir dir;
    std::string sweepbin = dir.path + "/fluidline-sweep";
    FakeProgram() {
        fs::copy_file(SWEEP_BIN, sweepbin);
        std::string script = "#!/bin/sh\nin=$(cat)\ncase \"$in\" in\n"
                             "*\"seed 2\"*) printf 'level of buffer 1 is -3: infeasible'; "
                             "exit 1;;\n*\"seed 3\"*) kill -9 $$;;\nesac\n"
                             "printf '%s\\n' \"$in\" | exec '" FLUIDLINE_BIN "'\n";
        spit(dir.path + "/fluidline", script);
        fs::permissions(dir.path + "/fluidline", fs::perms::owner_all);
    }
};

TEST(Sweep, FailedPointsAreKeptAndTheSweepGoesOn) {
    FakeProgram fake;
    Ran r = runprogram({fake.sweepbin, shortbase, "--set", "seed=1..4", "--group-seeds"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fluidline-sweep: 2 of 4 points failed\n");
    Table t = readtable(r.out);
    ASSERT_EQ(t.rows.size(), 5u);
    const char *status[] = {"ok", "failed", "failed", "ok", "failed"};
    const char *message[] = {"", "exit status 1: level of buffer 1 is -3: infeasible",
                             "killed by signal 9 (SIGKILL): no report", "",
                             "2 of 4 replications failed"};
    for (size_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t.rows[k].at("status"), status[k]);
        EXPECT_EQ(t.rows[k].at("message"), message[k]);
        EXPECT_EQ(t.rows[k].at("throughput.mean").empty(), k == 1 || k == 2);
    }
    EXPECT_EQ(t.rows[4].at("nseeds"), "2");
}

// Scripts standing in for fluidline next to a copy of the sweep program, both running the real
// program: one without the worker mode (it drops its arguments), so that each point is a
// process of its own, and one that notes how it was started and passes everything on.
struct Wrapped {
    TempDir dir;
    std::string sweepbin = dir.path + "/fluidline-sweep", log = dir.path + "/started";
    explicit Wrapped(bool workers) {
        fs::copy_file(SWEEP_BIN, sweepbin);
        std::string script =
            workers ? "#!/bin/sh\necho \"[$*]\" >> '" + log + "'\nexec '" FLUIDLINE_BIN "' \"$@\"\n"
                    : "#!/bin/sh\nexec '" FLUIDLINE_BIN "'\n";
        spit(dir.path + "/fluidline", script);
        fs::permissions(dir.path + "/fluidline", fs::perms::owner_all);
    }
};

// The workers give, byte for byte, the table of a process per point, with one job (every point
// through one worker, one after another) or several, over lines of different lengths and
// settings; fluidline is started once to ask for its worker mode and once per job slot.
TEST(Sweep, WorkersGiveTheTableOfAProcessPerPoint) {
    const std::vector<std::string> args = {shortbase,
                                           "--set",
                                           "length=1,2",
                                           "--set",
                                           "buffer[*].capacity=0,5",
                                           "--set",
                                           "machine[0].ratemax=1.2,2",
                                           "--set",
                                           "seed=1..3",
                                           "--group-seeds"};
    Wrapped plain(false);
    std::vector<std::string> argv = {plain.sweepbin};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-j3");
    Ran spawned = runprogram(argv);
    ASSERT_EQ(spawned.status, 0) << spawned.err;
    EXPECT_EQ(readtable(spawned.out).rows.size(), 24u + 8u);
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        Wrapped logged(true);
        argv = {logged.sweepbin};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("-j" + std::to_string(jobs));
        Ran r = runprogram(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, spawned.out);
        std::string expected;
        for (int k = 0; k <= jobs; k++)
            expected += "[--sweep-worker]\n";
        EXPECT_EQ(slurp(logged.log), expected);
    }
}

// The same failures through workers: a consistency failure, a point killed, a refusal and a
// crash each end only their own point, with one job as with several, and the points that ran
// well have the rows of the real program.
TEST(Sweep, FailedPointsInWorkersAreKeptAndTheSweepGoesOn) {
    TempDir dir;
    const std::string sweepbin = dir.path + "/fluidline-sweep";
    fs::copy_file(SWEEP_BIN, sweepbin);
    fs::copy_file(STANDIN_BIN, dir.path + "/fluidline");
    const std::vector<std::string> args = {shortbase, "--set", "seed=1..7", "--group-seeds"};
    std::vector<std::string> argv = {SWEEP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran real = runprogram(argv);
    ASSERT_EQ(real.status, 0) << real.err;
    Table good = readtable(real.out);
    const std::vector<std::string> message = {
        "",
        "exit status 1: level of buffer 1 is -3: infeasible",
        "killed by signal 9 (SIGKILL): no report",
        "",
        "exit status 2: fluidline: input: seed 5 is refused here",
        "killed by signal 11 (SIGSEGV): no report",
        "",
        "4 of 7 replications failed"};
    for (const char *jobs : {"-j1", "-j3"}) {
        SCOPED_TRACE(jobs);
        argv = {sweepbin};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(jobs);
        Ran r = runprogram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "fluidline-sweep: 4 of 7 points failed\n");
        Table t = readtable(r.out);
        ASSERT_EQ(t.rows.size(), 8u);
        for (size_t k = 0; k < 8; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(t.rows[k].at("message"), message[k]);
            EXPECT_EQ(t.rows[k].at("status"), message[k].empty() ? "ok" : "failed");
            if (k < 7 && message[k].empty())
                EXPECT_EQ(t.rows[k], good.rows[k]);
            else
                EXPECT_EQ(t.rows[k].at("throughput.mean").empty(), k < 7);
        }
        EXPECT_EQ(t.rows[7].at("nseeds"), "3");
    }
}

// A worker killed from outside while it runs a point: that point fails as a killed process
// would, a new worker runs the next, and the worker's runner does not outlive it.
TEST(Sweep, AWorkerThatDiesIsReplaced) {
    TempDir tmp;
    const std::string err = tmp.path + "/err", out = tmp.path + "/t.csv";
    Started s = start({SWEEP_BIN, shortbase, "--set", "runlength=2e9,2e4", "-j1", "-o", out}, err);
    // The worker fed on its socket (not the probe of the worker mode, whose input is
    // /dev/null) and its runner.
    auto fedonsocket = [](int pid) {
        char target[64] = "";
        std::string fd0 = "/proc/" + std::to_string(pid) + "/fd/0";
        ssize_t n = readlink(fd0.c_str(), target, sizeof target - 1);
        return n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0;
    };
    std::vector<int> procs;
    for (int k = 0; k < 3000; k++) {
        procs = descendants(s.pid);
        if (procs.size() == 2 && fedonsocket(procs[0]))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(procs.size(), 2u); // the worker and its runner
    ASSERT_TRUE(fedonsocket(procs[0]));
    kill(procs[0], SIGKILL);
    EXPECT_EQ(s.wait(), 1);
    EXPECT_EQ(slurp(err), "fluidline-sweep: 1 of 2 points failed\n");
    Table t = readtable(slurp(out));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].at("message"), "killed by signal 9 (SIGKILL): no report");
    EXPECT_EQ(t.rows[1].at("status"), "ok");
    EXPECT_TRUE(ended(procs[1]));
}

// A stop signal while points run: status 130, one line naming the signal, no table, nothing
// left in the temporary folder and none of the sweep's processes left running, with workers
// and with a process per point.
TEST(Sweep, AStopSignalEndsEveryRunAndLeavesNothing) {
    Wrapped plain(false);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (const std::string &bin : {std::string(SWEEP_BIN), plain.sweepbin}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " " + bin);
            // Three workers and their runners, or three processes of a point each.
            const size_t running = bin == SWEEP_BIN ? 6 : 3;
            TempDir tmp;
            const std::string out = tmp.path + "/t.csv", err = tmp.path + "/err";
            fs::create_directory(tmp.path + "/tmp");
            Started s = start({bin, shortbase, "--set", "runlength=2e9", "--set", "seed=1..6", "-j",
                               "3", "-o", out},
                              err, {"TMPDIR=" + tmp.path + "/tmp"});
            // The sweep's processes: its children, and theirs once they run points.
            std::vector<int> procs;
            for (int k = 0; k < 1000 && procs.size() < running; k++) {
                procs = descendants(s.pid);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_EQ(procs.size(), running) << slurp(err);
            kill(s.pid, sig);
            EXPECT_EQ(s.wait(), 130);
            EXPECT_EQ(slurp(err), "fluidline-sweep: interrupted by " + sweep::signame(sig) + "\n");
            EXPECT_FALSE(fs::exists(out));
            EXPECT_TRUE(fs::is_empty(tmp.path + "/tmp"));
            for (int p : procs)
                EXPECT_TRUE(ended(p)) << p;
        }
}

TEST(Sweep, NeedsFluidlineNextToItOrOnPath) {
    TempDir dir;
    fs::copy_file(SWEEP_BIN, dir.path + "/fluidline-sweep");
    Ran r = runprogram({dir.path + "/fluidline-sweep", shortbase}, "", {"PATH=" + dir.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fluidline-sweep: cannot find the fluidline program next to "
                     "fluidline-sweep or on PATH\n");
    fs::path bindir = fs::path(FLUIDLINE_BIN).parent_path();
    r = runprogram({dir.path + "/fluidline-sweep", shortbase}, "", {"PATH=" + bindir.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readtable(r.out).rows.size(), 1u);
}

// The base description is read as fluidline reads it: its warnings are printed once, naming
// the file, before the points run with the values it gives; --strict refuses it as fluidline
// --strict does, with no table. -h is --help.
TEST(Sweep, BaseWarningsAreThoseOfFluidline) {
    TempDir tmp;
    std::string text = slurp(shortbase);
    text.replace(text.find("seed 17"), 7, "runlength 17");
    text.replace(text.find("runlength 2e4"), 13, "seed 2e4");
    const std::string base = tmp.path + "/base.txt";
    spit(base, text);
    std::vector<std::string> set = {"--set", "seed=1..3", "-j", "2"};
    std::vector<std::string> args = {SWEEP_BIN, base};
    args.insert(args.end(), set.begin(), set.end());
    Ran warned = runprogram(args);
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err, "fluidline-sweep: warning: " + base +
                              ": the value of seed is labelled \"runlength\"\n"
                              "fluidline-sweep: warning: " +
                              base + ": the value of runlength is labelled \"seed\"\n");
    std::vector<std::string> plainargs = {SWEEP_BIN, shortbase};
    plainargs.insert(plainargs.end(), set.begin(), set.end());
    Ran plain = runprogram(plainargs);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(warned.out, plain.out);
    Ran direct = runprogram({FLUIDLINE_BIN, base});
    EXPECT_EQ(direct.err, "fluidline: warning: the value of seed is labelled \"runlength\"\n"
                          "fluidline: warning: the value of runlength is labelled \"seed\"\n");

    args.insert(args.begin() + 1, "--strict");
    Ran strict = runprogram(args);
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err,
              "fluidline-sweep: " + base + ": the value of seed is labelled \"runlength\"\n");

    Ran help = runprogram({SWEEP_BIN, "--help"}), h = runprogram({SWEEP_BIN, "-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    EXPECT_EQ(h.out.rfind("usage: fluidline-sweep", 0), 0u);
}

// Bad arguments: status 2, one line naming the item at fault, and no run and no table.
TEST(Sweep, BadArgumentsAreRefusedBeforeAnythingRuns) {
    TempDir tmp;
    const std::string out = tmp.path + "/t.csv";
    const std::string garbled = tmp.path + "/garbled.txt";
    spit(garbled, "length 1 machine 0 uptimemean abc");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "no base description"},
        {{shortbase, "--frobnicate"}, "unknown option --frobnicate; see fluidline-sweep --help"},
        {{shortbase, "--exac"}, "unknown option --exac; see fluidline-sweep --help"},
        {{shortbase, shortbase}, "one base description only"},
        {{tmp.path + "/missing.txt"}, "cannot open " + tmp.path + "/missing.txt"},
        {{garbled}, "garbled.txt: machine 0: uptimemean: expected a number, found \"abc\""},
        {{shortbase, "--set"}, "option --set needs a value; see fluidline-sweep --help"},
        {{shortbase, "--set", "buffer[1].size=3"}, "unknown buffer field \"size\""},
        {{shortbase, "--set", "machine[4].ratemax=1"},
         "point 1 (machine[4].ratemax=1): machine[4].ratemax: the line has machines 0..1"},
        {{shortbase, "--set", "seed=1..3", "--set", "buffer[1].capacity=5,-2"},
         "point 2 (seed=1, buffer[1].capacity=-2): buffer 1: capacity: -2 is not a finite "
         "number >= 0"},
        {{shortbase, "--set", "machine[1].uptimemean=100:-100:-100"},
         "point 2 (machine[1].uptimemean=0): machine 1: uptimemean: 0 is not a finite number > 0"},
        {{shortbase, "-j", "0"}, "-j 0: expected a number of jobs from 1 to 4096"},
        {{shortbase, "-jx"}, "-j x: expected a number of jobs"},
        {{shortbase, "--group-seeds"}, "--group-seeds needs a --set seed=..."},
        {{shortbase, "--emit", tmp.path + "/e", "-j", "2"}, "--emit runs nothing"},
        {{"--collect", tmp.path, "--set", "seed=1"},
         "--collect takes only -o, --group-seeds and --exact"},
        {{shortbase, "--exact", "--emit", tmp.path + "/e"}, "--exact goes with --collect"},
        {{"--collect", tmp.path + "/none"}, "cannot read " + tmp.path + "/none/points.csv"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {SWEEP_BIN};
        if (c.args.empty() || c.args[0] != "--collect")
            argv.insert(argv.end(), {"-o", out});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Ran r = runprogram(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("fluidline-sweep: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n', r.err.find(c.says)), r.err.size() - 1) << "last: " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(tmp.path + "/e"));
        fs::remove(out);
    }
}

} // namespace
