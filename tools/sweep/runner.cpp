#include "runner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace sweep {

namespace {

std::string clock(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

bool writefile(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The signals that stop a sweep. While it runs they are blocked in every thread and taken by
// the main thread with sigtimedwait(); the fluidline processes get them unblocked, with their
// default actions.
sigset_t stopsignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

// Wait for pid to end, without reaping it; with a time limit (seconds > 0), end it with
// SIGKILL once the limit has passed. Returns whether it was ended for the limit.
bool waitlimited(pid_t pid, double seconds) {
    siginfo_t info;
    if (seconds <= 0) {
        while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const timespec pause{0, 20000000}; // 20 ms between looks
    for (;;) {
        info.si_pid = 0;
        int rc = waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG);
        if ((rc == 0 && info.si_pid != 0) || (rc != 0 && errno != EINTR))
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    return true;
}

// The outcome of a point ended for the time limit.
Outcome overtime(double seconds) {
    Outcome o;
    char buf[96];
    std::snprintf(buf, sizeof buf, "ended after the time limit of %g s", seconds);
    o.message = buf;
    return o;
}

// What the job threads share. Each thread owns one slot and its files; the main thread only
// reads pids (to end the processes on a stop signal) and the count of points done.
struct Shared {
    const Sweep &sw;
    const RunOptions &opt;
    std::vector<Outcome> &outcomes;
    std::string dir;
    posix_spawnattr_t attr;
    std::mutex lock;               // guards next, failure, pids and line (makepoint)
    long next = 0;                 // the next point to start
    std::string failure;           // why the sweep cannot go on; empty while it can
    std::vector<pid_t> pids;       // per slot: the running process, or 0
    std::atomic<bool> stop{false}; // start no more points
    std::atomic<long> done{0};     // points finished
    std::string file(int slot, const char *ext) const {
        return dir + "/s" + std::to_string(slot) + ext;
    }
};

// One job slot: take the next point, build its description (under the lock: it goes through
// line), run fluidline on it, judge the outcome; until the points run out or the sweep stops.
// The process is waited for without being reaped, and reaped only after its pid is withdrawn
// under the lock, so that the main thread never signals a pid that could have been reused.
void job(Shared &sh, int slot) {
    const std::string in = sh.file(slot, ".txt"), out = sh.file(slot, ".out"),
                      err = sh.file(slot, ".err"), states = sh.file(slot, ".json");
    while (!sh.stop) {
        long p;
        std::string text, why;
        {
            std::lock_guard<std::mutex> g(sh.lock);
            if (sh.next >= sh.sw.points || !sh.failure.empty())
                return;
            p = sh.next++;
            if (!makepoint(sh.sw, p, text, why)) {
                sh.failure = why;
                sh.stop = true;
                return;
            }
        }
        if (!writefile(in, text)) {
            std::lock_guard<std::mutex> g(sh.lock);
            sh.failure = "cannot write " + in + ": " + std::strerror(errno);
            sh.stop = true;
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char *argv[] = {const_cast<char *>("fluidline"),
                        sh.opt.states ? const_cast<char *>("--states") : nullptr,
                        const_cast<char *>(states.c_str()), nullptr};
        // Spawned outside the lock, so that the processes start in parallel; a stop that
        // came meanwhile is passed on at once.
        pid_t pid;
        int rc = posix_spawn(&pid, sh.opt.program.c_str(), &fa, &sh.attr, argv, environ);
        {
            std::lock_guard<std::mutex> g(sh.lock);
            if (rc == 0) {
                sh.pids[slot] = pid;
                if (sh.stop)
                    kill(pid, SIGTERM);
            } else {
                sh.failure = "cannot run " + sh.opt.program + ": " + std::strerror(rc);
            }
        }
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            sh.stop = true;
            return;
        }
        bool late = waitlimited(pid, sh.opt.timelimit);
        {
            std::lock_guard<std::mutex> g(sh.lock);
            sh.pids[slot] = 0;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Exit ex{true, WIFSIGNALED(status),
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
        std::string outtext, errtext;
        if (late) {
            sh.outcomes[static_cast<size_t>(p)] = overtime(sh.opt.timelimit);
        } else {
            // fluidline's report is bounded by the line's size; a larger file is no report.
            if (!readfile(out, outtext, report::MAXREPORTSIZE))
                outtext.clear();
            readfile(err, errtext, MAXERRSIZE);
            Outcome o = judge(ex, outtext, errtext);
            std::string stext, serr;
            if (o.ok && sh.opt.states &&
                (!readfile(states, stext, report::MAXREPORTSIZE) ||
                 !report::parsesplit(stext, o.split, serr) ||
                 !report::splitmatches(o.split, o.rep, serr))) {
                o.ok = false;
                o.message =
                    "state split: " + (serr.empty() ? "no file from fluidline --states" : serr);
            }
            sh.outcomes[static_cast<size_t>(p)] = std::move(o);
        }
        std::remove(states.c_str());
        sh.done++;
    }
}

} // namespace

int cpucount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool readfile(const std::string &path, std::string &text, size_t limit) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    text.clear();
    char buf[65536];
    size_t n;
    bool big = false;
    while (!big && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        big = n > limit - text.size();
        text.append(buf, big ? limit - text.size() : n);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (big)
        errno = EFBIG;
    return ok && !big;
}

bool runpoints(const Sweep &sw, const RunOptions &opt, std::vector<Outcome> &outcomes,
               std::string &err) {
    outcomes.assign(static_cast<size_t>(sw.points), Outcome{});
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fluidline-sweep.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        err = "cannot make a temporary folder " + tmpl + ": " + std::strerror(errno);
        return false;
    }
    Shared sh{sw, opt, outcomes, tmpl, {}, {}, 0, {}, std::vector<pid_t>(opt.jobs, 0)};

    const sigset_t stops = stopsignals();
    sigset_t none, saved;
    sigemptyset(&none);
    pthread_sigmask(SIG_BLOCK, &stops, &saved);
    posix_spawnattr_init(&sh.attr);
    posix_spawnattr_setsigmask(&sh.attr, &none);
    posix_spawnattr_setsigdefault(&sh.attr, &stops);
    posix_spawnattr_setflags(&sh.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Job threads, one per slot; this thread shows the progress and takes the stop signals.
    std::vector<std::thread> threads;
    for (int slot = 0; slot < opt.jobs; slot++)
        threads.emplace_back(job, std::ref(sh), slot);
    auto start = std::chrono::steady_clock::now();
    double lastline = 0;
    auto progress = [&](bool last) {
        if (!opt.progress)
            return;
        long done = sh.done;
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!opt.tty && !last && elapsed - lastline < opt.interval)
            return;
        lastline = elapsed;
        std::string left =
            done > 0
                ? clock(elapsed / static_cast<double>(done) * static_cast<double>(sw.points - done))
                : std::string("?");
        if (opt.tty)
            std::fprintf(stderr,
                         "\rfluidline-sweep: %ld/%ld points, %s elapsed, about %s left   %s", done,
                         sw.points, clock(elapsed).c_str(), left.c_str(), last ? "\n" : "");
        else
            std::fprintf(stderr, "fluidline-sweep: %ld/%ld points, %s elapsed, about %s left\n",
                         done, sw.points, clock(elapsed).c_str(), left.c_str());
        std::fflush(stderr);
    };
    int stopsignal = 0;
    const timespec tick{0, 100000000}; // 0.1 s between progress lines
    while (sh.done < sw.points && !sh.stop) {
        int sig = sigtimedwait(&stops, nullptr, &tick);
        if (sig > 0) {
            stopsignal = sig;
            std::lock_guard<std::mutex> g(sh.lock);
            sh.stop = true;
            for (pid_t pid : sh.pids)
                if (pid != 0)
                    kill(pid, SIGTERM);
        }
        progress(false);
    }
    for (std::thread &t : threads)
        t.join();
    posix_spawnattr_destroy(&sh.attr);
    bool ok = sh.failure.empty() && stopsignal == 0;
    if (ok)
        progress(true);
    else if (opt.progress && opt.tty)
        std::fputc('\n', stderr);
    for (int slot = 0; slot < opt.jobs; slot++)
        for (const char *ext : {".txt", ".out", ".err", ".json"})
            std::remove(sh.file(slot, ext).c_str());
    rmdir(sh.dir.c_str());
    // A stop signal that came after the last point is still pending: take it, as the sweep
    // stopped for it all the same.
    timespec zero{0, 0};
    int late = sigtimedwait(&stops, nullptr, &zero);
    if (stopsignal == 0 && late > 0) {
        stopsignal = late;
        ok = false;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!sh.failure.empty())
        err = sh.failure;
    else if (stopsignal != 0)
        err = "interrupted by " + signame(stopsignal);
    return ok;
}

} // namespace sweep
