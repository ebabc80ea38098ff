#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "csv.h"

extern char **environ;

TempDir::TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "sweeptest.XXXXXX").string();
    if (!mkdtemp(t.data()))
        std::abort();
    path = t;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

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
        for (const std::string &x : env)
            replaced =
                replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced)
            envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    return envs;
}

std::vector<char *> pointers(const std::vector<std::string> &v) {
    std::vector<char *> p;
    for (const std::string &s : v)
        p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

} // namespace

Started start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &errpath) {
    std::vector<std::string> envs = environment(env);
    std::vector<char *> av = pointers(argv), ev = pointers(envs);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Started s;
    pid_t pid;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) == 0)
        s.pid = pid;
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

int Started::wait() {
    int st;
    if (pid <= 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    pid = 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::vector<int> children(int pid) {
    std::vector<int> kids;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = slurp(e.path().string() + "/stat");
        size_t paren = stat.rfind(')');
        char state;
        int ppid = 0;
        if (paren != std::string::npos &&
            std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            kids.push_back(std::stoi(name));
    }
    return kids;
}

std::vector<int> descendants(int pid) {
    std::vector<int> all = children(pid);
    for (size_t k = 0; k < all.size(); k++)
        for (int c : children(all[k]))
            all.push_back(c);
    return all;
}

bool ended(int pid) {
    for (int k = 0; k < 200; k++) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        usleep(10000);
    }
    return false;
}

Ran runprogram(const std::vector<std::string> &argv, const std::string &in,
               const std::vector<std::string> &env) {
    TempDir tmp;
    std::string fin = tmp.path + "/in", fout = tmp.path + "/out", ferr = tmp.path + "/err";
    spit(fin, in);
    std::vector<std::string> envs = environment(env);
    std::vector<char *> av = pointers(argv), ev = pointers(envs);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, fin.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, fout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, ferr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    Ran r;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) == 0) {
        int st;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(fout);
    r.err = slurp(ferr);
    return r;
}

Table readtable(const std::string &csv) {
    Table t;
    common::CsvTable rows;
    common::CsvError e;
    if (!common::readcsv(csv, rows, e))
        ADD_FAILURE() << "not CSV: " << common::csverror(e);
    for (size_t r = 0; r < rows.rows.size(); r++) {
        const std::vector<std::string> &f = rows.rows[r];
        t.widths.push_back(f.size());
        if (r == 0) {
            t.header = f;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < f.size() && k < t.header.size(); k++)
            row[t.header[k]] = f[k];
        t.rows.push_back(row);
    }
    return t;
}
