#include "program/worker.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program/workerproto.h"

// The files of the point being run, in memory: its description, its standard output and its
// standard error. The child gets them as its descriptors 0, 1 and 2.
static int textfd = -1, outfd = -1, errfd = -1;

static char chunk[1 << 16]; // bytes on their way between the socket and the files

// Read n bytes. Returns 1 when they came, 0 when the input ended before the first, -1 on an
// error or an input that ended part way.
static int readfull(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r == 0 && got == 0 ? 0 : -1;
        got += static_cast<size_t>(r);
    }
    return 1;
}

static bool writefull(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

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

// SIGCHLD is taken with sigtimedwait; a handler (that does nothing) makes sure it is queued.
static void nochange(int) {}

static void stopsignals(sigset_t &set) {
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
}

// Milliseconds from a to b.
static int64_t between(const timespec &a, const timespec &b) {
    return (int64_t(b.tv_sec) - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

// Run one point in a child and fill in the reply but for the sizes. Returns 0, or the stop
// signal that came while it ran (the child is then killed and reaped).
static int runchild(int (*runpoint)(), int64_t limitms, WorkerReply &rp) {
    sigset_t waits, saved;
    stopsignals(waits);
    sigaddset(&waits, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waits, &saved);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        // The child runs as fluidline would from the start, on the point's files.
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGCHLD, SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (dup2(textfd, 0) < 0 || dup2(outfd, 1) < 0 || dup2(errfd, 2) < 0 ||
            lseek(0, 0, SEEK_SET) != 0 || lseek(1, 0, SEEK_SET) != 0 || lseek(2, 0, SEEK_SET) != 0)
            _exit(127);
        close(textfd);
        close(outfd);
        close(errfd);
        std::exit(runpoint());
    }
    rp = WorkerReply{};
    if (pid < 0) {
        rp.code = errno;
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        return 0;
    }
    rp.started = 1;
    int status = 0, stop = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        timespec left, *wait = nullptr;
        if (limitms > 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t ms = limitms - between(start, now);
            if (ms <= 0) {
                kill(pid, SIGKILL);
                rp.timedout = 1;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            left = {time_t(ms / 1000), long(ms % 1000) * 1000000};
            wait = &left;
        }
        int sig = sigtimedwait(&waits, nullptr, wait);
        if (sig > 0 && sig != SIGCHLD) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            stop = sig;
            break;
        }
    }
    rp.signaled = WIFSIGNALED(status);
    rp.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return stop;
}

int sweepworker(int (*runpoint)()) {
    // A reply to a sweep that has gone fails with EPIPE instead of ending the worker unasked.
    std::signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = nochange;
    sigaction(SIGCHLD, &sa, nullptr);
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
            return 0;
        if (r < 0 || rq.textsize < 0 || rq.textsize > WORKER_MAXTEXT || rq.limitms < 0) {
            std::fprintf(stderr, "fluidline: worker: a broken request on standard input\n");
            return 2;
        }
        if (!takein(textfd, rq.textsize) || ftruncate(outfd, 0) != 0 ||
            ftruncate(errfd, 0) != 0) {
            std::fprintf(stderr, "fluidline: worker: cannot take a request: %s\n",
                         std::strerror(errno));
            return 3;
        }
        WorkerReply rp;
        int stop = runchild(runpoint, rq.limitms, rp);
        if (stop != 0) {
            // Ended as the signal would have ended it, the child gone first.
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
            return 3; // the sweep is gone, or its point's files cannot be read
    }
}
