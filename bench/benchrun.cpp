// benchrun: run one program with its standard input and output redirected to files and report
// what the kernel accounted to that process, for the benchmark table of scripts/bench.sh:
//   benchrun <program> <input> <output>
// prints one line "wall <s> user <s> sys <s> maxrss <KiB> status <exit status>".

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static double seconds(const timeval &tv) { return tv.tv_sec + tv.tv_usec * 1e-6; }

static double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: benchrun <program> <input> <output>\n");
        return 2;
    }
    int in = open(argv[2], O_RDONLY);
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("benchrun: open");
        return 2;
    }
    double start = now();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("benchrun: fork");
        return 2;
    }
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        execl(argv[1], argv[1], static_cast<char *>(nullptr));
        std::perror("benchrun: exec");
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) < 0) {
        std::perror("benchrun: wait4");
        return 2;
    }
    double wall = now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // ru_maxrss: the peak resident set of the child, in KiB on Linux.
    std::printf("wall %.6f user %.6f sys %.6f maxrss %ld status %d\n", wall, seconds(ru.ru_utime),
                seconds(ru.ru_stime), ru.ru_maxrss, code);
    return 0;
}
