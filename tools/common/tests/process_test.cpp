#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::string t = (std::filesystem::temp_directory_path() / "commontest.XXXXXX").string();
        if (!mkdtemp(t.data()))
            std::abort();
        path = t;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string contents(const std::string &path) {
    std::string text;
    EXPECT_TRUE(common::readfile(path, text, 1 << 20)) << path;
    return text;
}

} // namespace

// The child's three files as given, its working folder, its arguments and its status; the
// files' paths stay ours when the child runs elsewhere.
TEST(Spawn, FilesFolderArgumentsAndStatus) {
    Scratch dir, elsewhere;
    std::string err, in = dir.path + "/in", out = dir.path + "/out", errpath = dir.path + "/err";
    ASSERT_TRUE(common::writefile(in, "from the input\n", err)) << err;
    common::Child c{"/bin/sh",
                    false,
                    {"sh", "-c", "cat; echo \"$1\"; pwd; echo oops >&2; exit 7", "sh", "an arg"},
                    elsewhere.path,
                    {common::readfrom(in), common::writeto(out), common::writeto(errpath)}};
    pid_t pid = 0;
    ASSERT_EQ(common::spawn(c, pid), 0);
    int status = common::reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::string where = std::filesystem::canonical(elsewhere.path).string();
    EXPECT_EQ(contents(out), "from the input\nan arg\n" + where + "\n");
    EXPECT_EQ(contents(errpath), "oops\n");
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A descriptor of ours in the child's place, a program found on PATH, and a signal's end.
TEST(Spawn, DescriptorsSearchAndSignal) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    common::Child c{"sh", true, {"sh", "-c", "echo through the pipe; kill -TERM $$"}, {},
                    {common::devnull(false), common::fromfd(p[1]), common::devnull(true)}};
    pid_t pid = 0;
    ASSERT_EQ(common::spawn(c, pid), 0);
    close(p[1]);
    char buf[64];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    int status = common::reap(pid);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "through the pipe\n");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// What cannot start says why, and nothing runs.
TEST(Spawn, FailuresReturnTheirErrno) {
    Scratch dir;
    std::string missing = dir.path + "/none", made = dir.path + "/made";
    struct {
        const char *what;
        common::Child c;
        int want;
    } cases[] = {
        {"no such program", {missing, false, {"x"}, {}, {}}, ENOENT},
        {"not on PATH", {"fluidline-no-such-program", true, {"x"}, {}, {}}, ENOENT},
        {"not a program", {dir.path, false, {"x"}, {}, {}}, EACCES},
        {"an input that is not there",
         {"/bin/sh", false, {"sh", "-c", "exit 0"}, {}, {common::readfrom(missing), {}, {}}},
         ENOENT},
        {"no such folder",
         {"/bin/sh", false, {"sh", "-c", "exit 0"}, missing, {{}, common::writeto(made), {}}},
         ENOENT},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        pid_t pid = 0;
        EXPECT_EQ(common::spawn(k.c, pid), k.want);
    }
}
