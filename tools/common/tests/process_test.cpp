/*
 * Runs real children through spawn() and reap() and checks what comes back. Two tests start shell
 * scripts and compare files, bytes from a pipe and the decoded wait status. The last one expects
 * every start to fail with a given errno, so it has no child to reap.
 */
#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "support/testsupport.h"

namespace {

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
// failed read is reported with its path and the test goes on.
std::string contents(const std::string &path) {
    std::string text;
    EXPECT_TRUE(common::readfile(path, text, 1 << 20)) << path;
    return text;
}

} // namespace

// The child's three files as given, its working folder, its arguments and its status; the
// files' paths stay ours when the child runs elsewhere.
TEST(Process, FilesFolderArgumentsAndStatus) {
    TempDir dir, elsewhere;
    std::string err, in = dir.path + "/in", out = dir.path + "/out", errpath = dir.path + "/err";
    ASSERT_TRUE(common::writefile(in, "from the input\n", err)) << err;
    // The "sh" after the script becomes $0, which makes "an arg" $1.
    common::Child c{
        .program = "/bin/sh",
        .argv = {"sh", "-c", "cat; echo \"$1\"; pwd; echo oops >&2; exit 7", "sh", "an arg"},
        .dir = elsewhere.path,
        .files = {common::readfrom(in), common::writeto(out), common::writeto(errpath)}};
    pid_t pid = 0;
    ASSERT_EQ(common::spawn(c, pid), 0);
    // Reaping comes before the files are read, so the script has finished writing them.
    int status = common::reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The shell prints the folder with symbolic links resolved, so the expected path is resolved
    // too.
    std::string where = std::filesystem::canonical(elsewhere.path).string();
    EXPECT_EQ(contents(out), "from the input\nan arg\n" + where + "\n");
    EXPECT_EQ(contents(errpath), "oops\n");
    // Mode 0600 has no group or other bits for a usual umask such as 022 to clear, so exactly read
    // and write for the owner remain.
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A descriptor of ours in the child's place, a program found on PATH, and a signal's end.
TEST(Process, DescriptorsSearchAndSignal) {
    int p[2];
    // Close-on-exec drops the child's copies of both ends, while the duplicate placed on its
    // descriptor 1 does not carry the flag and stays open.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    common::Child c{.program = "sh",
                    .search = true,
                    .argv = {"sh", "-c", "echo through the pipe; kill -TERM $$"},
                    .files = {common::devnull(false), common::fromfd(p[1]), common::devnull(true)}};
    pid_t pid = 0;
    ASSERT_EQ(common::spawn(c, pid), 0);
    // With our write end still open, a child that wrote nothing would leave the read below waiting
    // forever instead of seeing the end of the pipe.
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
TEST(Process, FailuresReturnTheirErrno) {
    TempDir dir;
    // The output file is opened before the folder change, so "made" can come into being even
    // though that start fails.
    std::string missing = dir.path + "/none", made = dir.path + "/made";
    struct {
        const char *what;
        common::Child c;
        int want;
    } cases[] = {
        {"no such program", {.program = missing, .argv = {"x"}}, ENOENT},
        {"not on PATH",
         {.program = "fluidline-no-such-program", .search = true, .argv = {"x"}},
         ENOENT},
        {"not a program", {.program = dir.path, .argv = {"x"}}, EACCES},
        {"an input that is not there",
         {.program = "/bin/sh",
          .argv = {"sh", "-c", "exit 0"},
          .files = {common::readfrom(missing), {}, {}}},
         ENOENT},
        {"no such folder",
         {.program = "/bin/sh",
          .argv = {"sh", "-c", "exit 0"},
          .dir = missing,
          .files = {{}, common::writeto(made), {}}},
         ENOENT},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        pid_t pid = 0;
        EXPECT_EQ(common::spawn(k.c, pid), k.want);
    }
}
