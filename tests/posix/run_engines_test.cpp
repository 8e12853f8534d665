// The timed run through both Linux request engines, io_uring with and without registered buffers
// and file: same offsets, refusals, short completions, cancellation and failures; requests that
// outlive a drain; and a memory-lock limit too small for the buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/run_offsets.h"
#include "fault.h"
#include "posix_internal.h"
#include "posix_support.h"

namespace {

constexpr uint64_t MiB = 1048576;

bench_test row(int32_t is_read, int32_t random, uint32_t block_size, int32_t queue_depth,
               int32_t duration_ms) {
    return bench_test{"T", is_read, random, block_size, queue_depth, duration_ms};
}

// tmpfs copies and pins nothing, so the engine registers no buffers there.
bool on_tmpfs(const std::string& path) {
    struct statfs s;
    return statfs(path.c_str(), &s) == 0 && s.f_type == TMPFS_MAGIC;
}

struct engine_case {
    const char* name;
    db_engine engine;
    bool fixed;  // io_uring: the file and the run's buffers registered with the ring
};

void PrintTo(const engine_case& c, std::ostream* os) {
    *os << c.name;
}

class RunEngine : public ::testing::TestWithParam<engine_case> {
protected:
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");

    void TearDown() override { db_fault_arm(DB_FAULT_FIXED, 0); }
    void prepare(uint64_t size) {
        ASSERT_EQ(db_file_fill(path.c_str(), size, nullptr, nullptr), DB_FINISHED);
    }
    // Opens for a test on the engine of this instance. Without registration, the open's file
    // registration and the run's buffer registration are both refused.
    db_file* open_for(const bench_test& t) {
        const engine_case& c = GetParam();
        if (c.engine == DB_ENGINE_AIO) db_fault_arm(DB_FAULT_URING, 1);
        if (!c.fixed) db_fault_arm(DB_FAULT_FIXED, 1);
        db_file* f = db_file_open(path.c_str(), t.is_read ? 0 : 1, 1, nullptr);
        db_fault_arm(DB_FAULT_URING, 0);
        if (!c.fixed) db_fault_arm(DB_FAULT_FIXED, 1);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(f->engine, c.engine);
            EXPECT_EQ(f->fixed_file, c.fixed ? 1 : 0);
        }
        return f;
    }
    // Runs on a fresh open of the file and checks that the engine holds nothing afterwards and
    // that the buffers went the way this instance asks.
    int32_t run(const bench_test& t, uint64_t size, bench_result* r, int32_t* cancel = nullptr,
                double* live = nullptr) {
        db_file* f = open_for(t);
        if (!f) return -100;
        int32_t rc = db_run_test(f, size, &t, cancel, live, r);
        EXPECT_EQ(f->busy, 0u);
        EXPECT_EQ(f->fixed_count, GetParam().fixed && !on_tmpfs(path) ? t.queue_depth : 0);
        db_file_close(f);
        return rc;
    }
};

std::string engine_name(const ::testing::TestParamInfo<engine_case>& info) {
    return info.param.name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, RunEngine,
                         ::testing::Values(engine_case{"IoUring", DB_ENGINE_URING, true},
                                           engine_case{"IoUringPlain", DB_ENGINE_URING, false},
                                           engine_case{"KernelAio", DB_ENGINE_AIO, false}),
                         engine_name);

TEST_P(RunEngine, WritesLandAtTheDrawnBlocksAndFiguresAgree) {
    prepare(64 * MiB);
    bench_result r{};
    // Long enough for three synchronous-write completions even on a busy disk.
    ASSERT_EQ(run(row(0, 1, 4096, 1, 1000), 64 * MiB, &r), DB_FINISHED);
    EXPECT_EQ(r.done, 1);
    EXPECT_NEAR(r.mbps, r.iops * 4096 / 1e6, r.mbps * 1e-9);

    // The first three requests of a depth-1 random write, each with the slot's one content.
    db_run_offsets g;
    db_run_offsets_init(&g, 64 * MiB, 4096, 1, 1);
    std::vector<uint8_t> content(4096);
    db_run_fill_words(&g, content.data(), 4096);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (uint64_t index : {12845, 4745, 3692}) {
        ASSERT_EQ(db_run_next_offset(&g), index * 4096);
        std::vector<uint8_t> block(4096);
        ASSERT_EQ(pread(fd, block.data(), 4096, static_cast<off_t>(index * 4096)), 4096);
        EXPECT_EQ(block, content) << index;
    }
    close(fd);
}

TEST_P(RunEngine, MisalignedTransfersAreRefusedWithTheResultCleared) {
    prepare(MiB);
    int64_t live_blocks = db_live_allocations();
    for (int32_t is_read : {0, 1}) {
        for (int32_t qd : {1, 4}) {
            bench_result r{7, 1.0, 2.0, 3.0};
            double live = 4.0;
            EXPECT_EQ(run(row(is_read, 0, 1000, qd, 1000), MiB, &r, nullptr, &live), DB_FAILED);
            EXPECT_EQ(r.done, 0);
            EXPECT_EQ(r.mbps, 0.0);
            EXPECT_EQ(r.iops, 0.0);
            EXPECT_EQ(r.lat_us, 0.0);
            EXPECT_EQ(live, 4.0);
        }
    }
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

// Every request lies inside the prepared file, so a short or empty answer means the file changed.
TEST_P(RunEngine, ReadsOfAFileCutShortFailTheRun) {
    prepare(4 * MiB);
    int64_t live_blocks = db_live_allocations();
    bench_test t = row(1, 1, 4096, 8, 60000);
    db_file* f = open_for(t);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);  // from outside, with the file open
    bench_result r{};
    double live = -1.0;
    EXPECT_EQ(db_run_test(f, 4 * MiB, &t, nullptr, &live, &r), DB_FAILED);
    EXPECT_EQ(f->busy, 0u);
    db_file_close(f);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.iops, 0.0);
    EXPECT_EQ(live, -1.0);
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

TEST_P(RunEngine, CancellationAndForcedFailuresDrainEverything) {
    prepare(4 * MiB);
    int64_t live_blocks = db_live_allocations();
    int32_t cancel = 0;
    std::thread host([&] {
        db_sleep_ms(200);
        db_store(cancel, 1);
    });
    bench_result r{};
    EXPECT_EQ(run(row(1, 1, 4096, 32, 60000), 4 * MiB, &r, &cancel), DB_CANCELLED);
    host.join();
    EXPECT_EQ(r.done, 0);

    for (int32_t is_read : {0, 1}) {
        db_fault_arm(DB_FAULT_IO, 25);
        EXPECT_EQ(run(row(is_read, 0, 4096, 16, 60000), 4 * MiB, &r), DB_FAILED);
        db_fault_arm(DB_FAULT_IO, 0);
    }
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

// A read of an empty FIFO never completes by itself, but io_uring can cancel it: the drain runs
// out, the run cancels it and collects its completion, and only then frees its buffer. The
// library opens no FIFO, so the record is put together here.
// Requests the system refuses outright, a write on a file opened for reading and a read on one
// opened for writing, fail the run, and every slot's request is answered all the same.
TEST_P(RunEngine, RequestsTheSystemRefusesFailTheRunAndEverySlotIsAnswered) {
    prepare(MiB);
    int64_t live_blocks = db_live_allocations();
    for (int32_t opened_for_read : {0, 1}) {
        for (int32_t qd : {1, 8}) {
            db_file* f = open_for(row(opened_for_read, 0, 4096, qd, 1000));
            ASSERT_NE(f, nullptr);
            bench_test t = row(opened_for_read ? 0 : 1, 0, 4096, qd, 1000);
            bench_result r{};
            EXPECT_EQ(db_run_test(f, MiB, &t, nullptr, nullptr, &r), DB_FAILED) << qd;
            EXPECT_EQ(r.done, 0);
            EXPECT_EQ(f->busy, 0u);
            db_file_close(f);
        }
    }
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

TEST(RunLeftovers, RequestsOutlivingTheDrainAreCancelledAndCollected) {
    TestDir dir;
    std::string fifo = dir.file("kvdiskbench.tmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // keeps the reader's open from blocking
    ASSERT_GE(writer, 0);
    auto* f = static_cast<db_file*>(db_calloc(1, sizeof(db_file)));
    ASSERT_NE(f, nullptr);
    f->fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(f->fd, 0);
    ASSERT_EQ(db_uring_setup(f), 0);
    f->engine = DB_ENGINE_URING;
    int64_t live_blocks = db_live_allocations();
    bench_test t = row(1, 0, 4096, 1, 100);
    bench_result r{};
    EXPECT_EQ(db_run_test(f, 4096, &t, nullptr, nullptr, &r), DB_FINISHED);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(f->busy, 0u);
    EXPECT_EQ(db_live_allocations(), live_blocks);
    db_file_close(f);
    close(writer);
}

TEST(RunUring, RequestsAskingToBeRetriedAreRetriedAFewTimesThenFail) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    ASSERT_EQ(db_file_fill(path.c_str(), 4 * MiB, nullptr, nullptr), DB_FINISHED);
    int64_t live_blocks = db_live_allocations();
    for (bool endless : {false, true}) {
        bench_test t = row(1, 1, 4096, 8, endless ? 60000 : 300);
        if (endless) {
            db_fault_hold(DB_FAULT_EAGAIN, true);
        } else {
            db_fault_arm(DB_FAULT_EAGAIN, 3);
        }
        bench_result r{};
        // The ring belongs to the thread that opens it.
        auto [rc, engine, busy] = guarded([&] {
            db_file* f = db_file_open(path.c_str(), 0, 1, nullptr);
            if (!f) return std::tuple<int32_t, int32_t, uint64_t>{-100, 0, 0};
            int32_t code = db_run_test(f, 4 * MiB, &t, nullptr, nullptr, &r);
            std::tuple<int32_t, int32_t, uint64_t> out{code, f->engine, f->busy};
            db_file_close(f);
            return out;
        });
        db_fault_hold(DB_FAULT_EAGAIN, false);
        db_fault_arm(DB_FAULT_EAGAIN, 0);
        EXPECT_EQ(engine, DB_ENGINE_URING);
        EXPECT_EQ(rc, endless ? DB_FAILED : DB_FINISHED);
        EXPECT_EQ(r.done, endless ? 0 : 1);
        EXPECT_EQ(busy, 0u);
    }
    EXPECT_EQ(db_live_allocations(), live_blocks);
}

// An ordinary user whose memory-lock limit is smaller than queue depth × block size: the kernel
// refuses to pin all the buffers, and the run goes on with as many registered as fit and plain
// requests for the others. Small buffers are all registered. Whether the ring's own pages count
// against the limit too depends on the kernel, so the limit's worth is the most that may fit.
TEST(RunMemoryLock, BuffersBeyondTheLimitFallBackToPlainRequests) {
    TestDir dir;
    std::string path = dir.file("kvdiskbench.tmp");
    ASSERT_EQ(db_file_fill(path.c_str(), 16 * MiB, nullptr, nullptr), DB_FINISHED);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    if (on_tmpfs(path)) GTEST_SKIP() << "tmpfs registers no buffers";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain checks and _exit here: a failed bit says which.
        rlimit small{4 * MiB, 4 * MiB};
        if (setrlimit(RLIMIT_MEMLOCK, &small) != 0) _exit(64);
        // root pins past any limit; nobody does not.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(65);
        int failed = 0;
        struct {
            bench_test t;
            int32_t most, least;  // buffers registered
        } cases[] = {{row(1, 0, 1048576, 8, 200), 4, 0}, {row(0, 1, 4096, 32, 200), 32, 32}};
        for (int i = 0; i < 2; ++i) {
            db_file* f = db_file_open(path.c_str(), !cases[i].t.is_read, 1, nullptr);
            if (!f || f->engine != DB_ENGINE_URING) _exit(66);
            bench_result r{};
            int32_t rc = db_run_test(f, 16 * MiB, &cases[i].t, nullptr, nullptr, &r);
            if (rc != DB_FINISHED || r.done != 1 || r.iops <= 0.0) failed |= 1 << (2 * i);
            if (f->fixed_count > cases[i].most || f->fixed_count < cases[i].least) {
                failed |= 2 << (2 * i);
            }
            db_file_close(f);
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
