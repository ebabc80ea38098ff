#include "program/worker.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/linestate.h"
#include "program/fullio.h"
#include "program/workerproto.h"

// The files of the point being run, in memory: its description, its standard output and its
// standard error. The child gets them as its descriptors 0, 1 and 2.
static int textfd = -1, outfd = -1, errfd = -1;

static char chunk[1 << 16]; // bytes on their way between the socket and the files

// Move n bytes from the socket into the file to, which is emptied first.
static bool takein(int to, int64_t n) {
    if (ftruncate(to, 0) != 0 || lseek(to, 0, SEEK_SET) != 0)
        return false;
    while (n > 0) {
        size_t k = n < int64_t(sizeof chunk) ? size_t(n) : sizeof chunk;
        if (readfull(0, chunk, k) != 1 || !writefull(to, chunk, k))
            return false;
        n -= int64_t(k);
    }
    return true;
}

// Send the first n bytes of the file from on the socket.
static bool sendout(int from, int64_t n) {
    off_t at = 0;
    while (n > 0) {
        size_t k = n < int64_t(sizeof chunk) ? size_t(n) : sizeof chunk;
        ssize_t r = pread(from, chunk, k, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || !writefull(1, chunk, size_t(r)))
            return false;
        at += r;
        n -= r;
    }
    return true;
}

static int64_t filesize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

static void stopsignals(sigset_t &set) {
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
}

// Milliseconds from a to b.
static int64_t between(const timespec &a, const timespec &b) {
    return (int64_t(b.tv_sec) - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

// The runner: a child of the worker that runs the points one after another, for as long as
// they end well. A point that fails, crashes or is killed takes the runner with it, and the
// next point gets a fresh one. The worker starts a point with a byte on go; the runner answers
// a byte on done when the point ended well, and ends otherwise.
static pid_t runner = 0;
static int gofd = -1, donefd = -1; // the worker's ends

// Only the pages the process has touched are written: the others are still the kernel's zero
// pages, or are handed back to it to be zero again (a page swapped out, which mincore() does
// not count as resident, among them). The record is zero-initialised, so whatever maps its
// whole pages maps them zero. A short line touches a few dozen of its thousand pages.
void zerorecord() {
    static unsigned char resident[sizeof line / 4096 + 2];
    char *p = reinterpret_cast<char *>(&line), *end = p + sizeof line;
    const uintptr_t page = 4096;
    char *a = reinterpret_cast<char *>((uintptr_t(p) + page - 1) / page * page);
    char *b = reinterpret_cast<char *>(uintptr_t(end) / page * page);
    size_t pages = size_t(b - a) / page;
    if (b <= a || sysconf(_SC_PAGESIZE) != long(page) || mincore(a, size_t(b - a), resident) != 0) {
        resetstate();
        return;
    }
    std::memset(p, 0, size_t(a - p));
    std::memset(b, 0, size_t(end - b));
    for (size_t k = 0; k < pages;) {
        size_t run = k;
        bool in = resident[k] & 1;
        while (run < pages && bool(resident[run] & 1) == in)
            run++;
        if (in)
            std::memset(a + k * page, 0, (run - k) * page);
        else if (madvise(a + k * page, (run - k) * page, MADV_DONTNEED) != 0)
            std::memset(a + k * page, 0, (run - k) * page);
        k = run;
    }
}

// The runner's life: each point read from descriptor 0, its report written on 1, as fluidline
// run afresh would, on a record zeroed as at process start.
[[noreturn]] static void runpoints(int (*runpoint)(), int goin, int doneout) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (dup2(textfd, 0) < 0 || dup2(outfd, 1) < 0 || dup2(errfd, 2) < 0)
        _exit(127);
    close(textfd);
    close(outfd);
    close(errfd);
    for (bool first = true;; first = false) {
        char go;
        if (readfull(goin, &go, 1) != 1)
            _exit(0);
        // The files were emptied and refilled while this process waited, and every runner
        // shares their offsets. After a point, standard input still holds what the reader
        // left of the last description, in its buffer and in what it pushed back: purged,
        // since neither a seek nor fflush drops a character pushed back at the buffer's start.
        if (!first) {
            __fpurge(stdin);
            std::clearerr(stdin);
            std::clearerr(stdout);
            zerorecord();
        }
        if (lseek(0, 0, SEEK_SET) != 0 || lseek(1, 0, SEEK_SET) != 0 || lseek(2, 0, SEEK_SET) != 0)
            _exit(127);
        int status = runpoint();
        std::fflush(stdout);
        if (status != 0)
            std::exit(status);
        char done = 0;
        if (!writefull(doneout, &done, 1))
            _exit(0);
    }
}

// Start a runner; false with errno set when it cannot be made.
static bool startrunner(int (*runpoint)()) {
    int go[2], done[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return false;
    if (pipe2(done, O_CLOEXEC) != 0) {
        int e = errno;
        close(go[0]);
        close(go[1]);
        errno = e;
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        close(done[0]);
        runpoints(runpoint, go[0], done[1]);
    }
    int e = errno;
    close(go[0]);
    close(done[1]);
    if (pid < 0) {
        close(go[1]);
        close(done[0]);
        errno = e;
        return false;
    }
    runner = pid;
    gofd = go[1];
    donefd = done[0];
    return true;
}

// End the runner (killed, unless it already ended) and reap it; returns its wait status.
static int endrunner(bool kill9) {
    if (kill9)
        kill(runner, SIGKILL);
    close(gofd); // an idle runner ends at the end of its input
    close(donefd);
    int status = 0;
    while (waitpid(runner, &status, 0) < 0 && errno == EINTR) {
    }
    runner = 0;
    gofd = donefd = -1;
    return status;
}

// Run one point and fill in the reply but for the sizes. Returns 0, or the stop signal that
// came while it ran (the runner is then killed and reaped).
static int runone(int (*runpoint)(), int64_t limitms, WorkerReply &rp) {
    rp = WorkerReply{};
    // Stop signals are taken from here on, so that none is lost while a runner starts.
    sigset_t stops, saved;
    stopsignals(stops);
    sigprocmask(SIG_BLOCK, &stops, &saved);
    // A runner that died between points (killed from outside) is replaced.
    int status = 0;
    if (runner != 0 && waitpid(runner, &status, WNOHANG) == runner) {
        close(gofd);
        close(donefd);
        runner = 0;
    }
    if (runner == 0 && !startrunner(runpoint)) {
        rp.code = errno;
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        return 0;
    }
    rp.started = 1;
    int sigfd = signalfd(-1, &stops, SFD_CLOEXEC);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char go = 0;
    bool ended = !writefull(gofd, &go, 1), well = false;
    int stop = 0;
    while (!ended) {
        int wait = -1;
        if (limitms > 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t ms = limitms - between(start, now);
            if (ms <= 0) {
                rp.timedout = 1;
                break;
            }
            wait = int(ms < 86400000 ? ms : 86400000);
        }
        pollfd fds[2] = {{donefd, POLLIN, 0}, {sigfd, POLLIN, 0}};
        int n = poll(fds, sigfd >= 0 ? 2 : 1, wait);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo si;
            if (read(sigfd, &si, sizeof si) == ssize_t(sizeof si)) {
                stop = int(si.ssi_signo);
                break;
            }
        }
        if (n > 0 && fds[0].revents != 0) {
            char done;
            ssize_t r = read(donefd, &done, 1);
            if (r < 0 && errno == EINTR)
                continue;
            well = r == 1;
            ended = true;
        }
    }
    if (well) {
        rp.signaled = 0;
        rp.code = 0;
    } else {
        // The runner ended with its point, or is killed for running too long or for a stop.
        status = endrunner(!ended);
        rp.signaled = WIFSIGNALED(status);
        rp.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    }
    if (sigfd >= 0)
        close(sigfd);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return stop;
}

int sweepworker(int (*runpoint)()) {
    // A reply to a sweep that has gone fails with EPIPE instead of ending the worker unasked.
    std::signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    textfd = memfd_create("fluidline-point.txt", MFD_CLOEXEC);
    outfd = memfd_create("fluidline-point.out", MFD_CLOEXEC);
    errfd = memfd_create("fluidline-point.err", MFD_CLOEXEC);
    if (textfd < 0 || outfd < 0 || errfd < 0) {
        std::fprintf(stderr, "fluidline: worker: cannot make its files: %s\n",
                     std::strerror(errno));
        return 3;
    }
    if (!writefull(1, WORKER_HELLO, sizeof WORKER_HELLO - 1))
        return 3;
    for (;;) {
        WorkerRequest rq;
        int r = readfull(0, &rq, sizeof rq);
        if (r == 0)
            break;
        if (r < 0 || rq.textsize < 0 || rq.textsize > WORKER_MAXTEXT || rq.limitms < 0) {
            std::fprintf(stderr, "fluidline: worker: a broken request on standard input\n");
            return 2;
        }
        if (!takein(textfd, rq.textsize) || ftruncate(outfd, 0) != 0 || ftruncate(errfd, 0) != 0) {
            std::fprintf(stderr, "fluidline: worker: cannot take a request: %s\n",
                         std::strerror(errno));
            return 3;
        }
        WorkerReply rp;
        int stop = runone(runpoint, rq.limitms, rp);
        if (stop != 0) {
            // Ended as the signal would have ended it, the runner gone first.
            std::signal(stop, SIG_DFL);
            raise(stop);
            return 128 + stop;
        }
        if (rp.started) {
            rp.outsize = filesize(outfd);
            rp.errsize = filesize(errfd);
        }
        if (rp.outsize < 0 || rp.errsize < 0 || !writefull(1, &rp, sizeof rp) ||
            !sendout(outfd, rp.outsize) || !sendout(errfd, rp.errsize))
            return 3; // the sweep is gone, or the point's files cannot be read
    }
    if (runner != 0)
        endrunner(false); // the end of its input ends it
    return 0;
}
