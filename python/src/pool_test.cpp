// The worker pool of the Python module: every point's result in its place, however many
// workers; a worker that dies on a point is reported for that point and replaced; a stop ends
// every worker.

#include <csignal>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pool.h"

namespace {

// The processes this one has started and not reaped, from /proc.
int children() {
    int n = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent *t = readdir(tasks)) {
        if (t->d_name[0] == '.')
            continue;
        std::FILE *f =
            std::fopen(("/proc/self/task/" + std::string(t->d_name) + "/children").c_str(), "r");
        if (!f)
            continue;
        long pid;
        while (std::fscanf(f, "%ld", &pid) == 1)
            n++;
        std::fclose(f);
    }
    closedir(tasks);
    return n;
}

std::string square(long p) {
    return std::to_string(p * p) + std::string(static_cast<size_t>(p % 7) * 3000, 'x');
}

bool never() { return false; }

TEST(Pool, EveryResultInItsPlace) {
    for (int jobs : {1, 2, 5, 40}) {
        std::vector<PoolRun> results;
        std::string err;
        ASSERT_TRUE(runpool(200, jobs, square, results, never, err)) << err;
        ASSERT_EQ(results.size(), 200u);
        for (long p = 0; p < 200; p++) {
            EXPECT_TRUE(results[p].done) << p;
            EXPECT_EQ(results[p].result, square(p)) << "jobs " << jobs << ", point " << p;
        }
        EXPECT_EQ(children(), 0);
    }
}

TEST(Pool, AWorkerKilledOnAPointIsReplaced) {
    auto work = [](long p) {
        if (p == 3 || p == 17)
            raise(SIGKILL);
        if (p == 9)
            _exit(4);
        return square(p);
    };
    std::vector<PoolRun> results;
    std::string err;
    ASSERT_TRUE(runpool(40, 3, work, results, never, err)) << err;
    for (long p = 0; p < 40; p++) {
        if (p == 3 || p == 17) {
            EXPECT_FALSE(results[p].done);
            EXPECT_EQ(results[p].signal, SIGKILL);
        } else if (p == 9) {
            EXPECT_FALSE(results[p].done);
            EXPECT_EQ(results[p].signal, 0);
            EXPECT_EQ(results[p].status, 4);
        } else {
            EXPECT_TRUE(results[p].done) << p;
            EXPECT_EQ(results[p].result, square(p));
        }
    }
    EXPECT_EQ(children(), 0);
}

TEST(Pool, AStopEndsEveryWorker) {
    int polls = 0;
    auto slow = [](long p) {
        pause(); // until the pool ends the worker
        return square(p);
    };
    std::vector<PoolRun> results;
    std::string err;
    EXPECT_FALSE(runpool(
        100, 4, slow, results, [&] { return ++polls == 3; }, err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(children(), 0);
    std::vector<PoolRun> here;
    EXPECT_FALSE(runpool(
        100, 1, square, here, [&] { return ++polls >= 5; }, err));
}

} // namespace
