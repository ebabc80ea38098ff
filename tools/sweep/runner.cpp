#include "runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace sweep {

namespace {

volatile std::sig_atomic_t stopsignal = 0; // the signal that asked the sweep to stop

void onsignal(int sig) { stopsignal = sig; }

// Catch the stop signals without SA_RESTART, so that a waiting waitpid() returns EINTR.
void catchsignals(bool on) {
    struct sigaction sa {};
    sa.sa_handler = on ? onsignal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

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

bool readfile(const std::string &path, std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    text.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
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
    const std::string dir = tmpl;
    // Each running process has a slot, 0..jobs-1, and its files are named by it: reusing them
    // spares the file system a creation and a removal per point.
    auto file = [&](int slot, const char *ext) { return dir + "/s" + std::to_string(slot) + ext; };
    std::vector<int> freeslots;
    for (int slot = opt.jobs - 1; slot >= 0; slot--)
        freeslots.push_back(slot);

    // The children take the default actions for the signals the sweep catches.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t deflt;
    sigemptyset(&deflt);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&deflt, sig);
    posix_spawnattr_setsigdefault(&attr, &deflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    stopsignal = 0;
    catchsignals(true);
    std::map<pid_t, std::pair<long, int>> running; // point and slot of each process
    long next = 0, done = 0;
    auto start = std::chrono::steady_clock::now();
    auto shown = start - std::chrono::seconds(1);
    auto progress = [&](bool last) {
        auto now = std::chrono::steady_clock::now();
        if (!opt.progress || (!last && now - shown < std::chrono::milliseconds(100)))
            return;
        shown = now;
        double elapsed = std::chrono::duration<double>(now - start).count();
        std::string left =
            done > 0
                ? clock(elapsed / static_cast<double>(done) * static_cast<double>(sw.points - done))
                : std::string("?");
        std::fprintf(stderr, "\rfluidline-sweep: %ld/%ld points, %s elapsed, about %s left   %s",
                     done, sw.points, clock(elapsed).c_str(), left.c_str(), last ? "\n" : "");
        std::fflush(stderr);
    };

    bool ok = true;
    bool ended = false; // the running processes were sent SIGTERM after a stop signal
    while (true) {
        if (stopsignal == 0 && ok && next < sw.points && !freeslots.empty()) {
            long p = next++;
            int slot = freeslots.back();
            std::string text, perr;
            if (!makepoint(sw, p, text, perr) || !writefile(file(slot, ".txt"), text)) {
                err = perr.empty() ? "cannot write " + file(slot, ".txt") : perr;
                ok = false;
                continue;
            }
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 0, file(slot, ".txt").c_str(), O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, file(slot, ".out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&fa, 2, file(slot, ".err").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            char *argv[] = {const_cast<char *>("fluidline"), nullptr};
            pid_t pid;
            int rc = posix_spawn(&pid, opt.program.c_str(), &fa, &attr, argv, environ);
            posix_spawn_file_actions_destroy(&fa);
            if (rc != 0) {
                err = "cannot run " + opt.program + ": " + std::strerror(rc);
                ok = false;
                continue;
            }
            freeslots.pop_back();
            running[pid] = {p, slot};
            continue;
        }
        if (running.empty())
            break;
        if (stopsignal != 0 && !ended) {
            for (auto &entry : running)
                kill(entry.first, SIGTERM);
            ended = true;
        }
        int status;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0)
            continue; // EINTR: a stop signal, handled above
        auto it = running.find(pid);
        if (it == running.end())
            continue;
        auto [p, slot] = it->second;
        running.erase(it);
        Exit ex{true, WIFSIGNALED(status),
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
        std::string out, errtext;
        readfile(file(slot, ".out"), out);
        readfile(file(slot, ".err"), errtext);
        outcomes[static_cast<size_t>(p)] = judge(ex, out, errtext);
        freeslots.push_back(slot);
        done++;
        progress(false);
    }
    posix_spawnattr_destroy(&attr);
    if (ok && stopsignal == 0)
        progress(true);
    else if (opt.progress)
        std::fputc('\n', stderr);
    for (int slot = 0; slot < opt.jobs; slot++)
        for (const char *ext : {".txt", ".out", ".err"})
            std::remove(file(slot, ext).c_str());
    rmdir(dir.c_str());
    catchsignals(false);
    if (ok && stopsignal != 0) {
        err = "interrupted by " + signame(stopsignal);
        ok = false;
    }
    return ok;
}

} // namespace sweep
