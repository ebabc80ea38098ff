/*
 * Workers forked from the calling process draw point numbers from one atomic counter in shared
 * memory, so a quick worker simply takes more points. Down its own pipe a worker sends a STARTED
 * record before a point and a DONE record with the result after it. The parent polls the pipes,
 * gathers bytes per worker and files whole records by point number. A pipe that ends while its
 * worker's last record is STARTED marks that point as lost, and a new worker is forked if points
 * remain. With one job or at most one point, the work runs in the calling process instead.
 */
#include "pool.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program/fullio.h"

namespace {

// A record on a worker's pipe: a header, then the result.
struct Header {
    std::int64_t point;
    std::int32_t kind; // STARTED (no result) or DONE
    // Fills the four bytes before the 8-byte length, so that no uninitialised padding is written
    // to the pipe.
    std::int32_t unused;
    std::uint64_t length;
};
constexpr std::int32_t STARTED = 0, DONE = 1;

bool sendrecord(int fd, std::int64_t point, std::int32_t kind, const std::string &result) {
    Header h{point, kind, 0, result.size()};
    return writefull(fd, &h, sizeof h) && writefull(fd, result.data(), result.size());
}

using Work = std::function<std::string(long)>;

// A worker's life: take the next description, run it, send what it gave; the parent reads.
[[noreturn]] void serve(int fd, std::atomic<long> *next, long points, const Work &work) {
    std::signal(SIGINT, SIG_IGN); // the parent decides, and ends the workers
    for (;;) {
        // Each worker draws once more after the last point, so the counter ends above points.
        long p = next->fetch_add(1);
        if (p >= points)
            break;
        // Sent before the work begins: should the worker die in work(), this record tells the
        // parent which point went with it.
        if (!sendrecord(fd, p, STARTED, std::string()))
            _exit(1);
        std::string result;
        try {
            result = work(p);
        } catch (...) {
            _exit(1); // out of memory: the point is reported as lost
        }
        if (!sendrecord(fd, p, DONE, result))
            _exit(1);
    }
    // _exit, not exit: the exit handlers and unflushed stdio buffers copied by fork belong to the
    // parent.
    _exit(0);
}

// A pid of 0 means there is no process to kill or reap, an fd of -1 no pipe to poll or close.
struct Worker {
    pid_t pid = 0;
    int fd = -1;
    std::string buf;   // bytes read and not yet taken as records
    long current = -1; // the point it runs
};

bool spawn(Worker &w, std::atomic<long> *next, long points, const Work &work, std::string &err) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        err = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        err = std::string("cannot start a worker process: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        serve(fds[1], next, points, work);
    }
    // Closed before the next fork, so that no later worker inherits this write end; otherwise the
    // pipe would not end when its worker dies.
    close(fds[1]);
    // In a reused slot this also drops a dead worker's half-sent record and its current point.
    w = Worker{};
    w.pid = pid;
    w.fd = fds[0];
    return true;
}

// Take the whole records at the front of w.buf.
void takerecords(Worker &w, std::vector<PoolRun> &results) {
    size_t at = 0;
    for (;;) {
        if (w.buf.size() - at < sizeof(Header))
            break;
        Header h;
        std::memcpy(&h, w.buf.data() + at, sizeof h);
        // A read can stop anywhere in a record. With a 24-byte header and a result of 3001 bytes,
        // nothing is taken until 3025 bytes are there; the rest waits in buf.
        size_t total = sizeof h + h.length;
        if (w.buf.size() - at < total)
            break;
        if (h.kind == STARTED) {
            w.current = static_cast<long>(h.point);
        } else {
            PoolRun &r = results[static_cast<size_t>(h.point)];
            r.done = true;
            r.result.assign(w.buf.data() + at + sizeof h, h.length);
            w.current = -1;
        }
        at += total;
    }
    w.buf.erase(0, at);
}

// All are killed before the first wait, so they die side by side. The test on pid matters: kill(0,
// ...) would signal the caller's whole process group.
void endall(std::vector<Worker> &workers) {
    for (Worker &w : workers)
        if (w.pid > 0)
            kill(w.pid, SIGKILL);
    for (Worker &w : workers) {
        if (w.fd >= 0)
            close(w.fd);
        if (w.pid > 0)
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        w = Worker{};
    }
}

} // namespace

bool runpool(long points, int jobs, const Work &work, std::vector<PoolRun> &results,
             const std::function<bool()> &interrupted, std::string &err) {
    results.assign(static_cast<size_t>(points), PoolRun{});
    if (jobs <= 1 || points <= 1) {
        for (long p = 0; p < points; p++) {
            if (interrupted())
                return false;
            results[static_cast<size_t>(p)].result = work(p);
            results[static_cast<size_t>(p)].done = true;
        }
        return true;
    }
    void *shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        err = std::string("cannot share memory with the workers: ") + std::strerror(errno);
        return false;
    }
    // Built before the first fork in a shared mapping; in ordinary memory each worker would count
    // on its own copy and run all the points.
    auto *next = new (shared) std::atomic<long>(0);
    const long n = points;
    std::vector<Worker> workers(static_cast<size_t>(std::min<long>(jobs, n)));
    bool ok = true;
    for (Worker &w : workers)
        if (!spawn(w, next, points, work, err)) {
            ok = false;
            break;
        }
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    while (ok) {
        fds.clear();
        owner.clear();
        for (size_t k = 0; k < workers.size(); k++)
            if (workers[k].fd >= 0) {
                fds.push_back({workers[k].fd, POLLIN, 0});
                owner.push_back(k);
            }
        if (fds.empty())
            break;
        // The timeout of 100 ms lets interrupted() be asked even while no worker sends anything.
        int ready = poll(fds.data(), fds.size(), 100);
        if (interrupted()) {
            ok = false;
            break;
        }
        if (ready < 0 && errno != EINTR) {
            err = std::string("cannot wait for the workers: ") + std::strerror(errno);
            ok = false;
            break;
        }
        for (size_t f = 0; ready > 0 && f < fds.size(); f++) {
            if (fds[f].revents == 0)
                continue;
            Worker &w = workers[owner[f]];
            char chunk[65536];
            ssize_t got = read(w.fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                w.buf.append(chunk, static_cast<size_t>(got));
                takerecords(w, results);
                continue;
            }
            // The end of its pipe: the worker has finished, or died.
            close(w.fd);
            w.fd = -1;
            int status = 0;
            while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            w.pid = 0;
            // Still set only if STARTED came without its DONE. A worker that calls _exit(4) on its
            // point gives signal 0 and status 4; one killed by SIGKILL gives that signal and
            // status 1.
            if (w.current >= 0) {
                PoolRun &r = results[static_cast<size_t>(w.current)];
                r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                if (next->load() < n && !spawn(w, next, points, work, err))
                    ok = false;
            }
        }
    }
    if (!ok)
        endall(workers);
    munmap(shared, sizeof(std::atomic<long>));
    return ok;
}
