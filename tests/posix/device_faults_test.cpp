// Sessions on a device that fails, fills up, shortens, delays or stalls its requests (the tests'
// FUSE file system), on both request engines: final state, error text, the test file gone, and
// descriptors, threads and buffers back where they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "export_host.h"
#include "fault.h"
#include "fault_fs_support.h"
#include "posix_internal.h"
#include "posix_support.h"

using host::Session;

namespace {

int thread_count() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// What the process holds, to compare once a session is freed and the device has answered.
struct Held {
    int fds = open_fd_count();
    int threads = thread_count();
    int64_t blocks = db_live_allocations();
};

// Threads the kernel lent to io_uring leave a moment after their last request.
void expect_back(const Held& before, bool buffers) {
    EXPECT_TRUE(host::wait_for([&] { return thread_count() == before.threads; }))
        << thread_count() << " threads, " << before.threads << " before";
    EXPECT_EQ(open_fd_count(), before.fds);
    if (buffers) {
        EXPECT_EQ(db_live_allocations(), before.blocks);
    }
}

class DeviceFaults : public ::testing::TestWithParam<db_engine> {
protected:
    FaultFs fs;
    void SetUp() override {
        if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
        // ThreadSanitizer starts a thread of its own with the first thread the process makes.
        std::thread([] {}).join();
        // Kernel AIO the way a host without io_uring gets it: every ring set-up refused.
        if (GetParam() == DB_ENGINE_AIO) db_fault_hold(DB_FAULT_URING, true);
    }
    void TearDown() override { db_fault_hold(DB_FAULT_URING, false); }

    void send(const std::string& commands) {
        std::istringstream in(commands);
        std::string one;
        while (std::getline(in, one, ';')) ASSERT_GE(fs.command(one), 0) << one;
    }
    // Declared after a session, it lets the device answer before the session is freed, so that
    // a test that stops early does not leave free waiting for held requests.
    struct Releaser {
        FaultFs& fs;
        ~Releaser() { fs.command("release"); }
    };
    bool file_left() const { return host::exists(fs.backing_file("kvdiskbench.tmp")); }
    // Waits until the device holds at least one request.
    bool holding() {
        return host::wait_for([&] { return fs.command("count") > 0; });
    }
};

std::string engine_name(const ::testing::TestParamInfo<db_engine>& info) {
    return info.param == DB_ENGINE_URING ? "IoUring" : "KernelAio";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, DeviceFaults, ::testing::Values(DB_ENGINE_URING, DB_ENGINE_AIO),
                         engine_name);

TEST_P(DeviceFaults, EachFaultEndsTheSessionAsItShouldAndLeavesNothing) {
    const char* PREP = host::PREP_FAILED;
    struct Case {
        const char* name;
        const char* commands;  // ';' between several
        bool once_running;     // switched after the preparation, else before the start
        int32_t mask;
        int32_t state;
        const char* error;
    } cases[] = {
        {"preparation write EIO", "write eio 20", false, 0x01, DISKBENCH_ERROR, PREP},
        {"preparation ENOSPC", "enospc 8388608", false, 0x01, DISKBENCH_ERROR, PREP},
        {"preparation short writes", "write short", false, 0x01, DISKBENCH_ERROR, PREP},
        {"preparation flush EIO", "fsync eio 0", false, 0x01, DISKBENCH_ERROR, PREP},
        {"read EIO", "read eio 50", true, DISKBENCH_RND4K_Q32T1_READ, DISKBENCH_ERROR,
         "I/O error during RND4K Q32T1 Read"},
        {"short reads", "read short", true, DISKBENCH_SEQ1M_Q8T1_READ, DISKBENCH_ERROR,
         "I/O error during SEQ1M Q8T1 Read"},
        {"write EIO", "write eio 50", true, DISKBENCH_RND4K_Q32T1_WRITE, DISKBENCH_ERROR,
         "I/O error during RND4K Q32T1 Write"},
        {"write ENOSPC", "enospc 1048576", true, DISKBENCH_SEQ1M_Q8T1_WRITE, DISKBENCH_ERROR,
         "I/O error during SEQ1M Q8T1 Write"},
        {"short writes", "write short", true, DISKBENCH_RND4K_Q1T1_WRITE, DISKBENCH_ERROR,
         "I/O error during RND4K Q1T1 Write"},
        {"delayed requests", "read delay 2;write delay 2", true,
         DISKBENCH_RND4K_Q32T1_READ | DISKBENCH_RND4K_Q32T1_WRITE, DISKBENCH_DONE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held before;
        if (!c.once_running) send(c.commands);
        {
            // A fault switched on while a test runs ends it at once; the test runs long enough
            // for the switch to come first however slowly this runs.
            bool to_fail = c.once_running && c.state == DISKBENCH_ERROR;
            Session id(fs.dir().c_str(), c.mask, host::MIN_MB, to_fail ? 60000 : host::MIN_MS);
            ASSERT_GE(id, 0);
            if (c.once_running) {
                ASSERT_TRUE(
                    host::wait_for([&] { return diskbench_status(id) >= DISKBENCH_RUNNING; }));
                send(c.commands);
            }
            EXPECT_EQ(host::wait_final(id), c.state);
            host::json r = host::result(id);
            if (c.error) {
                EXPECT_EQ(r["error"], c.error);
            } else {
                EXPECT_FALSE(r.contains("error")) << r.dump();
            }
        }
        send("clear");
        EXPECT_FALSE(file_left());
        expect_back(before, true);
    }
}

// Writes that fail from a read test on end the write test at its first request, a moment after
// the read test's figures appear: the session stays running until a result report carries them,
// and ends as it did once one has; a host that never reads the result report still sees the error.
TEST_P(DeviceFaults, AFailureRightAfterAFinishedTestWaitsForItsFiguresToBeRead) {
    constexpr int32_t MASK = DISKBENCH_SEQ1M_Q1T1_READ | DISKBENCH_SEQ1M_Q1T1_WRITE;
    const char* ERROR_TEXT = "I/O error during SEQ1M Q1T1 Write";
    for (const char* host_reads : {"result when tests_done changes", "status alone"}) {
        SCOPED_TRACE(host_reads);
        std::string reads = host_reads;
        Held before;
        {
            Session id(fs.dir().c_str(), MASK);
            ASSERT_TRUE(host::wait_for([&] { return host::progress(id)["test_index"] == 2; }));
            send("write eio 0");
            if (reads == "result when tests_done changes") {
                ASSERT_TRUE(host::wait_for([&] { return host::progress(id)["tests_done"] == 1; }));
                EXPECT_EQ(diskbench_status(id), DISKBENCH_RUNNING);
                host::json r = host::result(id);
                ASSERT_TRUE(r.contains("results")) << r.dump();
                EXPECT_EQ(r["results"][1]["test"], "SEQ1M Q1T1");
                EXPECT_EQ(r["results"][1]["read_done"], 1);
                EXPECT_GT(r["results"][1]["read_mbps"].get<double>(), 0.0);
                EXPECT_EQ(r["results"][1]["write_done"], 0);
            }
            EXPECT_EQ(host::wait_final(id), DISKBENCH_ERROR);
            EXPECT_EQ(host::result(id)["error"], ERROR_TEXT);
        }
        send("clear");
        EXPECT_FALSE(file_left());
        expect_back(before, true);
    }
}

// The worker waits in the library's own bounded waits: 200 ms for the cancel to be seen, then at
// most two 2000 ms waits for requests that do not finish.
constexpr double CANCEL_BOUND_S = 4.5;

TEST_P(DeviceFaults, StalledReadsAndACancel) {
    Held before;
    {
        Session id(fs.dir().c_str(), DISKBENCH_RND4K_Q32T1_READ, host::MIN_MB, 60000);
        Releaser releaser{fs};
        ASSERT_TRUE(host::wait_for([&] { return diskbench_status(id) >= DISKBENCH_RUNNING; }));
        send("read stall");
        ASSERT_TRUE(holding());
        diskbench_cancel(id);
        if (GetParam() == DB_ENGINE_URING) {
            // Inside the library's bounded waits: the cancel ends the session though the requests
            // are still held, and the file is removed and free to be prepared again.
            EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
            EXPECT_GT(fs.command("count"), 0) << "ended only once the device answered";
            diskbench_free(id);
            EXPECT_FALSE(file_left());
            send("clear");
            Session next(fs.dir().c_str(), DISKBENCH_SEQ1M_Q8T1_WRITE);
            EXPECT_EQ(host::wait_final(next), DISKBENCH_DONE);
        } else {
            // AIO teardown waits for the device, and the worker with it, until the device answers.
            db_sleep_ms(static_cast<uint32_t>(CANCEL_BOUND_S * 1000) + 500);
            EXPECT_EQ(diskbench_status(id), DISKBENCH_RUNNING);
            send("release");
            EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
        }
    }
    EXPECT_FALSE(file_left());
    // io_uring keeps the buffers of requests it may still run; AIO gives them back.
    expect_back(before, GetParam() == DB_ENGINE_AIO);
}

TEST_P(DeviceFaults, AStalledPreparationWriteHoldsTheWorkerUntilTheDeviceAnswers) {
    if (GetParam() == DB_ENGINE_AIO) GTEST_SKIP() << "the preparation uses no request engine";
    Held before;
    send("write stall");
    {
        Session id(fs.dir().c_str(), DISKBENCH_SEQ1M_Q8T1_READ);
        Releaser releaser{fs};
        ASSERT_TRUE(holding());
        diskbench_cancel(id);
        db_sleep_ms(300);
        EXPECT_EQ(diskbench_status(id), DISKBENCH_PREPARING);
        send("release");
        EXPECT_EQ(host::wait_final(id), DISKBENCH_CANCELLED);
    }
    EXPECT_FALSE(file_left());
    expect_back(before, true);
}

// A completion's time is read after the device answered it, even when the wait comes right
// after another completion's reading: a latency is never cut short by an older reading.
TEST_P(DeviceFaults, ACompletionIsTimedAfterTheDeviceAnswered) {
    constexpr double DELAY_MS = 300.0;
    std::string path = fs.dir() + "/kvdiskbench.tmp";
    ASSERT_EQ(db_file_fill(path.c_str(), 1048576, nullptr, nullptr), DB_FINISHED);
    db_file* f = db_file_open(path.c_str(), 0, 1, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->engine, GetParam());
    void* buffers[2] = {db_aligned_alloc(4096), db_aligned_alloc(4096)};
    send("read delay 300");
    for (int32_t k = 0; k < 2; ++k) ASSERT_EQ(db_io_issue(f, k, 1, buffers[k], 4096, 0), 0);
    db_io_completion first{};
    ASSERT_EQ(db_io_wait(f, 2000, &first), 1);
    // Sent after that reading, so the device answers it at least the delay later.
    ASSERT_EQ(db_io_issue(f, first.slot, 1, buffers[first.slot], 4096, 4096), 0);
    for (int32_t k = 0; k < 2; ++k) {
        db_io_completion c{};
        ASSERT_EQ(db_io_wait(f, 2000, &c), 1);
        EXPECT_EQ(c.ok, 1);
        EXPECT_LE(c.taken_ms, db_now_ms());
        if (c.slot == first.slot) {
            EXPECT_GE(c.taken_ms, first.taken_ms + DELAY_MS);
        }
    }
    db_file_close(f);
    for (void* b : buffers) db_aligned_free(b);
    send("clear");
}
