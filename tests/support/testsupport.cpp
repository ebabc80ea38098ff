/*
 * Runs programs as child processes whose standard streams are files, so a child with much output
 * never blocks on a pipe nobody is reading. A complete run writes the input to a scratch folder,
 * spawns, waits, and only then reads the output back. A background start returns at once and
 * leaves the process id with the caller, who must wait for it.
 */
#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

TempDir::TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "fluidline-test.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so t holds the real name afterwards.
    if (!mkdtemp(t.data())) {
        std::perror("TempDir: mkdtemp");
        std::abort();
    }
    path = t;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream closes on return, so a child spawned next sees the whole text.
void spit(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

namespace {

// The environment with env's entries added, each replacing an inherited one of its name.
std::vector<std::string> environment(const std::vector<std::string> &env) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        // Names are compared with their "=", so PATH= does not match PATHX=.
        for (const std::string &x : env)
            replaced =
                replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced)
            envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    return envs;
}

// The pointers borrow from v, which must stay alive and unchanged while they are used; the closing
// null ends the list for posix_spawn.
std::vector<char *> pointers(const std::vector<std::string> &v) {
    std::vector<char *> p;
    for (const std::string &s : v)
        p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

// Spawn argv with its three standard files opened as given; the process id, or 0.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &inpath, const std::string &outpath, const std::string &errpath,
            bool group) {
    std::vector<std::string> envs = environment(env);
    std::vector<char *> av = pointers(argv), ev = pointers(envs);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inpath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (group) {
        // Group 0 makes the child's own id the group id; without the flag below, this setting is
        // ignored.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid;
    // av[0] is used as a path, with no search of PATH. Failure becomes 0, which waitfor turns into
    // -1.
    if (posix_spawn(&pid, av[0], &fa, &attr, av.data(), ev.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

int waitfor(pid_t pid) {
    int st;
    // The guard matters because waitpid takes 0 or a negative id to mean a set of children.
    if (pid <= 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    // Exit 3 gives 3; death by signal 9 gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace

Ran runprogram(const std::vector<std::string> &argv, const std::string &in,
               const std::vector<std::string> &env) {
    // Declared first, so the folder outlives both reads below.
    TempDir tmp;
    spit(tmp.file("in"), in);
    Ran r;
    r.status = waitfor(spawn(argv, env, tmp.file("in"), tmp.file("out"), tmp.file("err"), false));
    r.out = slurp(tmp.file("out"));
    r.err = slurp(tmp.file("err"));
    return r;
}

Ran runshell(const std::string &command, const std::string &in) {
    return runprogram({"/bin/sh", "-c", command}, in);
}

Started start(const std::vector<std::string> &argv, const std::string &errpath,
              const std::vector<std::string> &env, bool group) {
    return Started{spawn(argv, env, "/dev/null", "/dev/null", errpath, group)};
}

int Started::wait() {
    int status = waitfor(pid);
    // Clearing the id makes a second wait return -1 instead of waiting on an id that may have been
    // reused.
    pid = 0;
    return status;
}
