// Many short prepare/run/delete cycles in parallel processes on tmpfs, half of them cancelled at
// once: after every delete the test file is gone, and the next preparation takes the path.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "export_host.h"
#include "posix_internal.h"

namespace {

constexpr uint64_t SIZE = 2 * 1048576;

// One process's cycles on a directory of its own; returns the number of faults seen.
int cycles(const std::string& dir, int seconds) {
    const std::string path = dir + "/kvdiskbench.tmp";
    // 1 MiB requests at depth 8 are the ones the kernel hands to its own workers on tmpfs.
    const bench_test row{"T", 1, 0, 1048576, 8, 2};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int faults = 0;
    for (int n = 0; std::chrono::steady_clock::now() < until && faults < 5; ++n) {
        if (db_file_fill(path.c_str(), SIZE, nullptr, nullptr) != DB_FINISHED) {
            std::fprintf(stderr, "cycle %d: the preparation was refused\n", n);
            ++faults;
            unlink(path.c_str());
            continue;
        }
        db_file* f = db_file_open(path.c_str(), 0, 1, nullptr);
        if (!f) return faults + 1;
        int32_t cancel = n % 2;
        bench_result r{};
        db_run_test(f, SIZE, &row, &cancel, nullptr, &r);
        db_file_close(f);
        db_file_delete(path.c_str());
        if (host::exists(path)) {
            std::fprintf(stderr, "cycle %d: the test file was left\n", n);
            ++faults;
            unlink(path.c_str());
        }
    }
    return faults;
}

}  // namespace

TEST(CycleStress, EveryDeleteRemovesTheFileAndTheNextPreparationTakesThePath) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    constexpr int PROCESSES = 6;
    std::vector<std::unique_ptr<TestDir>> dirs;
    for (int i = 0; i < PROCESSES; ++i) dirs.push_back(std::make_unique<TestDir>("/dev/shm"));
    std::vector<pid_t> children;
    for (int i = 0; i < PROCESSES; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(cycles(dirs[i]->utf8(), 15) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
}
