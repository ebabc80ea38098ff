// The companion programs under hostile conditions: output files stay whole or as they were
// (full disks, stop signals, two writers, outputs that are inputs, devices and FIFOs),
// collected folders are checked against their descriptions, and inputs are read with a bound.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string shortbase = TESTDATA_DIR "/short.txt";

// A line whose one point runs for many seconds: a fit of 40,000 phases on machine 0.
std::string slowline() {
    std::string text = slurp(EXAMPLES_DIR "/sample.txt");
    text.replace(text.find("uptimesd 100"), 12, "uptimesd 0.5");
    return text;
}

// A small tmpfs mounted on a fresh folder, unmounted when the object goes; mounted is false
// where this process may not mount (not root, or a container without the right).
struct SmallDisk {
    TempDir dir;
    bool mounted = false;
    explicit SmallDisk(const char *size) {
        mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk() {
        if (mounted)
            umount2(dir.path.c_str(), MNT_DETACH);
    }
    // Fill what is left with one file, so that the next write fails with ENOSPC.
    void fill() const {
        std::FILE *f = std::fopen((dir.path + "/filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    void unfill() const { fs::remove(dir.path + "/filler"); }
};

#define NEED_MOUNT(disk)                                                                           \
    if (!(disk).mounted)                                                                           \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno)

// Files in dir other than those named, e.g. temporary files left behind.
std::vector<std::string> others(const std::string &dir, const std::vector<std::string> &named) {
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        bool known = false;
        for (const std::string &k : named)
            known = known || n == k;
        if (!known)
            left.push_back(n);
    }
    return left;
}

// Wait until the sweep pid runs its points: it has started a process (a worker, or the
// fluidline of a point), which it does only once it takes stop signals as a sweep; false after
// 20 s.
bool running(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int k = 0; k < 2000; k++) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(tasks, ec)) {
            std::string children = slurp((e.path() / "children").string());
            if (children.find_first_of("0123456789") != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A stop signal to a running sweep: status 130, the old table untouched, nothing else left
// beside it or in the temporary folder.
TEST(Reliability, StopSignalsLeaveTheOldTable) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir, tmpdir;
        spit(dir.path + "/slow.txt", slowline());
        spit(dir.path + "/t.csv", "the old table\n");
        Started s = start({SWEEP_BIN, dir.path + "/slow.txt", "--set", "seed=1..2", "-j", "2", "-o",
                           dir.path + "/t.csv"},
                          dir.path + "/err", {"TMPDIR=" + tmpdir.path});
        ASSERT_GT(s.pid, 0);
        ASSERT_TRUE(running(s.pid));
        kill(s.pid, sig);
        EXPECT_EQ(s.wait(), 130);
        EXPECT_EQ(slurp(dir.path + "/t.csv"), "the old table\n");
        EXPECT_EQ(others(dir.path, {"slow.txt", "t.csv", "err"}), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(tmpdir.path));
        std::string err = slurp(dir.path + "/err");
        EXPECT_NE(err.find("\nfluidline-sweep: interrupted by SIG"), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
    }
}

// A FIFO as -o is written in place, and neither a normal end nor a stop removes it.
TEST(Reliability, FifoOutputIsWrittenInPlaceAndKept) {
    TempDir dir, tmpdir;
    const std::string fifo = dir.path + "/t.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Ran r = runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..2", "-o", fifo});
    EXPECT_EQ(r.status, 0) << r.err;
    char buf[65536];
    ssize_t n = read(reader, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(readtable(std::string(buf, static_cast<size_t>(n))).rows.size(), 2u);
    spit(dir.path + "/slow.txt", slowline());
    Started s = start({SWEEP_BIN, dir.path + "/slow.txt", "-o", fifo}, dir.path + "/err",
                      {"TMPDIR=" + tmpdir.path});
    ASSERT_TRUE(running(s.pid));
    kill(s.pid, SIGINT);
    EXPECT_EQ(s.wait(), 130);
    close(reader);
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Two sweeps writing one -o at once: the file is one whole table, byte for byte that of one
// of them, and both succeed. The one with the shorter table runs longer, so that it writes
// last: were both written in place, its table would end in the other's last rows.
TEST(Reliability, TwoSweepsOnOneOutputLeaveOneWholeTable) {
    TempDir dir;
    const std::string out = dir.path + "/t.csv";
    const std::vector<std::string> a = {SWEEP_BIN, shortbase,   "--set", "runlength=2e7",
                                        "--set",   "seed=1..2", "-j",    "2"};
    const std::vector<std::string> b = {SWEEP_BIN,       shortbase, "--set", "seed=1..12",
                                        "--group-seeds", "-j",      "2"};
    std::string tablea = runprogram(a).out, tableb = runprogram(b).out;
    ASSERT_NE(tablea, tableb);
    for (int round = 0; round < 3; round++) {
        std::vector<std::string> aa = a, bb = b;
        aa.insert(aa.end(), {"-o", out});
        bb.insert(bb.end(), {"-o", out});
        Started sa = start(aa, dir.path + "/erra"), sb = start(bb, dir.path + "/errb");
        EXPECT_EQ(sa.wait(), 0);
        EXPECT_EQ(sb.wait(), 0);
        std::string got = slurp(out);
        EXPECT_TRUE(got == tablea || got == tableb) << got;
        EXPECT_EQ(others(dir.path, {"t.csv", "erra", "errb"}), std::vector<std::string>{});
    }
}

// An output that is one of the inputs is refused, and the input stays as it was.
TEST(Reliability, OutputThatIsAnInputIsRefused) {
    TempDir dir;
    const std::string base = dir.path + "/base.txt", link = dir.path + "/link.txt";
    spit(base, slurp(shortbase));
    fs::create_symlink(base, link);
    ASSERT_EQ(
        runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..2", "--emit", dir.path + "/em"}).status,
        0);
    Ran report = runprogram({FLUIDLINE_BIN}, slurp(dir.path + "/em/p00001.txt"));
    spit(dir.path + "/em/p00001.out", report.out);
    spit(dir.path + "/r.png", report.out);
    struct Case {
        std::vector<std::string> argv;
        std::string file;
    } cases[] = {
        {{SWEEP_BIN, base, "-o", base}, base},
        {{SWEEP_BIN, base, "-o", link}, base},
        {{SWEEP_BIN, "--collect", dir.path + "/em", "-o", dir.path + "/em/p00001.out"},
         dir.path + "/em/p00001.out"},
        {{SWEEP_BIN, "--collect", dir.path + "/em", "-o", dir.path + "/em/points.csv"},
         dir.path + "/em/points.csv"},
        {{PLOT_BIN, "-o", dir.path + "/r.png", dir.path + "/r.png"}, dir.path + "/r.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv.back());
        std::string before = slurp(c.file);
        Ran r = runprogram(c.argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("the output is the input"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_EQ(slurp(c.file), before);
    }
}

// A full disk: the table, the picture and the folder of --emit are refused whole, the old
// files stay as they were and nothing partial is left; with room again, a retry works.
TEST(Reliability, FullDiskLeavesOldFilesAndNoPartialOnes) {
    SmallDisk disk("size=1m");
    NEED_MOUNT(disk);
    const std::string &d = disk.dir.path;
    TempDir work;
    Ran report = runprogram({FLUIDLINE_BIN}, slurp(EXAMPLES_DIR "/sample.txt"));
    spit(work.path + "/s.out", report.out);
    spit(d + "/t.csv", "old table\n");
    spit(d + "/p.png", "old picture\n");
    spit(d + "/p.svg", "old picture\n");
    fs::create_directory(d + "/empty");
    disk.fill();
    const std::vector<std::string> names = {"t.csv", "p.png", "p.svg", "empty", "filler"};

    Ran sweep = runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..40", "-o", d + "/t.csv"});
    EXPECT_EQ(sweep.status, 3);
    EXPECT_NE(sweep.err.find("No space left on device"), std::string::npos) << sweep.err;
    EXPECT_EQ(slurp(d + "/t.csv"), "old table\n");
    for (const char *pic : {"/p.png", "/p.svg"}) {
        Ran plot = runprogram({PLOT_BIN, "-o", d + pic, work.path + "/s.out"});
        EXPECT_EQ(plot.status, 3) << plot.err;
        EXPECT_NE(plot.err.find("fluidline-plot: "), std::string::npos);
        EXPECT_EQ(slurp(d + pic), "old picture\n");
    }
    Ran emit = runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..40", "--emit", d + "/em"});
    EXPECT_EQ(emit.status, 3);
    EXPECT_EQ(std::count(emit.err.begin(), emit.err.end(), '\n'), 1) << emit.err;
    Ran inplace = runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..40", "--emit", d + "/empty"});
    EXPECT_EQ(inplace.status, 3);
    EXPECT_TRUE(fs::is_empty(d + "/empty"));
    EXPECT_EQ(others(d, names), std::vector<std::string>{});

    disk.unfill();
    EXPECT_EQ(runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..40", "--emit", d + "/em"}).status,
              0);
    EXPECT_TRUE(fs::exists(d + "/em/p00040.txt"));
    EXPECT_EQ(
        runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..40", "--emit", d + "/empty"}).status,
        0);
    EXPECT_TRUE(fs::exists(d + "/empty/p00040.txt"));
    Ran plot = runprogram({PLOT_BIN, "-o", d + "/p.png", work.path + "/s.out"});
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(slurp(d + "/p.png").substr(1, 3), "PNG");
}

// A picture on a device that fails its writes: gnuplot's status 0 is not taken for success.
TEST(Reliability, PictureOnAFailingDeviceIsAFailure) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir work;
    spit(work.path + "/s.out", runprogram({FLUIDLINE_BIN}, slurp(EXAMPLES_DIR "/sample.txt")).out);
    fs::create_symlink("/dev/full", work.path + "/full.svg");
    Ran plot = runprogram({PLOT_BIN, "-o", work.path + "/full.svg", work.path + "/s.out"});
    EXPECT_EQ(plot.status, 3);
    EXPECT_EQ(plot.err, "fluidline-plot: write error on " + work.path +
                            "/full.svg: No space left on device\n");
    EXPECT_TRUE(fs::is_symlink(work.path + "/full.svg"));
}

// A program that cannot be started: status 1 (failed), not that of a write error, and the old
// table.
TEST(Reliability, RunThatCannotStartKeepsTheOldTable) {
    TempDir dir;
    fs::copy_file(SWEEP_BIN, dir.path + "/fluidline-sweep");
    spit(dir.path + "/fluidline", "not a program\n");
    fs::permissions(dir.path + "/fluidline", fs::perms::owner_all);
    spit(dir.path + "/t.csv", "old table\n");
    Ran r = runprogram({dir.path + "/fluidline-sweep", shortbase, "-o", dir.path + "/t.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("fluidline-sweep: cannot run " + dir.path + "/fluidline: ", 0), 0u)
        << r.err;
    EXPECT_EQ(slurp(dir.path + "/t.csv"), "old table\n");
    EXPECT_EQ(others(dir.path, {"fluidline-sweep", "fluidline", "t.csv"}),
              std::vector<std::string>{});
}

// The warnings of slow points come once each, before anything runs, with the point; the time
// limit ends the points as failed.
TEST(Reliability, SlowPointsAreWarnedOnceAndTimeLimited) {
    TempDir dir;
    spit(dir.path + "/slow.txt", slowline());
    Ran r = runprogram({SWEEP_BIN, dir.path + "/slow.txt", "--set", "seed=1..3", "--set",
                        "machine[1].ratemax=1.2,1.3", "--time-limit", "0.2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fluidline-sweep: point 1 (seed=1, machine[1].ratemax=1.2): warning: "
                     "machine 0: a fit needs about 40000 phases per draw; the simulation will "
                     "be slow (and 5 more points)\n"
                     "fluidline-sweep: 6 of 6 points failed\n");
    Table t = readtable(r.out);
    ASSERT_EQ(t.rows.size(), 6u);
    for (const auto &row : t.rows)
        EXPECT_EQ(row.at("message"), "ended after the time limit of 0.2 s");
    Ran bad = runprogram({SWEEP_BIN, shortbase, "--time-limit", "0"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "fluidline-sweep: --time-limit 0: expected a number of seconds > 0, at "
                       "most 1e9; see fluidline-sweep --help\n");
}

// A folder of --emit after its runs, with faults put in by hand.
struct Collected {
    TempDir dir;
    std::string em = dir.path + "/em";
    Collected() {
        Ran e = runprogram({SWEEP_BIN, shortbase, "--set", "seed=1..4", "--emit", em});
        EXPECT_EQ(e.status, 0) << e.err;
        for (int p = 1; p <= 4; p++) {
            std::string name = em + "/p0000" + std::to_string(p);
            spit(name + ".out", runprogram({FLUIDLINE_BIN}, slurp(name + ".txt")).out);
        }
    }
};

// Whether s is valid UTF-8 without control characters other than line ends.
bool plaintextfile(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : 4;
        if ((c < 0x20 && c != '\n') || c == 0x7f || c >= 0xf8 || (c & 0xc0) == 0x80)
            return false;
        for (size_t k = 1; k < n; k++)
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

TEST(Reliability, CollectChecksEveryReportAgainstItsPoint) {
    Collected c;
    // point 2: a copy of point 1's report; point 3: binary bytes; point 4: far too large
    fs::copy_file(c.em + "/p00001.out", c.em + "/p00002.out", fs::copy_options::overwrite_existing);
    spit(c.em + "/p00003.out", std::string("\x7f"
                                           "ELF\x02\x01\x01\0\0\xff\xfe\x1b[31mred\r",
                                           21));
    {
        std::FILE *f = std::fopen((c.em + "/p00004.out").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::resize_file(c.em + "/p00004.out", (size_t{64} << 20) + 1); // sparse
    }
    Ran r = runprogram({SWEEP_BIN, "--collect", c.em});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(plaintextfile(r.out)) << r.out;
    Table t = readtable(r.out);
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(t.rows[0].at("status"), "ok");
    EXPECT_EQ(t.rows[1].at("status"), "failed");
    EXPECT_EQ(t.rows[1].at("message"), "p00002.out is the report of another line: its echo "
                                       "has seed 1 where the description has 2 (p00002.txt)");
    EXPECT_EQ(t.rows[1].at("throughput.mean"), "");
    EXPECT_EQ(t.rows[2].at("message"),
              "\\x7fELF\\x02\\x01\\x01\\x00\\x00\\xff\\xfe\\x1b[31mred [9 bytes not text, "
              "written as \\xNN]");
    EXPECT_EQ(t.rows[3].at("message"),
              "no report: p00004.out is larger than 64 MiB, more than any report");
}

TEST(Reliability, CollectRefusesAListOfPointsCutShort) {
    Collected c;
    std::string points = slurp(c.em + "/points.csv");
    const struct {
        std::string text, says;
    } cases[] = {
        {points.substr(0, points.find('\n', points.find('\n') + 1) + 1),
         "/points.csv: lists 1 points but " + c.em + "/jobs.txt has 4 jobs"},
        {points.substr(0, points.size() - 1), "/points.csv: cut short (its last line has no "
                                              "line end)"},
        {points.substr(0, points.size() - 2) + "\n", "/points.csv: line 5: seed: \"\" is not one "
                                                     "value"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.says);
        spit(c.em + "/points.csv", k.text);
        Ran r = runprogram({SWEEP_BIN, "--collect", c.em});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Endless or huge inputs are refused at a stated size instead of filling the memory.
TEST(Reliability, OversizedInputsAreRefusedAtAStatedSize) {
    TempDir dir;
    const struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{REPORT_BIN, "/dev/zero"},
         "fluidline-report: /dev/zero: larger than 64 MiB, more than any input of this program\n"},
        {{PLOT_BIN, "-o", dir.path + "/z.png", "/dev/zero"},
         "fluidline-plot: /dev/zero: larger than 64 MiB, more than any input of this program\n"},
        {{SWEEP_BIN, "/dev/zero"},
         "fluidline-sweep: /dev/zero: larger than 64 MiB, more than any input of this program\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[0]);
        Ran r = runprogram(c.argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// The hint after --emit quotes a folder that the shell would split.
TEST(Reliability, EmitHintQuotesTheFolder) {
    TempDir dir;
    std::string em = dir.path + "/my sweep's points";
    Ran r = runprogram({SWEEP_BIN, shortbase, "--emit", em});
    EXPECT_EQ(r.status, 0);
    std::string quoted = "'" + dir.path + "/my sweep'\\''s points'";
    EXPECT_EQ(r.err, "fluidline-sweep: 1 points in " + quoted +
                         ": run jobs.txt there, then fluidline-sweep --collect " + quoted + "\n");
    EXPECT_EQ(others(dir.path, {"my sweep's points"}), std::vector<std::string>{});
}

} // namespace

namespace {

// gnuplot missing, failing, or ending well with a cut picture: the old picture stays, and
// nothing else is left beside it; status 1 for gnuplot's failure, 3 for a picture not written.
TEST(Reliability, FailedPicturesLeaveTheOldOne) {
    TempDir work, bin, empty;
    spit(work.path + "/s.out", runprogram({FLUIDLINE_BIN}, slurp(EXAMPLES_DIR "/sample.txt")).out);
    const struct {
        const char *script; // the stand-in gnuplot; nullptr: none on PATH
        const char *out;
        std::string err;
        int status;
    } cases[] = {
        {nullptr, "p.png", "cannot run gnuplot: No such file or directory", 1},
        {"cat >/dev/null; printf partial; echo 'line 3: bad' >&2; exit 3", "p.png",
         "gnuplot failed with status 3: line 3: bad", 1},
        {"cat >/dev/null; printf '\\211PNG\\r\\n\\032\\n'", "p.png",
         "gnuplot wrote an incomplete PNG picture (no end chunk; a full disk?)", 3},
        {"cat >/dev/null; printf '<svg>\\n<g>\\n'", "p.svg",
         "gnuplot wrote an incomplete SVG picture (no closing </svg>; a full disk?)", 3},
        {"cat >/dev/null", "p.svg", "gnuplot wrote nothing to " + work.path + "/p.svg", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        if (c.script) {
            spit(bin.path + "/gnuplot", std::string("#!/bin/sh\n") + c.script + "\n");
            fs::permissions(bin.path + "/gnuplot", fs::perms::owner_all);
        }
        const std::string out = work.path + "/" + c.out;
        spit(out, "old picture\n");
        // Without a stand-in, PATH holds only an empty folder.
        Ran r = runprogram({PLOT_BIN, "-o", out, work.path + "/s.out"}, "",
                           {"PATH=" + (c.script ? bin.path + ":/bin:/usr/bin" : empty.path)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, r.err.find(" (install")),
                  "fluidline-plot: " + c.err + (c.script ? "\n" : ""));
        EXPECT_EQ(slurp(out), "old picture\n");
        EXPECT_EQ(others(work.path, {"s.out", c.out, "p.png"}), std::vector<std::string>{});
    }
}

// A stop signal while gnuplot draws (here a stand-in that has begun its picture and waits)
// leaves the old picture and no temporary file; the signal ends the program as it would have.
TEST(Reliability, StoppedPlotLeavesTheOldPicture) {
    TempDir work, bin, scratch;
    spit(work.path + "/s.out", runprogram({FLUIDLINE_BIN}, slurp(EXAMPLES_DIR "/sample.txt")).out);
    spit(bin.path + "/gnuplot",
         "#!/bin/sh\ncat >/dev/null; printf '\\211PNG'; touch " + work.path + "/begun; sleep 20\n");
    fs::permissions(bin.path + "/gnuplot", fs::perms::owner_all);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        spit(work.path + "/p.png", "old picture\n");
        fs::remove(work.path + "/begun");
        Started s =
            start({PLOT_BIN, "-o", work.path + "/p.png", work.path + "/s.out"}, work.path + "/err",
                  {"PATH=" + bin.path + ":/bin:/usr/bin", "TMPDIR=" + scratch.path}, true);
        ASSERT_GT(s.pid, 0);
        for (int k = 0; k < 2000 && !fs::exists(work.path + "/begun"); k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(work.path + "/begun"));
        kill(-s.pid, sig);
        EXPECT_EQ(s.wait(), 128 + sig);
        EXPECT_EQ(slurp(work.path + "/p.png"), "old picture\n");
        EXPECT_EQ(others(work.path, {"s.out", "p.png", "err", "begun"}),
                  std::vector<std::string>{});
        // Nor its scratch folder, with the data files it gave gnuplot.
        EXPECT_EQ(others(scratch.path, {}), std::vector<std::string>{});
    }
}

// A replaced file keeps its permissions and, named through a symbolic link, the link.
TEST(Reliability, ReplacedFileKeepsItsModeAndLinks) {
    TempDir dir;
    const std::string file = dir.path + "/t.csv", link = dir.path + "/link.csv";
    spit(file, "old\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(file, link);
    Ran r = runprogram({SWEEP_BIN, shortbase, "-o", link});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readtable(slurp(file)).rows.size(), 1u);
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(others(dir.path, {"t.csv", "link.csv"}), std::vector<std::string>{});
}

} // namespace

namespace {

// On a terminal (here the pseudo-terminal of script(1)), the exact solves before the runs show
// their progress.
TEST(Reliability, ExactSolvesShowTheirProgressOnATerminal) {
    if (!fs::exists("/usr/bin/script"))
        GTEST_SKIP() << "no /usr/bin/script (Debian package bsdutils)";
    TempDir dir;
    std::string cmd = "'" SWEEP_BIN "' '" + shortbase +
                      "' --set 'buffer[1].capacity=5,6,7' --exact -o '" + dir.path + "/t.csv'";
    Ran r = runprogram({"/usr/bin/script", "-qec", cmd, "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (int k = 1; k <= 3; k++)
        EXPECT_NE(r.out.find("fluidline-sweep: exact figures: " + std::to_string(k) + "/3 points"),
                  std::string::npos)
            << r.out;
    EXPECT_EQ(readtable(slurp(dir.path + "/t.csv")).rows.size(), 3u);
}

} // namespace
