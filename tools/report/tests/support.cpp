#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace reporttest {

namespace fs = std::filesystem;

std::string readfile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writefile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "reporttest.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        path = buf.data();
    else
        ADD_FAILURE() << "mkdtemp failed";
}

TempDir::~TempDir() {
    if (!path.empty()) {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
}

Result run(const std::vector<std::string> &argv, const std::string &input) {
    TempDir dir;
    std::string in = dir.file("in"), out = dir.file("out"), err = dir.file("err");
    writefile(in, input);
    Result r;
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT, 0600),
            e = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readfile(out);
    r.err = readfile(err);
    return r;
}

std::string simulate(const std::string &description) {
    Result r = run({FLUIDLINE_BIN}, description);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return r.out;
}

std::vector<std::string> examples() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(EXAMPLES_DIR))
        if (e.path().extension() == ".txt")
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

static std::string machine(int i, const char *up, const char *down, const char *rate) {
    return "machine " + std::to_string(i) + "\n" + up + "\n" + down + "\nratemax " + rate +
           " q 1\n";
}

std::string description(const std::string &name) {
    const char *up1 = "uptimemean 100 uptimesd 100 uptimem3 6e6";
    const char *down1 = "downtimemean 10 downtimesd 10 downtimem3 6e3";
    const char *up2 = "uptimemean 200 uptimesd 100 uptimem3 15e6";
    const char *down2 = "downtimemean 20 downtimesd 20 downtimem3 48e3";
    if (name == "three")
        return "length 3\n" + machine(0, up1, down1, "1.5") + machine(1, up2, down2, "1.4") +
               machine(2, up1, down2, "1.3") + machine(3, up2, down1, "1.2") +
               "buffer 1 capacity 25\nbuffer 2 capacity 10\nbuffer 3 capacity 50\n"
               "seed 5\nrunlength 1e5\nnrrun 5\n";
    if (name == "onerun")
        return "length 1\n" + machine(0, up1, down1, "1.5") + machine(1, up2, down2, "1.2") +
               "buffer 1 capacity 25\nseed 17\nrunlength 2e4\nnrrun 1\n";
    if (name == "nan") // machine 1 never fails, so buffer 1 stays empty and it stays starved
        return "length 1\n" + machine(0, up1, down1, "1") +
               machine(1, "uptimemean 1e9 uptimesd 1e9 uptimem3 6e27", down2, "2") +
               "buffer 1 capacity 10\nseed 3\nrunlength 1e4\nnrrun 3\n";
    ADD_FAILURE() << "no description " << name;
    return "";
}

bool havegnuplot() {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::istringstream in(p);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        std::string f = (dir.empty() ? "." : dir) + "/gnuplot";
        if (access(f.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace reporttest
