// fluidline's worker mode as fluidline-sweep drives it: each point's report, standard error
// and status those of a direct run, whatever came before it in the same worker; a point that
// crashes, is killed or runs past its time limit ends alone; stop signals and the end of the
// input end the worker and its runs.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/linestate.h"
#include "program/worker.h"
#include "program/workerproto.h"
#include "support.h"
#include "sweep.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string shortbase = TESTDATA_DIR "/short.txt";

// short.txt with another seed, run length or capacity.
std::string shortline(int seed, double runlength = 2e4, double capacity = 25) {
    std::string err, text;
    EXPECT_TRUE(sweep::readtext(slurp(shortbase), err)) << err;
    line.seed = seed;
    line.runlength = runlength;
    line.K[1] = capacity;
    EXPECT_TRUE(sweep::writetext(text));
    return text;
}

// A worker on a socket, as the sweep starts it.
struct Worker {
    pid_t pid = 0;
    int sock = -1;
    Worker() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
        char *argv[] = {const_cast<char *>(FLUIDLINE_BIN), const_cast<char *>("--sweep-worker"),
                        nullptr};
        EXPECT_EQ(posix_spawn(&pid, FLUIDLINE_BIN, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(sv[1]);
        sock = sv[0];
        std::string hello(sizeof WORKER_HELLO - 1, '\0');
        EXPECT_EQ(recv(sock, hello.data(), hello.size(), MSG_WAITALL), ssize_t(hello.size()));
        EXPECT_EQ(hello, WORKER_HELLO);
    }
    ~Worker() {
        if (sock >= 0)
            close(sock);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    void send(const std::string &text, int64_t limitms = 0) {
        WorkerRequest rq{int64_t(text.size()), limitms};
        ASSERT_EQ(::send(sock, &rq, sizeof rq, MSG_NOSIGNAL), ssize_t(sizeof rq));
        ASSERT_EQ(::send(sock, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    struct Reply {
        bool whole = false, timedout = false;
        int status = -1; // as Ran's: the exit status, or 128 + the signal
        std::string out, err;
    };
    Reply receive() {
        Reply r;
        WorkerReply rp;
        if (recv(sock, &rp, sizeof rp, MSG_WAITALL) != ssize_t(sizeof rp) || !rp.started)
            return r;
        r.out.resize(size_t(rp.outsize));
        r.err.resize(size_t(rp.errsize));
        if ((rp.outsize > 0 &&
             recv(sock, r.out.data(), r.out.size(), MSG_WAITALL) != ssize_t(r.out.size())) ||
            (rp.errsize > 0 &&
             recv(sock, r.err.data(), r.err.size(), MSG_WAITALL) != ssize_t(r.err.size())))
            return r;
        r.whole = true;
        r.timedout = rp.timedout != 0;
        r.status = rp.signaled ? 128 + rp.code : rp.code;
        return r;
    }
    Reply run(const std::string &text, int64_t limitms = 0) {
        send(text, limitms);
        return receive();
    }
    // The end of the worker, after its input has been closed or a signal sent: its wait status.
    int end() {
        close(sock);
        sock = -1;
        int st = 0;
        waitpid(pid, &st, 0);
        pid = 0;
        return st;
    }
};

// Wait (up to 10 s) until pid runs rather than waits (its state in /proc is R): a runner kept
// from an earlier point has taken the new one. A runner killed while still waiting for it is
// replaced and the point run anyway, which is not what a test of a killed point wants.
bool busy(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int k = 0; k < 1000; k++) {
        std::ifstream f(stat);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Wait (up to 10 s) until pid has a child, and return it.
pid_t firstchild(pid_t pid) {
    for (int k = 0; k < 1000; k++) {
        std::vector<int> kids = children(pid);
        if (!kids.empty())
            return kids[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// The runner's reset leaves every byte of the record zero, whether the whole record was
// written, a few scattered bytes, or nothing since the last reset.
TEST(Worker, TheResetZeroesTheWholeRecord) {
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&line);
    auto zero = [&] {
        for (size_t k = 0; k < sizeof line; k++)
            if (bytes[k] != 0)
                return false;
        return true;
    };
    std::memset(bytes, 0xab, sizeof line);
    zerorecord();
    EXPECT_TRUE(zero());
    for (size_t k : {size_t(0), size_t(4095), size_t(4096), sizeof line / 2, sizeof line - 1})
        bytes[k] = 1;
    zerorecord();
    EXPECT_TRUE(zero());
    zerorecord();
    EXPECT_TRUE(zero());
}

// Every kind of description through one worker, in an order where each follows a different
// kind: a point that ran well, a refusal by the reader, a refusal by the check, another line.
TEST(Worker, EveryPointGivesWhatADirectRunGives) {
    std::vector<std::string> texts = {shortline(1), shortline(2), "length 1 machine 0 uptimemean",
                                      shortline(3, 2e4, 0)};
    for (const auto &e : fs::directory_iterator(EXAMPLES_DIR))
        if (e.path().extension() == ".txt")
            texts.push_back(slurp(e.path().string()));
    texts.push_back(shortline(4, 2e4, -1)); // refused by the check
    texts.push_back(shortline(1));          // the first point again, after all the others
    texts.push_back("");
    texts.push_back(shortline(5, 5e3, 3));
    Worker w;
    for (size_t k = 0; k < texts.size(); k++) {
        SCOPED_TRACE("description " + std::to_string(k + 1));
        Ran direct = runprogram({FLUIDLINE_BIN}, texts[k]);
        Worker::Reply r = w.run(texts[k]);
        ASSERT_TRUE(r.whole);
        EXPECT_EQ(r.status, direct.status);
        EXPECT_EQ(r.out, direct.out);
        EXPECT_EQ(r.err, direct.err);
        EXPECT_FALSE(r.timedout);
    }
    EXPECT_EQ(w.end(), 0);
}

// A point killed from outside (a crash), a point past its time limit: each fails alone, with
// the signal, and the next point runs as it would have.
TEST(Worker, ACrashOrAHangEndsOnlyItsPoint) {
    const std::string endless = shortline(1, 2e9), good = shortline(7);
    const Ran direct = runprogram({FLUIDLINE_BIN}, good);
    Worker w;
    for (int sig : {SIGABRT, SIGTERM, SIGKILL}) { // signals no sanitizer takes over
        SCOPED_TRACE(strsignal(sig));
        w.send(endless);
        pid_t runner = firstchild(w.pid);
        ASSERT_NE(runner, 0);
        ASSERT_TRUE(busy(runner));
        kill(runner, sig);
        Worker::Reply r = w.receive();
        ASSERT_TRUE(r.whole);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_FALSE(r.timedout);
        r = w.run(good);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, direct.out);
    }
    Worker::Reply r = w.run(endless, 50);
    ASSERT_TRUE(r.whole);
    EXPECT_TRUE(r.timedout);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    r = w.run(good, 60000); // a limit it stays within
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timedout);
    EXPECT_EQ(r.out, direct.out);
    EXPECT_EQ(w.end(), 0);
}

// A stop signal while a point runs ends the worker by that signal, its runner killed first;
// the end of the input ends an idle worker and its runner with status 0.
TEST(Worker, StopSignalsAndTheEndOfInputEndTheRunsToo) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Worker w;
        w.send(shortline(1, 2e9));
        pid_t runner = firstchild(w.pid);
        ASSERT_NE(runner, 0);
        kill(w.pid, sig);
        int st = w.end();
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
        EXPECT_TRUE(ended(runner));
    }
    Worker w;
    EXPECT_EQ(w.run(shortline(1)).status, 0);
    pid_t runner = firstchild(w.pid);
    ASSERT_NE(runner, 0);
    EXPECT_EQ(w.end(), 0);
    EXPECT_TRUE(ended(runner));
}

} // namespace
