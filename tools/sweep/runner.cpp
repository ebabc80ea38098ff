#include "runner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "process.h"
#include "program/fullio.h"
#include "program/workerproto.h"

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
    Failure failure;               // why the sweep cannot go on; no message while it can
    std::vector<pid_t> pids;       // per slot: the running process, or 0
    std::atomic<bool> stop{false}; // start no more points
    std::atomic<long> done{0};     // points finished
    bool workers = false;          // the program runs as workers
    int wake = -1;                 // an eventfd each job thread counts up as it ends
    std::string file(int slot, const char *ext) const {
        return dir + "/s" + std::to_string(slot) + ext;
    }
    // Note slot's new process; a stop that came meanwhile is passed on at once.
    void track(int slot, pid_t pid) {
        std::lock_guard<std::mutex> g(lock);
        pids[static_cast<size_t>(slot)] = pid;
        if (stop)
            kill(pid, SIGTERM);
    }
    // Wait for slot's process to end and reap it. It is waited for without being reaped, and
    // reaped only after its pid is withdrawn under the lock, so that the main thread never
    // signals a pid that could have been reused. With a time limit (limit > 0 seconds) a
    // process still running then is killed, and *late set.
    int reap(int slot, pid_t pid, double limit = 0, bool *late = nullptr) {
        bool over = waitlimited(pid, limit);
        if (late)
            *late = over;
        {
            std::lock_guard<std::mutex> g(lock);
            pids[static_cast<size_t>(slot)] = 0;
        }
        return common::reap(pid);
    }
};

Exit exitof(int status) {
    return Exit{true, WIFSIGNALED(status),
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
}

// How a job slot runs its points. run() runs one point's description; it returns false when
// the sweep cannot go on, with the reason in why (left empty when the sweep was stopped).
// close() ends what the slot keeps running between points.
class Slot {
  public:
    virtual ~Slot() = default;
    virtual bool run(const std::string &text, PointRun &r, Failure &why) = 0;
    virtual void close() {}
};

// A fluidline process per point, on files in the sweep's folder.
class SpawnSlot : public Slot {
  public:
    SpawnSlot(Shared &sh, int slot)
        : sh(sh), slot(slot), in(sh.file(slot, ".txt")), out(sh.file(slot, ".out")),
          err(sh.file(slot, ".err")), states(sh.file(slot, ".json")) {}

    bool run(const std::string &text, PointRun &r, Failure &why) override {
        if (!common::writefile(in, text, why.message)) {
            why.exitstatus = status::WRITEERROR;
            return false;
        }
        common::Child c{.program = sh.opt.program,
                        .argv = {"fluidline"},
                        .files = {common::readfrom(in), common::writeto(out), common::writeto(err)},
                        .attr = &sh.attr};
        if (sh.opt.states)
            c.argv.insert(c.argv.end(), {"--states", states});
        // Spawned outside the lock, so that the processes start in parallel.
        pid_t pid;
        int rc = common::spawn(c, pid);
        if (rc != 0) {
            why.message = "cannot run " + sh.opt.program + ": " + std::strerror(rc);
            return false;
        }
        sh.track(slot, pid);
        r.ex = exitof(sh.reap(slot, pid, sh.opt.timelimit, &r.timedout));
        if (!r.timedout) {
            // fluidline's report is bounded by the line's size; a larger file is no report.
            if (!common::readfile(out, r.out, common::MAXREPORTSIZE))
                r.out.clear();
            common::readfile(err, r.err, MAXERRSIZE);
            if (sh.opt.states && !common::readfile(states, r.states, common::MAXREPORTSIZE))
                r.states.clear();
        }
        std::remove(states.c_str());
        return true;
    }

  private:
    Shared &sh;
    int slot;
    std::string in, out, err, states;
};

// One fluidline worker (fluidline --sweep-worker) for all the slot's points, on a socket; it
// runs each point in a child of its own, so that a point's failure or crash ends only that
// child. A worker that dies is replaced for the next point.
class WorkerSlot : public Slot {
  public:
    WorkerSlot(Shared &sh, int slot) : sh(sh), slot(slot) {}
    ~WorkerSlot() override { close(); }

    bool run(const std::string &text, PointRun &r, Failure &why) override {
        // A limit beyond a year is none.
        double ms = std::ceil(sh.opt.timelimit * 1000);
        WorkerRequest rq{static_cast<int64_t>(text.size()),
                         ms > 0 && ms < 3.2e10 ? static_cast<int64_t>(ms) : 0};
        // A worker that is found gone before it took the request is replaced once.
        for (int attempt = 0; attempt < 2; attempt++) {
            if (pid == 0 && !start(why))
                return false;
            if (sendfull(sock, &rq, sizeof rq) && sendfull(sock, text.data(), text.size()))
                break;
            int status = end();
            if (sh.stop)
                return false;
            if (attempt == 1) {
                why.message = "the fluidline worker " + sh.opt.program + " ended at once (" +
                              describe(status) + ")";
                return false;
            }
        }
        WorkerReply rp{};
        bool whole = readfull(sock, &rp, sizeof rp) == 1;
        if (whole && rp.started == 0) {
            // No run could be started: the machine is out of processes or memory, and the
            // next points would fare no better.
            why.message = "cannot run a point in " + sh.opt.program + ": " + std::strerror(rp.code);
            end();
            return false;
        }
        if (whole && rp.outsize >= 0 && rp.outsize <= WORKER_MAXTEXT && rp.errsize >= 0 &&
            rp.errsize <= WORKER_MAXTEXT) {
            r.out.resize(static_cast<size_t>(rp.outsize));
            r.err.resize(static_cast<size_t>(rp.errsize));
            if (readfull(sock, r.out.data(), r.out.size()) == 1 &&
                readfull(sock, r.err.data(), r.err.size()) == 1) {
                r.ex = Exit{true, rp.signaled != 0, rp.code};
                r.timedout = rp.timedout != 0;
                return true;
            }
        }
        // The worker died with the point: the point fails as a process of its own would.
        int status = end();
        if (sh.stop)
            return false;
        r = PointRun{};
        r.ex = exitof(status);
        return true;
    }

    void close() override {
        if (pid != 0)
            end(); // the end of its input ends the worker
    }

  private:
    Shared &sh;
    int slot;
    pid_t pid = 0;
    int sock = -1;

    static std::string describe(int status) {
        Exit ex = exitof(status);
        return ex.signaled ? signame(ex.code) : "status " + std::to_string(ex.code);
    }

    bool start(Failure &why) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            why.message = std::string("cannot make a socket: ") + std::strerror(errno);
            return false;
        }
        common::Child c{.program = sh.opt.program,
                        .argv = {"fluidline", "--sweep-worker"},
                        .files = {common::fromfd(sv[1]), common::fromfd(sv[1]), {}},
                        .attr = &sh.attr};
        int rc = common::spawn(c, pid);
        ::close(sv[1]);
        if (rc != 0) {
            ::close(sv[0]);
            pid = 0;
            why.message = "cannot run " + sh.opt.program + ": " + std::strerror(rc);
            return false;
        }
        sock = sv[0];
        sh.track(slot, pid);
        char hello[sizeof WORKER_HELLO - 1];
        if (readfull(sock, hello, sizeof hello) == 1 &&
            std::memcmp(hello, WORKER_HELLO, sizeof hello) == 0)
            return true;
        int status = end();
        if (!sh.stop)
            why.message = "the fluidline worker " + sh.opt.program + " did not start (" +
                          describe(status) + ")";
        return false;
    }

    // Close the socket and reap the worker; returns its wait status.
    int end() {
        ::close(sock);
        sock = -1;
        int status = sh.reap(slot, pid);
        pid = 0;
        return status;
    }
};

// Whether program has the worker mode: run as a worker with no input, it greets and ends.
// Anything else (no such program, an older one, a stand-in) is run once per point. A stop
// signal that comes meanwhile ends the probe; the signal is left pending for the caller.
bool hasworker(const std::string &program, const posix_spawnattr_t &attr, const sigset_t &stops) {
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0)
        return false;
    common::Child c{
        .program = program,
        .argv = {"fluidline", "--sweep-worker"},
        .files = {common::devnull(false), common::fromfd(pfd[1]), common::devnull(true)},
        .attr = &attr};
    pid_t pid;
    int rc = common::spawn(c, pid);
    close(pfd[1]);
    if (rc != 0) {
        close(pfd[0]);
        return false;
    }
    std::string said;
    bool stopped = false;
    for (;;) {
        pollfd p{pfd[0], POLLIN, 0};
        int n = poll(&p, 1, 100);
        sigset_t pending;
        sigpending(&pending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            stopped = stopped || (sigismember(&stops, sig) && sigismember(&pending, sig));
        if (stopped) {
            kill(pid, SIGKILL);
            break;
        }
        if (n <= 0)
            continue;
        char buf[256];
        ssize_t r = read(pfd[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || said.size() > 4096)
            break;
        said.append(buf, static_cast<size_t>(r));
    }
    close(pfd[0]);
    if (said.size() > 4096)
        kill(pid, SIGKILL);
    int status = common::reap(pid);
    return !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0 && said == WORKER_HELLO;
}

// One job slot: take the next point and its description (built under the lock: it goes
// through line), run it, judge the outcome; until the points run out or the sweep stops.
void job(Shared &sh, int slot) {
    std::unique_ptr<Slot> runner;
    if (sh.workers)
        runner = std::make_unique<WorkerSlot>(sh, slot);
    else
        runner = std::make_unique<SpawnSlot>(sh, slot);
    std::string built;
    while (!sh.stop) {
        long p;
        const std::string *text = &built;
        {
            std::lock_guard<std::mutex> g(sh.lock);
            if (sh.next >= sh.sw.points || !sh.failure.message.empty())
                break;
            p = sh.next++;
            Failure why;
            if (sh.opt.texts && !sh.opt.texts->empty()) {
                text = &(*sh.opt.texts)[static_cast<size_t>(p)];
            } else if (!makepoint(sh.sw, p, built, why.message)) {
                sh.failure = why;
                sh.stop = true;
                break;
            }
        }
        PointRun r;
        Failure why;
        if (!runner->run(*text, r, why)) {
            std::lock_guard<std::mutex> g(sh.lock);
            if (sh.failure.message.empty())
                sh.failure = why;
            sh.stop = true;
            break;
        }
        Outcome o;
        if (r.timedout) {
            o = overtime(sh.opt.timelimit);
        } else {
            o = judge(r.ex, r.out, r.err);
            if (o.ok && sh.opt.states)
                judgesplit(o, !r.states.empty(), r.states);
        }
        sh.outcomes[static_cast<size_t>(p)] = std::move(o);
        sh.done++;
    }
    runner->close();
    // Wake the main thread; should this fail, it looks again at its next tick.
    uint64_t one = 1;
    ssize_t w = sh.wake >= 0 ? write(sh.wake, &one, sizeof one) : 0;
    (void)w;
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

bool runpoints(const Sweep &sw, const RunOptions &opt, std::vector<Outcome> &outcomes,
               Failure &err) {
    outcomes.assign(static_cast<size_t>(sw.points), Outcome{});
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fluidline-sweep.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        err = {"cannot make a temporary folder " + tmpl + ": " + std::strerror(errno),
               status::WRITEERROR};
        return false;
    }
    Shared sh{sw, opt, outcomes, tmpl, {}, {}, 0, Failure{}, std::vector<pid_t>(opt.jobs, 0)};

    const sigset_t stops = stopsignals();
    sigset_t none, saved;
    sigemptyset(&none);
    pthread_sigmask(SIG_BLOCK, &stops, &saved);
    posix_spawnattr_init(&sh.attr);
    posix_spawnattr_setsigmask(&sh.attr, &none);
    posix_spawnattr_setsigdefault(&sh.attr, &stops);
    posix_spawnattr_setflags(&sh.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The workers give back a point's report and messages only; a state split asks for a
    // process per point, which writes its file.
    sh.workers = !opt.states && hasworker(opt.program, sh.attr, stops);

    // Job threads, one per slot; this thread shows the progress and takes the stop signals.
    int sigfd = signalfd(-1, &stops, SFD_CLOEXEC);
    sh.wake = eventfd(0, EFD_CLOEXEC);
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
        int sig = 0;
        if (sigfd >= 0) {
            // Woken at once by a stop signal or by a job thread that ended.
            pollfd fds[2] = {{sigfd, POLLIN, 0}, {sh.wake, POLLIN, 0}};
            int n = poll(fds, 2, 100);
            signalfd_siginfo si;
            if (n > 0 && (fds[0].revents & POLLIN) &&
                read(sigfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
                sig = static_cast<int>(si.ssi_signo);
            uint64_t ended;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                ssize_t r = read(sh.wake, &ended, sizeof ended); // taken, so as not to spin
                (void)r;
            }
        } else {
            sig = sigtimedwait(&stops, nullptr, &tick);
        }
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
    if (sigfd >= 0)
        close(sigfd);
    if (sh.wake >= 0)
        close(sh.wake);
    posix_spawnattr_destroy(&sh.attr);
    bool ok = sh.failure.message.empty() && stopsignal == 0;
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
    if (!sh.failure.message.empty())
        err = sh.failure;
    else if (stopsignal != 0)
        err = {"interrupted by " + signame(stopsignal), status::INTERRUPTED};
    return ok;
}

} // namespace sweep
