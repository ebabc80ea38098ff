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
    auto file = [&](long p, const char *ext) { return dir + "/p" + std::to_string(p + 1) + ext; };

    stopsignal = 0;
    catchsignals(true);
    std::map<pid_t, long> running;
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
    while (next < sw.points || !running.empty()) {
        if (stopsignal == 0 && ok && next < sw.points &&
            static_cast<int>(running.size()) < opt.jobs) {
            long p = next++;
            std::string text, perr;
            if (!makepoint(sw, p, text, perr) || !writefile(file(p, ".txt"), text)) {
                err = perr.empty() ? "cannot write " + file(p, ".txt") : perr;
                std::remove(file(p, ".txt").c_str());
                ok = false;
                continue;
            }
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 0, file(p, ".txt").c_str(), O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, file(p, ".out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&fa, 2, file(p, ".err").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The children take the default actions for the signals the sweep catches.
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            sigset_t deflt;
            sigemptyset(&deflt);
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                sigaddset(&deflt, sig);
            posix_spawnattr_setsigdefault(&attr, &deflt);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
            char *argv[] = {const_cast<char *>("fluidline"), nullptr};
            pid_t pid;
            int rc = posix_spawn(&pid, opt.program.c_str(), &fa, &attr, argv, environ);
            posix_spawn_file_actions_destroy(&fa);
            posix_spawnattr_destroy(&attr);
            if (rc != 0) {
                err = "cannot run " + opt.program + ": " + std::strerror(rc);
                for (const char *ext : {".txt", ".out", ".err"})
                    std::remove(file(p, ext).c_str());
                ok = false;
                continue;
            }
            running[pid] = p;
            continue;
        }
        if (running.empty())
            break;
        if (stopsignal != 0 && !ended) {
            for (auto &[child, p] : running)
                kill(child, SIGTERM);
            ended = true;
        }
        int status;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0)
            continue; // EINTR: a stop signal, handled above

        auto it = running.find(pid);
        if (it == running.end())
            continue;
        long p = it->second;
        running.erase(it);
        Exit ex{true, WIFSIGNALED(status),
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
        std::string out, errtext;
        readfile(file(p, ".out"), out);
        readfile(file(p, ".err"), errtext);
        outcomes[static_cast<size_t>(p)] = judge(ex, out, errtext);
        for (const char *ext : {".txt", ".out", ".err"})
            std::remove(file(p, ext).c_str());
        done++;
        progress(false);
    }
    if (ok && stopsignal == 0)
        progress(true);
    else if (opt.progress)
        std::fputc('\n', stderr);
    rmdir(dir.c_str());
    catchsignals(false);
    if (ok && stopsignal != 0) {
        err = "interrupted by " + signame(stopsignal);
        ok = false;
    }
    return ok;
}

} // namespace sweep
